// The forward configuration: which neighbouring boxes (partners) this box
// exchanges mail with, how and when it calls them, their option letters and
// the destinations each of them serves. Loaded from the sysop's fwd.qvl into
// three process-wide tables at start and on the sysop's reload; every other
// forwarding module reads them through the lookups here.
//
// fwd.qvl (text, home directory), one line at most 126 characters, ';' starts
// a comment, upper-cased and split at blanks and commas:
//   CALL [HOURS [PATH...]]      a partner line (first character not a blank)
//    word word ...              options (-X, -B<bytes>) and destinations of the
//                               partner above (line begins with a blank)
// HOURS is 24 letters for the local hours 0..23 (A mail, P mail and polls,
// U user mail only, anything else: not due) or a word beginning with '-'
// ("APAAAAAAAAAAAAAAAAAAAAAA").
#pragma once
#include <cstdint>

// One forward partner. Only the call, path, hours, size limit and options
// come from fwd.qvl; the rest are counters and states of this run, 0 after
// every load. The record is not written to any file; its 208-byte size is
// kept for the limits it implies.
//
//   off size field
//     0    7 call      partner call, upper case; empty = end of the table
//     7  100 path      connect path words, each followed by one blank
//   107   25 hours     24 hour letters, NUL-ended; empty = never due
//   132    4 maxsize   -B limit in bytes (honoured only above 1023)
//   136    4 options   option bits, bit n = letter 'A' + n
//   140    1 link      1 callable and the last connect did not fail
//   141    2 failcnt   failed outgoing connects in a row
//   143   56 lastout .. qlast: times, counters and link quality (see below)
//   199    9 reserved
#pragma pack(push, 1)
struct fwdpara {
    char call[7];
    char path[100];
    char hours[25];
    int32_t maxsize;
    uint32_t options;
    uint8_t link;
    int16_t failcnt;
    uint32_t lastout;   // last successful outgoing session
    uint32_t lastin;    // last incoming forward login
    uint32_t lastwp;    // last white-pages mail generated for it
    uint32_t rtt;       // seconds of the last connect and identifier exchange, plus 1
    uint32_t outcount, incount;
    uint32_t mailtx, mailrx;
    uint8_t ssid;       // SSID of the own call for the next outgoing connect
    uint8_t pending;    // kind of the mail queued last: 1 bulletin, 2 user mail
    int16_t wpflag;     // 1 when it handles white-pages R records
    uint32_t qtime;     // last link-quality measurement
    uint32_t rtime;     // last link-quality record distributed
    int32_t quality;    // averaged link quality, 32767 none
    uint32_t qcount;
    uint32_t qlast;
    uint8_t reserved[9];
};
#pragma pack(pop)
static_assert(sizeof(fwdpara) == 208);
static_assert(__builtin_offsetof(fwdpara, maxsize) == 132);
static_assert(__builtin_offsetof(fwdpara, link) == 140);
static_assert(__builtin_offsetof(fwdpara, qlast) == 195);

constexpr int FWDPARTNERS = 24;     // records of fp; the last one is always the end mark
constexpr int FWDDESTS = 250;       // masks of dest_idx; 249 are used
constexpr int BOXDESTLEN = 3000;    // boxdest text, its end included
constexpr int DESTWORD = 39;        // longest destination word

// Option bit of a letter.
constexpr uint32_t fwdopt(char letter) { return 1u << (letter - 'A'); }

extern fwdpara *fp;           // the partners in file order, ended by an empty call
extern char *boxdest;         // destination words, each followed by one blank
extern uint32_t *dest_idx;    // per destination: bit i = partner i serves it
extern int16_t fwdpartners;   // partners kept
extern int16_t fwddests;      // destinations in boxdest
extern int16_t boxdestlen;    // used length of boxdest

// Forgets the tables (their task memory was freed with the kernel's).
void fwdlist_reset();
// (Re)loads fwd.qvl; a file with a line error leaves the configuration in
// use as it was. A missing file is created as a short commented sample.
void initfwdlist();
// Index of the partner with exactly this call; -1 for "DUMMY" or unknown.
int16_t fwdidx(const char *call);
// The record of the current session's partner (see fwdconfig.cpp for calls
// that are not partners).
fwdpara *fpara();
// Whether mail of a kind (0 user mail, 1 bulletins, 2 erase and white-pages
// lines, 3 a poll) is due for a partner now: 0 not due, 1 due but the partner
// cannot be called, 2 due and callable.
int isforwardtime(const char *call, int kind);
// Cuts off the tail an address shares with the own box address (in place).
void strip_hadr(char *address);
// Applies an option word (-X, -B<n>) to partner idx; 1 when it was one.
int scanforwardoption(const char *word, int idx);
// Removes the path word holding "IGATE" (and the " / " or blank before it)
// in place; the new length, -1 when there is none.
int strip_igate(char *path);

// The displays, to the session's output; an empty filter shows all.
void printfwdlist(const char *filter);
void dirfwdlist(const char *filter);
void fwdstat(const char *filter);
