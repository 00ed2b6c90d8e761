// Changes to one stored message in every place that describes it: its file
// (lines 1 and 2), its line in the board's list.qvl and, for a message in a
// board, its line in check.qvl. The operations work on the session's current
// message (`session_t.mailpath`, `mailfile`, `listpath` and the header
// fields), which the caller has set from the message's list line.
//
// Erase kinds, the letter written into byte 14 of the list and check lines,
// into the Erase flag and in front of line 2 of the file:
//   E  erased by a user (ERASE, erase after reading)
//   K  erased with option F, also in the other boxes
//   F  personal mail erased after it was forwarded (also sets Hold 'F')
//   W  white-pages mail processed, TELL and PING requests answered
//   T  the old copy of a transferred message
//   L  remote erase received from another box
//   X  a remote erase that was not allowed (logged, nothing erased)
// and in trace/eraselog.qvl only: S (E by a sysop) and U (unerase).
//
// Every patch overwrites bytes in place with as many bytes, so nothing else in
// a file moves; list.qvl and the message files are patched under the board's
// named lock, check.qvl only while no rebuild holds "sendlock". The task
// yields between the files it changes.
#pragma once
#include <cstdint>

// Marks the current message erased with the kind, or unerased (unerase 1);
// kind T touches check.qvl only with the transfer flag. 1 done, 0 refused or
// already erased.
int markerased(char kind, int unerase, int transfer);
// One line of trace/eraselog.qvl for the current message, when the
// configuration key `eraselog` enables the kind.
void eraselog_line(char kind, const char *call);
// A transfer's change to the check.qvl line of message file `name` on the
// board `from` (last path component): with `to`, the line is rewritten for
// that board (board name, '~', effective lifetime) and `number` becomes its
// number in checknum.qvl; without, it is deleted (a blank at byte 7). A line
// already on `to` is rewritten again, so a repeat after a crash does no harm.
// 1 done, 0 no such live line, -1 no check list.
int checkline_move(const char *name, const char *from, const char *to, int lifetime, uint32_t number);
// Sets the effective lifetime of the current message to days from now.
void marklifetime(int days);
// Gives the current message a new @ address and queues it again.
void change_address(const char *address);
// REPLY (comment 0) or COMMENT (comment 1) to the current message: the user
// is asked for the text only. 1, or 0 when it could not be started.
int mbreply(int comment);
// HOLD (option U: release) of the current message: 1 when the hold changed.
int hold();
// Removes an emptied board directory with its index; a sub-board of TMP also
// leaves the board tree (result 1). 0 otherwise.
int rmemptydir(const char *path);

// --- provided by the white pages (forward/wp.cpp) ---
// White pages: an E record (box, sender, erase BID, erased BID, eraser, hops,
// reason) for the partners' white-pages queues.
void add_wpe(const char *box, const char *sender, const char *erasebid, const char *bid, const char *eraser, int hops,
             const char *reason);
// White pages: one E/M line for the queues of the partners that the routing
// decision names for to @ at, except the given call; type "M" or "W".
void add_emfile(const char *line, const char *except, const char *type, const char *to, const char *at);
