// Storing an accepted message: its text read from the session input up to the
// end mark of the session's kind, AutoBIN binary parts, the sysop's filter
// program, the list entry, the check list and the BID, the forward queue and
// the notices to the people concerned.
//
// Files (home directory unless said otherwise):
//   savemail.qvl        stores in progress, one fixed-width line each (below)
//   trace/swap.qvl      bulletins whose header does not match their envelope
//   trace/unknown.qvl   messages with an unknown route
//   trace/m_filter.qvl  command lines of the filter program
//   <board dir>/<name>.sav  a message while it is written: no index rebuild
//                       takes it, since a message file name has no '.'
//
// Crash safety. Until its text is complete, flushed to disk and past the
// filter, a message is only its work file, deleted if the task dies and at the
// next start. Then the work file is renamed to the message name (the commit
// point) and the message is finished: list line, check list and BID, queue.
// savemail.qvl notes each store: state 'U' before the commit point, 'C' after
// it, a blank once the store is complete. The start-up recovery
// (`savemail_recover`) deletes uncommitted stores and finishes committed ones,
// each step only where it is missing.
#pragma once
#include <cstdint>
#include <cstdio>

// Stores the accepted message of the session's header fields: 1 stored, 0
// dropped on purpose (no text, abandoned, the filter, a loop, a broken part),
// -1 not stored because a write failed (a full disk: nothing of it is left,
// and a user was told so). A partner must then not count the mail as
// delivered.
int savemail();
// Reads the text up to its end mark into file (none: read and dropped) and
// closes it. 1 when a personal message held an acknowledgement request.
int writetext(FILE *file);
// Takes a binary part after its "#BIN#" header line: the binary bytes stored,
// 0 on a CRC mismatch. Closes the file.
uint32_t writebin(char *header, FILE *file);
// Notice to the sender and log line for a message with an unknown route.
void add_unknown();
// Acknowledgement mail to the sender of a personal message.
void generate_ack(const char *from, const char *to, const char *subject);
// The monthly information mail to the sysop (task function).
void sysop_sysinfomail(char *param = nullptr);

// At start, after the board tree and the BID database: finishes or removes the
// stores that a crash interrupted.
void savemail_recover();

// A fresh message name for the directory dir (lower case, no '/' at its end)
// whose index is listpath: one that no message file, work file or index line
// there has (static buffer).
const char *free_mailname(const char *dir, const char *listpath);

// The note of stores in progress, for the other writers of new message files
// (message transfer). savenote_begin notes a file about to be written,
// session_t.mailfile in the board or mailbox session_t.boardpath with
// session_t.bid: a restart deletes it. savenote_pending has the file deleted
// and the slot freed when the task dies meanwhile. savenote_transfer turns the
// slot into a transfer whose copy is complete (a restart finishes it: the
// source's Type, the boards' paths), and
// savenote_done frees it. Slot -1 (no note) is taken by all of them.
int savenote_begin();
void savenote_pending(const char *path, int slot);
void savenote_transfer(int slot, const char *newname, const char *oldname, char type, const char *destpath,
                       const char *srcpath);
void savenote_done(int slot);

// Seconds the filter program may run before it is killed (tests shorten it).
extern int m_filter_limit;
// Tests only: called right after the list line of a stored message was written.
extern void (*savemail_crash_hook)();

// --- provided elsewhere in the box (forward/, services/, users/usersettings.cpp) -----
// Routing decision: 0 no route, 1 partners, 2 this box, 3 automatic, 4 home address.
int weiterleiten(int mode, const char *board);
void add_fwdfile(const char *call, int waitminutes, int mode);
void add_hold(const char *reason, int mode);
void startuserfwd(const char *call);
void scan_wp();                          // white pages (forward/wp.h)
int fwdbinary(int mode);                 // 1 when binary parts are taken from the session
void tellresp(char *param);              // task functions
void pingresp(char *param);
void mailsv_ex(char *param);            // the mailing-list server (services/mailsv.h)
int user_mybbs(const char *call, char *bbs, int mode);
void user_setname(const char *call, const char *name);
void user_incstored(const char *call);
void user_incsent(const char *call);
int user_fwdwait(const char *call);
