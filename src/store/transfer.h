// Message transfer: TRANSFER moves a stored message to another board or user
// mailbox. The copy is written anew in the destination (a new head, the old
// body and binary part), indexed, queued and announced; the original, when
// the copy went to a board, is marked transferred (erase kind 'T').
//
// What stays and what changes:
//   - a bulletin moved between boards keeps its file name, To and BID, and its
//     line in check.qvl (its check number) now names the new board; only when
//     the destination already holds a file of that name (a message moved back
//     to the board it came from) does the copy get a new name, and then a new
//     check line, the old one deleted;
//   - a copy into a mailbox, and any personal message, gets a new name and a
//     new BID; a personal message moved by someone other than its sender or a
//     sysop is "CP <call>: <subject>" and keeps its old From and To lines as
//     "X-Originally" lines; every personal copy starts with an own R: line,
//     "X-Transfer" and "X-Original-Date".
//
// Crash safety. The copy carries the size placeholder "%!!!!! =!!! " until
// its last byte is on disk, so an index rebuild drops an unfinished copy as
// broken. savemail.qvl (store/savemail.h) notes the transfer: while the copy
// is written, as a store a restart deletes; once it is complete, as a transfer
// a restart finishes (index line, queue, check line, the source's 'T'), each
// step only where it is missing. So a crash never loses the message and never
// leaves two live copies.
#pragma once
#include <cstdint>

// Moves the current message (`session_t.mailpath`, `mailfile` and the board
// fields as the change walk set them) to the target: a board or call, with
// '@' address and '#' lifetime. 1 moved; 0 not moved (box busy or disabled,
// destination not usable, file error), which ends the range; -1 refused for
// this message (an acknowledgement, a bulletin already transferred, its own
// board or mailbox). The session's fields are as they were on entry.
int mbtransfer(char *target);

// At start (from `savemail_recover`): finishes a transfer whose copy was
// complete: copy and source are file names, type the source's Type, the
// paths those of the boards or mailboxes. A copy without its counts is deleted.
void transfer_recover(const char *copy, const char *source, char type, const char *destpath, const char *srcpath);

// Tests only: called at each stage of a transfer.
constexpr int TS_COPYING = 1;   // after each block of the body copied
constexpr int TS_COPIED = 2;    // the copy complete, before its index line
constexpr int TS_LISTED = 3;    // after its index line
extern void (*mbtransfer_crash_hook)(int stage);
