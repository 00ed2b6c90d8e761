// The routing decision and the per-partner forward queues.
//
// `weiterleiten` names the partners that must get the message in the
// session's header fields (into `session_t.fwdlist`); `add_fwdfile` appends
// one line per partner to that partner's queue; the forward sessions read the
// queues back (`getfwdlistentry`), check each message just before sending it
// (`scanheader`), send its text (`readmail`) and take it out again
// (`delfwdlistentry`, `markfwd`). The task "Forward" (`startfwd`) starts a
// forward task for every partner whose queue is due.
//
// Queue files (text, fwd/ below the home directory, partner call lower case):
//   fwd/u_<call>.qvl   user mail      "<board>/<file> <bytes>[ <hold-until>]"
//   fwd/i_<call>.qvl   bulletins      (same)
//   fwd/m_<call>.qvl   erase records, fwd/w_<call>.qvl white-pages records
// <board> is the board's last name (the addressee's call for user mail),
// <file> the 7-character message file name, <bytes> its size, <hold-until>
// a time before which the entry is not due. A line whose first character is
// a blank is deleted; deleting overwrites that character in place, and
// compacting rewrites the file under the named lock of its name.
//
// trace/sfhold.qvl (appended, CR LF): one line per held message.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

struct fwdpara;

// Results of the routing decision.
constexpr int RT_NONE = 0, RT_PARTNERS = 1, RT_HERE = 2, RT_AUTO = 3, RT_HADR = 4;

// The decision with its retries (converted area, the addressee's home BBS).
// mode 0 only reads the address; 1 and 2 may store it as the addressee's
// home BBS (2 also over an unconfirmed one).
int weiterleiten(int mode, const char *to);
// One pass of the decision; depth is the completion depth of the address.
int weiterleiten4(int mode, const char *to, int depth);

// Queues the current message for the partners of session_t.fwdlist: a
// bulletin is not sent back to `source`; `wait` delays it (minutes);
// `requeue` queues it only where it was queued before.
void add_fwdfile(const char *source, int wait, int requeue);
// Logs the current message as held; with notify its sender is told by mail.
void add_hold(const char *reason, int notify);

// Appends a line (its line end included) to a queue file: waits while the
// file's named lock is held, makes fwd when missing; false (traced) when the
// file cannot be opened.
bool append_line(const std::string &name, const char *line);

// Reads up to n due entries of one queue (kind 'u', 'i', 'm'; any other kind
// the call's own mailbox, 'c' only answering whether anything waits) into
// the caller's buffer, each NUL-ended; *buffer is moved behind each.
int getfwdlistentry(const char *call, char kind, int n, char **buffer);
// Deletes an entry from the current partner's queue; the entries deleted.
int delfwdlistentry(const char *entry);
// Compacts a u_ or i_ queue: drops deleted, damaged and dead entries.
void killforwarded(const char *name);
// Deletes the entries of a queue that hold the text; how many.
int remove_oldentry(const char *name, const char *text);
// Marks the current partner as done in line 2 of the current message file.
void markfwd();
// Sends the rest of a message file opened in binary mode to the session
// (text, then the binary part byte for byte) and closes it.
void readmail(FILE *file, int cr);

// Fills boarddir, mailfile, mailpath and listpath from "BOARD/FILE";
// 0 when the board is unknown or the names are not plain names.
int setfullpath(const char *ref);
const char *board_aus_path(const char *path);   // the board part (static buffer)
const char *file_aus_path(const char *path);    // the text after the last '/'
// The first part of an address (up to its first '.'), at most 8 characters;
// out holds 9 bytes.
void first_part(const char *address, char *out);

// Checks a queued message just before it is sent to a partner; the file is
// open at its start. 1 send it, 0 not now (it may have been put on hold).
// A message held back (below) gives 0 and keeps its queue entries.
int scanheader(FILE *file, fwdpara *partner);
// Whether a Hold flag keeps a message from forwarding altogether: held by
// the sysop ('X') or by the filter program ('M'). Its queue entries are
// neither offered nor dropped until the hold is released.
bool held_back(char hold);
// The hold mark of user mail with 7PLUS content that a partner with option N
// does not take: the partner passes it over, the others still get it.
constexpr char HOLD_NO7PLUS = '7';
// 1 when a binary part may go to (or come from) the current session.
int fwdbinary(int flag);

// Starting forward tasks: for one partner and kind of mail (0 user mail,
// 1 bulletins, 2 erase records, 3 poll, 4 white pages); the body of the task
// "Forward"; for a user that collects his mail by forwarding.
int testfwd(const char *call, int kind);
void startfwd(char *param);
void startuserfwd(const char *call);
