// Message listings: the DIR and LIST commands.
//
// Every list is printed from the index lines of list.qvl (store/listfile.h):
// one board or mailbox over a number range, all boards with news since a
// time, the user mailboxes, a partner's forward queues (fwd/u_<call>.qvl,
// fwd/i_<call>.qvl, read only) and the board list with the descriptions of
// boardinf.qvl (home directory, maintained by the sysop, read only):
//   one line per board: the board's last name (any letter case, leading
//   blanks allowed), blanks, the description up to the line end; lines of at
//   most 79 characters, a line not longer than the name plus 2 is ignored.
//
// One routine prints every message line; the session's option letters choose
// its columns. Each list passes the user's reject list, the mailbox owner's
// read lock and an optional search pattern (letter case ignored).
#pragma once
#include <cstdint>
#include <string>

#include "store/tree.h"

struct regex;

// DIR (listonly 0: keywords first) and LIST (listonly 1: always one board).
void mbdir(char *arg, int listonly);
// Lists one board or mailbox over the session's range (or since
// session_t.since). single: a one-board command, which complains about an
// unknown board and an empty result. lasttop (TREEPATH + 1 bytes, or null)
// holds the top board whose head was printed last in a list of many boards:
// a board of the same top board gets no head of its own. Lines printed.
int listboard(const char *name, int single, const char *pattern, char *lasttop);
// One message line: line is a 128-byte index line, or a 7-character file name
// (NUL at byte 7), whose time is taken from the name and the other fields from
// the session's message fields.
void printlistline(uint32_t number, const char *line);
// The head of a board or mailbox (session_t.boardpath, session_t.usermail):
// 0 when option N skips a mailbox whose owner lives at this box, else 1.
int listhead();
void boardinfo(const char *path);          // boardinf.qvl lines of the board
void dirboards(const char *pattern);       // DIR BOARDS
int dirnews(const char *pattern);          // every board with news since session_t.since
void dmusers(const char *pattern);         // every user mailbox
void fwdqueue(const char *partner, char kind);   // kind 'U', 'I' or anything for both
// Positions the index at its first line not older than t (name_older, as
// CHECK judges): 1, else 0 (at the end).
int timeseek(int fd, uint32_t t);
int rejectentry(const char *line);         // 1: the reject list refuses sender or @
int rejectboard(const char *path);         // 1: the reject list refuses the board
// 1 when an index line is to be listed; counts the lines left out by the
// pattern (patcnt) and the read mailbox lines left out by option G (readcnt).
// restriction: the mailbox owner's read lock that applies to the lister.
int listfilter(regex *rx, const char *pattern, const char *line, int &readcnt, int &patcnt, int restriction);

// --- shared with the CHECK listing -------------------------------------------------
// One column of a list line (at most 79 characters).
std::string listcol(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// Adds the subject, trailing blanks removed, so that the line holds at most
// fit characters; nothing when the line is that long already.
void add_subject(std::string &line, const char *subject, int fit);
// 1 when an index line (trailing blanks cut, a newline added) matches the pattern.
int line_matches(regex *rx, const char *pattern, const char *line);

// --- provided elsewhere in the box ---
// Sysop commands (users/sysop.cpp): shows a text file, or searches it for the argument.
void showfile(const char *path, char *argument);
