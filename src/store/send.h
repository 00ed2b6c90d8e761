// Message entry: the one road by which every new message enters the store,
// whoever sends it (a user's SEND, SP, SB or SA, a forward partner's send
// line, an import file, a reply). `mbsend` parses the header into the
// session's message fields, adjusts it (`update_mail`), asks whether the
// message is wanted (`wantmail`), answers, asks a user for what is missing
// and hands the message to `savemail`, which reads the text and files it.
//
// Answer letters of `wantmail`: '+' accept, '-' refuse, '=' try later (being
// received elsewhere), 'L' later (quota, full disk), 'R' reject. To a forward
// partner the answer is one line ("OK", "NO - ...", "REJ - ...", "LATER - ...");
// a user hears only "No, <reason>".
//
// Refused messages leave no file; a refused BID is recorded in the BID
// database with To as reference and logged in trace/rejlog.qvl.
#pragma once
#include <cstdint>

constexpr int REASON_LEN = 80;        // room of a reason buffer, terminator excluded

// Enters one message: arguments as typed after the send command (the
// session's `type` preset), command 1 for a user's command (the user's board
// follows the message). 1 taken (stored, or dropped by `savemail` on purpose)
// or an E/M record handled, -1 taken but not stored because a write failed (a
// full disk), 0 otherwise.
int mbsend(char *arguments, int command);
// Adjusts the parsed header: new call, re-addressing in forward sessions,
// away reply and notification.
void update_mail();
// The decision on the message in the session's header fields. With a reason
// buffer (REASON_LEN + 1 bytes) the full decision; without, only the board
// preparation of a complete header.
char wantmail(char *reason);

void putok();
void putno(const char *reason);
void putrej(const char *reason);
void putlater(const char *reason);
// The lines of a text that is not stored, up to its end mark: a line that
// holds Ctrl-Z or, in a forward-file import, is "/EX".
void drop_text();

// A received E (remote erase) or M (home BBS) record.
void save_em();
// 1 when the session's message is such a record (To "E" or "M" from a known
// partner or a forward-file import): it goes to save_em and is never stored.
int is_emrecord();
// 1 when the disk of the message's destination has not enough room.
int diskfull();
// The effective lifetime from the requested one, the board's and the value.
int16_t setlifetime(int16_t value);
// 1 when the board name is acceptable (made or mapped to TMP), 0 when not.
int testmaildirectory();
// The board rights of the session: sysop rights, or an import, whose mails
// (requests and answers of the box itself) may go to one-letter boards.
int board_rights();

// --- provided elsewhere in the box ------------------------------------------------------------
// Routing decision (forward/routing.h): fills session_t.fwdlist; 0 no route, 1 partners, 2 this
// box, 3 automatic route, 4 home-address route.
int weiterleiten(int mode, const char *to);
// Queues the current message for the partners of session_t.fwdlist.
void add_fwdfile(const char *source, int wait, int requeue);
// One line "%s%s\n" to the forward partner.
void fwdputs(const char *prefix, const char *text);
// Notice and log for a message with an unknown route.
void add_unknown();
// User settings: end of the NEWCALL chain (1, out gets it) or 0 (out = call);
// the home BBS of a call (buffer empty: receives it; mode 0: read only).
int get_newcall(const char *call, char *out);
int user_mybbs(const char *call, char *buffer, int mode);
// White pages (forward/wp.h): carries out a remote erase.
void remerase(const char *box, const char *erasebid, const char *sender, const char *bid, const char *except,
              const char *eraser, int hops, const char *reason);
