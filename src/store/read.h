// Reading stored messages, and the frame of the commands that change them.
//
// READ, NEXT and HEADER (`mbread`) walk a board's or mailbox's list.qvl over a
// number range, hide what the reader may not see (marked entries, a mailbox
// owner's READLOCK) and show each message with `read_file` in the form the
// reader's options choose; reading is recorded in the message's read-by line
// (line 3) and, for the owner's own mail, in byte 22 of its list line
// (`markread`). `sendbin` sends a stored binary part, for readers and for the
// forward senders. `mbchange` walks a range the same way for ERASE, UNERASE,
// FORWARD, TRANSFER, SETLIFETIME, REPLY, COMMENT, EXTRACT, UNREAD and HOLD,
// checks the reader's right to each message and reports what was done.
//
// The list file is never kept open while a message is shown or changed: the
// entry's position is kept and the list reopened after it, so that other
// tasks may append or rebuild it meanwhile.
#pragma once
#include <cstdint>
#include <cstdio>
#include <functional>

#include "store/change.h"   // the change operations that mbchange applies

// kind of `mbread` and `read_file`.
constexpr int RK_READ = 0, RK_HEADER = 1;

// Modes of `mbchange`. EXTRACT exists only in builds with `extract`; UNREAD
// and HOLD follow it, so their numbers depend on the build (`chmode_unread`,
// `chmode_hold`).
constexpr int CM_ERASE = 0, CM_UNERASE = 1, CM_FORWARD = 2, CM_TRANSFER = 3, CM_LIFETIME = 4, CM_REPLY = 5,
              CM_COMMENT = 6, CM_EXTRACT = 7;
int chmode_unread();
int chmode_hold();

// READ (kind 0; NEXT passes "<board> <number>") and HEADER (kind 1) over the
// arguments: 1 when something was shown (or the quota stopped reading), else 0.
int mbread(char *args, int kind);
// Shows the current message (`session_t.mailpath`, `session_t.mailfile`):
// 1 shown, 0 when its file cannot be opened (text 172 then).
int read_file(int kind);
// The head line of the current message from the reader's option letters, then
// the BID line (I) and the X-Flags line (H).
void putreadheader(uint32_t msgtime);
// Reads the R: lines at the file's position and shows them (H) or the compact
// path (P, U). buf holds at least 256 bytes. The position after the R: lines.
long putreadpath(FILE *file, char *buf, int kind);
// The one way to read a stored message's text for sending: from the file's
// position (a file opened in binary mode) up to the binary part at
// `session_t.binstart` or the end. CR LF on disk is handed to `out` as one
// LF and a Ctrl-Z ends the text, as the text mode of the file had it; the
// binary part is never read as text. `out` returns false to stop. MT_BINARY
// leaves the file at `binstart`, for `sendbin`.
constexpr int MT_END = 0, MT_BINARY = 1, MT_STOPPED = 2;
int message_text(FILE *file, const std::function<bool(int)> &out);
// Sends the binary part at the file's position (`session_t.binstart`), every
// byte as it is stored. A reader (READ by a user) is asked for "#OK#" first
// and told the CRC after; the forward senders and the mailing-list server's
// copies (`readmail`) send the part at once, with its header line.
void sendbin(FILE *file, bool reader);
// Enters the reader into the read-by line of the current message (clear 0),
// or clears it (clear 1, sysop rights); the owner's own mail also gets (or
// loses) its 'R' in byte 22 of its list line. 1 when anything changed.
int markread(int clear);
// 1 when the session may change the current message: sysop rights, a known
// forward partner, or the reader is its To or From.
int mailaccess();
// Applies one change (mode CM_* or `chmode_*`) to every message of the range
// in the arguments; talk 0 prints no texts. The number of messages changed.
int mbchange(char *args, int mode, int talk);

// --- provided elsewhere in the box ---
// Extraction of the binary, 7PLUS, text and info parts of the current message
// into temp/, with its answers (services/extract.cpp).
void extract_msg(uint32_t number);
// Message entry: 1 when the board of `session_t.toboard` is acceptable.
int testmaildirectory();
// Routing decision: 0 no route, 1 partners, 2 this box, 3 automatic, 4 home address.
int weiterleiten(int mode, const char *to);
// User settings: the read lock of owner's mailbox for the session's user (the
// stronger of the owner's READLOCK and the user's RLIMIT), 0 in the own one.
int mailbox_readlock(const char *owner);
