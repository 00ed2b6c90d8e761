// Password checks: the five-position challenge, the MD2/MD5 challenges, the
// PRIV code table, the sysop challenges built on them, the password-type names
// and the automatic answer to another station's challenge on a sysop downlink.
// No password travels over the link: only positions, random numbers and
// answers do.
#pragma once
#include <cstddef>
#include <cstdint>

// --- random numbers and comparisons --------------------------------------------------------
// A uniform random number 0..n-1 from the kernel's random source (0 and a
// level-3 trace, which ends the task, when there is none).
unsigned pw_random(unsigned n);
// 1 when the n bytes are equal; the time taken does not show where they differ.
int same_bytes(const char *a, const char *b, size_t n, bool nocase);
// 1 when the text holds `want` as one consecutive run anywhere.
int holds_run(const char *text, const char *want);

// --- challenges ------------------------------------------------------------------------------
constexpr int PW_POSLEN = 32;     // room for the positions text " %d %d %d %d %d"
constexpr int MD_CHALLEN = 13;    // "[" + 10 digits + "]"

// Five positions of the password (distinct when it has more than 4
// characters) and the 5 characters expected there (chars: 6 bytes).
void pw_challenge(const char *password, char *positions, char *chars);
// Asks the current session a five-position challenge: 1 passed, 0 failed.
int pw_ask(const char *password);
// The user's challenge by the login password type (0 five-position, 1 MD2,
// 2 MD5): 1 passed, 0 failed, -1 a type this program cannot ask (none made).
struct user_t;
int user_challenge(const user_t &u);
// The classic sysop challenge against line 1 of passwd.qvl; the sysop flag.
int getpw();
// At start: a level-2 trace when line 1 of passwd.qvl holds no password, so
// that the sysop learns from the log (never a caller from the link) that the
// sysop challenge cannot be passed.
void passwd_startcheck();
// An MD challenge (type 2 MD2, 5 MD5) and the expected hex answer (33 bytes).
void genMDstring(int type, const char *password, char *challenge, char *expected);
// Asks the current session an MD challenge: 1 passed, 0 failed.
int md_challenge(int type, const char *password);
// The MD sysop challenge against line 2 (MD2) or 3 (MD5); the sysop flag.
int md_sysop(int type);
// 1 when code is the 4-character entry of the code table file for the
// session's login time.
int ttypw_check(const char *code, const char *file);
// PRIV: the code-table sysop check against pwlist.qvl.
void priv_check(const char *code);

// --- limits on guessing ----------------------------------------------------------------------
// A five-position answer is one line a user or a terminal program types:
// a longer line is no answer (it would try hundreds of runs at once).
constexpr int PW_ANSWER_MAX = 80;
// Wrong answers (SYSOP, MD2, MD5, PRIV, the user password) that end a session.
constexpr int PW_SESSION_FAILS = 3;
// Wrong answers of one call (without SSID) across sessions before it must
// wait; each further one doubles the wait, up to the longest.
constexpr int PW_CALL_FREE = 3;
constexpr uint32_t PW_WAIT_FIRST = 60;          // seconds
constexpr uint32_t PW_WAIT_MAX = 86400;
// A call's wrong answers are forgotten this long after its last one.
constexpr uint32_t PW_FORGET = 7 * 86400u;
// Calls whose wrong answers are kept; a new one replaces the longest quiet
// call that is not locked.
constexpr int PW_CALLS_KEPT = 256;
// What a password opens: sysop rights (SYSOP, MD2, MD5, PRIV) or the user's
// own login; a right answer clears only the failures of its kind.
constexpr int PWK_SYSOP = 0, PWK_USER = 1;

// 1 when the session may be asked a password of the kind now. Otherwise the
// caller is told how long to wait, the password log gets "<what> locked", and
// the refusal counts against the session like a wrong answer. Sessions of
// the console and of the sysop's import files are never refused.
int pw_allowed(int kind, const char *what);
// Counts an answer: a wrong one against the session (the last one allowed
// ends it) and against the call; a right one clears the call's failures of
// that kind.
void pw_outcome(int kind, int ok);
// Tests: every call's failures forgotten.
void pw_limits_reset();

// --- password types --------------------------------------------------------------------------
constexpr int PWT_INACTIVE = 100, PWT_UNKNOWN = 101;
const char *pwtype_name(int type);
int pwtype_of(const char *name);

// --- sysop downlinks -------------------------------------------------------------------------
// The answer state of one downlink.
struct pw_downrec {
    char call[20];        // the remote station
    uint8_t armed;        // answer the next challenge line
    char line[81];        // the line being received
    int16_t len;
};
// The password to answer a station's challenge with, padded with '0' to
// length and cut to 80 (buffer: length + 1 bytes): 1 found, 0 none.
int pw_lookup(const char *call, char *buffer, int length);
// Answers a remote challenge on the task's link when the line is one.
void pw_answer(pw_downrec *record, const char *line);
// The sysop command CONNECT.
void downlink(char *argument);
