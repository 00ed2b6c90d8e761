// Board and mailbox directories and their index files.
//
// Every message is one file with a 7-character time-ordered name; every board
// is the directory <infopath>/<tree path>, every user mailbox <userpath>/<call>,
// all in lower case. Beside its messages each directory holds list.qvl, one
// 128-byte `listentry` per message, sorted by file name (which is time order);
// a message's number is the position of its line, counting from 1. check.qvl
// in the home directory holds a copy of the line of every bulletin, and
// checknum.qvl its number in its board as a u32 little-endian.
//
// An index is checked when it is opened and rebuilt from the message headers
// under its work name list.$$$ when it is missing, short, torn or out of step;
// message files whose head is broken are deleted then.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// One index line of list.qvl and check.qvl: 128 bytes of text, no terminator.
//
//   bytes   field      content
//   0-6     file       message file name, upper case
//   7       '<'
//   8-13    from       sender, blank-padded
//   14      mark       '>' unmarked, else the mark letter (erase kind)
//   15-22   to         board name, or in a mailbox the call; byte 22 'R' when
//                      the addressee has read it
//   23      '~'
//   24-29   fwdby      mailbox the message came from, blank for local entry
//   30      '@'
//   31-36   atbbs      @ address, cut at the first '.' and '-'
//   37      '$'
//   38-49   bid        BID or message id
//   50      '#'
//   51-53   lifetime   "%3d" days given to the message, 999 unlimited
//   54      '%'
//   55-56   lines      body lines, 7-bit code (dezasc)
//   57-59   bytes      body bytes, packed size (size_pack) in 7-bit code
//   60      '|'        an older form has no flags: the subject starts at 61
//   61-76   flags      Type, Hold, Prop, Rep, Cont, Erase and ten '!'
//   77      '-'
//   78-125  subject    content tag and subject, control characters as '.'
//   126-127 CR LF
struct listentry {
    char file[7];
    char lt;
    char from[6];
    char mark;
    char to[8];
    char tilde;
    char fwdby[6];
    char atsign;
    char atbbs[6];
    char dollar;
    char bid[12];
    char hash;
    char lifetime[3];
    char percent;
    char lines[2];
    char bytes[3];
    char bar;
    char flags[16];
    char dash;
    char subject[48];
    char crlf[2];
};
static_assert(sizeof(listentry) == 128);
static_assert(offsetof(listentry, lt) == 7);
static_assert(offsetof(listentry, mark) == 14);
static_assert(offsetof(listentry, to) == 15);
static_assert(offsetof(listentry, tilde) == 23);
static_assert(offsetof(listentry, atbbs) == 31);
static_assert(offsetof(listentry, bid) == 38);
static_assert(offsetof(listentry, lifetime) == 51);
static_assert(offsetof(listentry, lines) == 55);
static_assert(offsetof(listentry, bytes) == 57);
static_assert(offsetof(listentry, bar) == 60);
static_assert(offsetof(listentry, flags) == 61);
static_assert(offsetof(listentry, dash) == 77);
static_assert(offsetof(listentry, subject) == 78);

constexpr int LISTLEN = (int)sizeof(listentry);

// Finds a board or mailbox and fills the session's board fields (boardname,
// boardpath, boarddir, dirmask, listpath, efflt, minlt, usermail). Results:
// index + 1 of a board, 0 not found, -1 a mailbox without directory, -2 a
// mailbox. One-character board names are found only when privileged or in a
// forward session.
int16_t lookupboard(const char *name, int privileged);
// Whether the lookup (not privileged) finds a board or a mailbox, a mailbox
// without directory included; the session's fields stay as they are.
int board_exists(const char *name);
// A name is a mailbox when it is 1 to 6 letters and digits that make a call.
bool is_mailboxname(const char *name);
// "<root>/<name>/*.*" in lower case, root the user path for a call, else the
// info path; buf gets at least 60 bytes.
char *dirmask(char *buf, const char *name);
// Opens the index of a board or mailbox for reading (long read), checking its
// head and rebuilding it when needed: the descriptor, or -1. With complain,
// an unknown name gets language text 35.
int preparedir(const char *name, int complain);
// The line of message file `name` (any letter case) in an open index
// (list.qvl, check.qvl): its offset, with its 128 bytes read into rec; -1
// when the index has none.
int64_t seek_entry(int fd, const char *name, char *rec);
// Whether the sorted index at listpath has a line for message file `name`
// (binary search, letter case ignored); a missing index has none.
bool index_has(const char *listpath, const char *name);
// Splits one index line into the session's message fields; the message's time.
uint32_t parselistline(const char *line);
// The message files (mode 0: plain files of exactly 7 characters) or mailbox
// names (mode 1: entries of 4 to 6 characters) of a directory, upper case,
// sorted (time order for message files). Empty: none.
std::vector<std::string> dirsort(const char *dir, int mode);
// Writes the index line of message file `fname` of the current board at the end
// of fd; with addcheck a bulletin's line goes to the check list too. The new
// message number, 0 when no line was written (broken message deleted).
uint32_t add_dirlist(const char *fname, int fd, int addcheck, int bidmode, int keepcont);
// A bulletin's index line to check.qvl and its number to checknum.qvl.
void add_check(const listentry &e, uint32_t number);
// Appends the line of session_t.mailfile to the current board's index: the
// new message number.
uint32_t appenddirlist(int addcheck);
int listvalid();                    // 1 when the current index matches its directory
// Rebuilds the current index: mode 0 only when invalid, 1 and 2 always and
// with BID registration (1: a known BID is a repeat and deleted).
void createdirlist(int mode);
void reorgboard(const char *name, int mode);
// At start: the series of message names goes on after the newest name of
// every board's and mailbox's index, so that no new message sorts before one
// stored before a restart, whatever the clock says now.
void names_resume();

// --- small helpers of the store --------------------------------------------------
std::string str_lower(std::string s);       // ASCII letters only; other bytes stay
std::string str_upper(std::string s);
// Reads one line of at most max characters into buf (max + 1 bytes), dropping
// the rest of a longer line. False at the end of the file.
bool line_read(FILE *f, char *buf, int max);
