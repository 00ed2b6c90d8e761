// Board-name conversion: the rules of convert.qvl rename the destination
// board of a new message (optionally only under conditions, and then also
// give it a lifetime); convat.qvl replaces a bulletin's distribution area by
// another. Message entry applies both while it decides on a new message.
//
// convert.qvl (text, home directory, read at start and on the sysop's reload):
//   one rule a line, at most 79 characters, upper-cased: old name, new name,
//   lifetime in days, conditions ("DXNEWS DX", "ALL * 30 %", "* * 10 $").
//   ';' starts a comment; a line without a new name is no rule; at most 1000.
// convat.qvl (text, home directory, read at every use): "old-area new-area".
#pragma once
#include <cstdint>

// One rule of convert.qvl (memory only).
struct cvtentry {
    char oldname[9];     // board to match, upper case; may hold a '*' wildcard
    char newname[9];     // board to use instead; a leading '*' keeps the name
    int16_t lifetime;    // days; -1: the line has no third word
    char cond[32];       // conditions: blank- or comma-separated tokens
};

constexpr int CVTMAX = 1000;

// (Re)loads convert.qvl; without the file the table is empty.
void cvtload();
int cvtcount();                          // rules loaded
// Applies the rules to the destination board of the message being entered
// (board: in and out, at most 8 characters, 9 bytes). The lifetime is written
// only by a rule that gives one.
void convert(char *board, int16_t *lifetime);
// Applies convat.qvl to a distribution area (in and out, at most 39
// characters, 40 bytes).
void convat(char *area);

// Tests a condition's pattern against a text, letter case ignored; 1 match,
// 0 no match or a bad pattern.
int cvt_match(const char *text, const char *pattern);
