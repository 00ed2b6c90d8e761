// Stand-in for the session record until the session-record issue builds it:
// the fields the kernel, trace, timeouts and command routines read. The record
// lives behind the task_t of a session task and embeds the logged-in user's record.
#pragma once
#include <cstdint>

#include "users/user.h"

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
