// Stand-in for the session record until the session-record issue builds it:
// the fields the kernel, trace, timeouts, options, ranges and prompt makros
// read. The record lives behind the task_t of a session task and embeds the
// logged-in user's record.
#pragma once
#include <cstdint>

// Stand-in for the 640-byte user record of the user file: the fields used so
// far at their file offsets, the rest kept as bytes.
struct __attribute__((packed)) user_t {
    char call[7];           // 0
    char name[15];          // 7
    uint8_t res22[270];
    int16_t helplevel;      // 292
    uint8_t res294[4];
    int16_t lf;             // 298: empty lines before the prompt, 6 stands for -1
    uint8_t res300[4];
    uint32_t lastlogin;     // 304
    uint8_t res308[28];
    // 336: default option masks (bit n = letter 'A' + n)
    uint32_t idir, udir, ilist, ulist, iread, uread, check, ps;
    uint8_t res368[272];
};
static_assert(sizeof(user_t) == 640, "user_t is a 640-byte file record");
static_assert(__builtin_offsetof(user_t, helplevel) == 292 && __builtin_offsetof(user_t, lf) == 298 &&
                  __builtin_offsetof(user_t, lastlogin) == 304 && __builtin_offsetof(user_t, idir) == 336 &&
                  __builtin_offsetof(user_t, ps) == 364,
              "user_t field offsets are part of the file format");

struct session_t {
    char call[10];          // login call
    char uplink[10];        // channel name: "Console", "Import", link
    char board[40];         // current board
    int16_t userjob;        // what the session is doing
    int16_t fwdmode;        // non-zero in a forward session
    int16_t sysop;          // sysop rights
    int16_t semafail;       // last s_fopen refused by a long-mode holder
    uint32_t optset;        // option letters switched on in the current command
    uint32_t optkeep;       // option letters not switched off in the current command
    int16_t optkind;        // which of the user's eight option masks applies
    uint32_t options;       // effective option letters of the command
    uint8_t continuous;     // 1: no paging for the rest of the command
    uint8_t rangeset;       // the command gave a message-number range
    uint32_t rangefrom, rangeto;
    char linebuf[300];      // input line; also one index record while a list is searched
    uint32_t txbytes, rxbytes;
    uint32_t login_time;
    uint8_t usermail;       // To is a call (personal mail)
    char type;              // mail flag Type
    char from[7];
    char to[9];
    char subject[81];
    uint16_t lifetime;
    char bid[13];
    user_t u;
};
