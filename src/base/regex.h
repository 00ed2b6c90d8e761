// The pattern matcher of the searches (CHECK, listings, GREP, board-name
// conversion and reject rules). A pattern is compiled once into a byte
// program and then tested against lines; patterns without special characters
// are a plain substring search.
#pragma once
#include <cstdint>
#include <cstdio>

enum : uint8_t {
    RX_CHAR = 1,    // c: the character c
    RX_BOL = 2,     // start of the text
    RX_EOL = 3,     // a LF (not consumed)
    RX_ANY = 4,     // any character but LF
    RX_SET = 5,     // n members: one of the set
    RX_NSET = 6,    // n members: none of the set
    RX_STAR = 7,    // item 14: zero or more times
    RX_PLUS = 8,    // item 14: one or more times
    RX_RANGE = 9,   // a b inside a set
    RX_PLAIN = 11,  // mode: plain substring search
    RX_PROG = 10,   // mode: compiled program
    RX_CASE = 12,   // casemode: case counts
    RX_NOCASE = 13, // casemode: case ignored
    RX_END = 14,    // end of the program: match
};

constexpr int RX_PROGLEN = 198;

struct regex {
    uint8_t mode;
    uint8_t casemode;
    uint8_t program[RX_PROGLEN];
    uint32_t flags; // option bits, bit n = letter 'A' + n
};

constexpr uint32_t rx_opt(char letter) { return 1u << (letter - 'A'); }

regex *regex_init(regex *r);                                      // r null: a new one in task memory (t_free it)
int regex_compile(regex *r, const char *pattern);                 // 1 ok, 0 bad pattern
int regex_test(regex *r, const char *text);                       // 1 the text holds a match
int regex_match(regex *r, const char *pattern, const char *text); // compile and test; a bad pattern: 0
int grep_file(regex *r, FILE *f);                                 // prints the selected lines; their number
int grep(const char *path, const char *pattern, uint32_t flags);  // the GREP commands; selected lines
