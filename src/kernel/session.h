// Stand-in for the session record until the session-record issue builds it:
// the fields the kernel, trace and timeouts read. The record lives behind the
// task_t of a session task and embeds the logged-in user's record.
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
    uint16_t lifetime;
    char bid[13];
    user_t u;
};
