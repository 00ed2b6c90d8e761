// Reject and hold rules: the sysop's reject.qvl says, per incoming message,
// whether it is refused (R, G) or held in the forward queue (F, H, L, P); the
// refusals are logged one line each in trace/rejlog.qvl.
//
// reject.qvl (home directory), read afresh for every decision, one rule a line
// (at most 79 characters; ';' starts a comment):
//   <action letter> <criterion> ...
// Criteria: '<' From, '>' To, '$' BID, '@' @ box (the address up to its first
// '.'), '.' Type letter. A pattern starting with '!' is negated; for From, To
// and BID a pattern "(a,b,c" is a list, any of which may match.
#pragma once
#include <cstdint>

#include "base/regex.h"

// Criteria present in a rule.
constexpr uint8_t REJ_FROM = 1, REJ_TO = 2, REJ_BID = 4, REJ_AT = 8, REJ_TYPE = 16;

// One parsed line of reject.qvl (memory only).
struct rejrule {
    char action;        // R, G, F, H, L or P
    char from[81];      // patterns, empty when absent
    char to[81];
    char bid[81];
    char at[81];
    char type;          // Type letter, 0 when absent
    uint8_t present;    // REJ_* bits
};

// Parses one line (cut in place at ';', LF, CR or Ctrl-Z); the criteria
// present, 0 when the line is to be ignored.
int parse_rej(rejrule *rule, char *line);

// The action letter of the first rule that applies to the message in the
// current session's header fields; 0 when none (or no reject.qvl).
char searchreject();

// Appends "<Type> <From>><To>@<@>~<fwd-by>$<BID> <reason>" to trace/rejlog.qvl.
void rejlog(const char *reason);
