// The session record: the state of one session (a user on the console or a
// link, a forward partner, an import, or a background task acting for a user).
// It lives in its task's memory block right behind the task_t and embeds the
// logged-in user's record. The scheduler points `cursession` and `curuser` at
// the running task's record at every switch.
//
// Text fields have the widths of the original record, terminating zero
// included: a text copied in is cut to the field's width (use `setfield`).
// One layout serves every program: `pwanswer` holds 33 characters (builds
// without `mdpw` use 5 of them), `fspath` and `fsmode` are used only by builds
// with `dudadado`.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "users/user.h"

struct convblock;           // a queued talk line (kernel/tasklist.h)

// Activity codes of session_t.userjob.
constexpr int16_t UJ_IDLE = 0, UJ_FWDLINK = 1, UJ_SEND = 13, UJ_READ = 14, UJ_CMD = 15, UJ_LIST = 16,
                  UJ_PURGE = 17, UJ_REORG = 18, UJ_TELL = 19, UJ_CONVERS = 23;

// The last count of new bulletins (the %e makro of the prompt): of which
// check.qvl (its inode), over how many of its lines, since when; any: a
// non-deleted line was seen.
struct checkcache {
    uint64_t ino;
    uint32_t lines, since, count;
    bool any;
};

struct session_t {
    char call[7];           // login call, upper case; empty = nobody logged in
    char uplink[10];        // "Console", "Import", "Mailsv" or the link port text
    uint8_t direct;         // 1 from login: counted by the login limit and callcount
    char mycall[10];        // own call (with SSID) the station connected to
    int16_t semafail;       // 1 when the last file open was refused by a semaphore
    uint8_t rangeset;       // the current command gave a message-number range
    uint32_t optset;        // option letters switched on in the current command
    uint32_t optkeep;       // option letters not switched off in the current command
    int16_t optkind;        // which default option mask of the user applies
    uint32_t options;       // effective option bits (forward: the partner's SID letters)
    char linebuf[300];      // input line
    uint32_t txbytes;       // bytes sent to the session
    uint32_t rxbytes;       // bytes received from it
    uint32_t rxfiles, txfiles;
    uint16_t pagelines;     // lines output since the last input
    uint16_t stopcnt;       // stop requests during output
    uint16_t quit;          // 0 running, 1 logout, 2 QUIT
    uint8_t errcount;       // bad or empty commands
    char type, hold, prop, rep, cont, erase;   // mail flags
    char flagpad[10];       // ten further flag places, always '!'
    convblock *convq;       // talk lines queued for this session, oldest first
    uint8_t sysop;          // sysop rights active
    uint8_t pwok;           // logged in or upgraded with a password
    uint8_t pwfails;        // wrong password answers in this session
    FILE *infile;           // input file while the input kind is 5
    FILE *outfile;          // output file while the output kind is 5
    FILE *infile2;          // saved input file of a nested input file
    uint8_t savedin2;       // saved savedin of the nested level
    uint8_t savedin;        // input kind to restore when the input file ends
    uint8_t savedout;       // output kind to restore when the output file is closed
    uint8_t continuous;     // 1: no paging for the rest of the command
    uint32_t login_time;
    int16_t privofs;        // PRIV password offset in the partner's password file, -1 none
    char pwanswer[33];      // expected password answer of a forward login
    int16_t userjob;        // activity code, UJ_*
    char board[30];         // current board or mailbox
    char dirmask[51];
    int16_t boardidx;
    char mailpath[51];
    char mailfile[10];
    char listpath[51];
    char boarddir[51];
    char boardname[10];
    char boardpath[51];
    char to[9];
    char toboard[9];
    char from[7];
    char fwdby[7];
    char at[40];
    char bid[13];
    uint32_t binstart;
    char fwdlist[169];
    uint8_t usermail;
    uint8_t readmark;
    char erasemark;
    int16_t lifetime;
    uint32_t lines;         // body lines counted in full; capped where a file keeps them
    uint32_t bytes;
    char subject[81];
    uint32_t since;
    uint32_t rangefrom;
    uint32_t rangeto;
    char nextboard[10];
    int16_t nextnum;
    char bidtmp[5][13];
    int16_t efflt;
    int16_t minlt;
    int16_t msgver;         // language-text generation at which msglang was found
    int16_t msglang;        // index of the session language
    uint32_t lastcheck;
    checkcache newcount;    // the last new-bulletin count (checkcount)
    int16_t fwdmode;        // 0 user or import, 1 known partner, 2 unknown partner, 3 file import
    void *tmpfpara;         // forward parameters made for an unknown partner
    uint8_t boxtype;
    uint8_t boxversion;
    user_t user;            // the current user's record
    char fspath[100];       // dudadado only
    uint8_t fsmode;         // dudadado only
    uint32_t fbboffset;
    uint16_t pushcnt;       // bytes put on the link since the last push
    uint8_t binend;         // the text read last ended at an AutoBIN header
};

// Copies a text into a fixed field, cut to its width and terminated.
template <size_t N> inline void setfield(char (&field)[N], const char *text)
{
    size_t n = text ? strnlen(text, N - 1) : 0;
    memcpy(field, text, n);
    field[n] = 0;
}
