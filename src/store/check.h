// The check list: every bulletin of every board in time order, so that CHECK
// shows what is new on all boards without opening each board's index.
//
// check.qvl (home directory): 128-byte `listentry` lines of bulletins, oldest
// first. A line whose byte 7 is a blank instead of '<' was deleted by the
// purge; deleted lines are skipped everywhere and dropped by `purgecheck`.
// checknum.qvl: one u32 little-endian per line of check.qvl, in the same
// order: the message's number in its board's index. It is valid only when it
// holds exactly one value per whole line of check.qvl; the values of deleted
// lines mean nothing.
//
// Check numbers count the non-deleted lines from the newest (1) backwards;
// filters of a listing do not change them. FBB numbers (builds with
// fbbcheckmode, users who chose them) are N + 100000 - check number, N the
// number of lines of check.qvl, deleted ones included.
//
// Rebuilds (REORG C `makecheck`, REORG N `makechecknum`, the clean-up
// `purgecheck`) hold the named lock "sendlock", which keeps new bulletins
// out meanwhile, and write under work names ("c<gen>_<k>.$$$", "check.$$$",
// "checknum.$$$") that go when their task dies; the finished file replaces
// the old one through file_replace. "checknum.$$$" being written tells the
// readers that the numbers are being rebuilt.
#pragma once
#include <cstdint>

constexpr uint32_t FBBCHECK_BASE = 100000;   // FBB number = lines + base - check number

// At start, before anything is stored: the work files of a rebuild that never
// ended are deleted, and a check.qvl torn by a crash (stray bytes after its
// last whole line) is cut back to whole lines.
void checkinit();
// Merges two time-sorted streams of 128-byte lines (descriptors; -1 is an
// empty stream) into a new file: 1 done, 0 failed.
int checkmerge(int h1, int h2, const char *outname);
// REORG C: rebuilds check.qvl from all board indexes, then the numbers.
void makecheck();
// REORG N: rebuilds checknum.qvl; tracename names the caller in the trace.
void makechecknum(const char *tracename);
// The number of the line in its board, while makechecknum walks check.qvl
// from the newest line backwards.
int32_t numofboard(const char *line);
// Drops the deleted lines of check.qvl, then has the list and its numbers
// rebuilt as the reorganisation decides.
void purgecheck();
// The CHECK command: the bulletins newer than since (0 all) over the session's
// range, those matching pattern (empty: none given, the reject list applies).
void mbcheck(const char *pattern, uint32_t since);
// Number of bulletins since session_t.lastcheck.
uint32_t checkcount();
// "<board> <number>" of check number n, "0" when it cannot be found.
const char *checklinetoboard(uint32_t n);
// Prints one CHECK line; 0 ends the listing (line older than since).
int checkline(uint32_t number, const char *line, uint32_t boardnum, uint32_t since);
// 1 when the user's reject list refuses the line (board, sender, @ field).
int rejectcheck(const char *line);
// Lines of a board's index; -1 when it has none.
int32_t boardmsgcount(const char *board);
