// Small routines for words, names and numbers that every part of the box uses:
// keyword lookup of the command tables, word splitters, case-blind search, the
// 7-bit number code of message headers and list entries, the string hash of the
// hash files, the call-sign check, the time-ordered names of message and scratch
// files, the box's own "R:" routing line and the check of a 7PLUS code line.
//
// Results in static buffers (dezasc, base8, uniqname, rline_make, rline_bbs) are
// valid until the same routine is called again or the task waits.
#pragma once
#include <cstdint>
#include <string>

// --- keyword lookup ---------------------------------------------------------------
// table: upper-case keywords ended by a null pointer. Returns the 1-based row of
// the longest keyword that the word under *cursor abbreviates (at least `minimum`
// characters; 0 any), 0 for none. The cursor moves past the matched characters
// and the blanks, commas and CRs after them; a '=' after the word stays.
int kwlookup(const char *const *table, const char **cursor, int minimum);
inline int kwlookup(const char *const *table, char **cursor, int minimum)
{
    return kwlookup(table, const_cast<const char **>(cursor), minimum);
}

// --- words and text ---------------------------------------------------------------------
char upcase(char c);                    // ASCII letters only; other bytes stay
void strupr_ascii(char *s);
std::string lower_ascii(std::string s); // ASCII letters only, as the box's file names are
char *skip(char *text);                 // ends the first word, returns the next one
int blankcount(const char *text);       // leading blanks, commas and CRs
// Copies the next word (bytes above blank, at most max) into buf (max + 1 bytes).
char *get_word(char *text, char *buf, int max);
// Same, but a word in double quotes may hold blanks, and a plain word ends at '@'.
char *get_word_q(char *text, char *buf, int max);
constexpr int MAXWORDS = 39;
// Splits in place at blanks and commas; offsets gets MAXWORDS + 1 bytes.
int split_words(char *line, uint8_t *offsets);
char *quoted_arg(char *line, char *out, int max);
char *strtoken(char *text, const char *delimiters, char **state);
int32_t nextnum(const char **cursor);
inline int32_t nextnum(char **cursor) { return nextnum(const_cast<const char **>(cursor)); }
void rtrim(char *text);
// Text from other users (subjects, names, paths) as a reader sees it: every
// control byte (below a blank) becomes '.', so that no escape sequence or
// line end of theirs reaches a reader's terminal. The lists hold subjects
// in this form.
std::string shown_text(std::string text);
void cut_crlf(char *text);
void strrepl_all(char *text, char from, char to);
void strrepl1(char *text, char from, char to);
// Case-blind search: bytes count as equal when they differ only in 0x20 and 0x80.
const char *stristr(const char *text, const char *pattern);
int stripos(const char *text, const char *pattern);
int wildmatch(const char *name, const char *pattern, char neg);
const char *base8(const char *filename);
int is_boxcall(const char *filename);

// --- numbers and encodings ------------------------------------------------------------
const char *dezasc(uint32_t value, int n);
// The same for a count kept in a field of n characters: a value too big for
// them is written as the largest they hold, never as its low digits.
const char *dezasc_cap(uint32_t value, int n);
uint32_t ascdez(const char *text, int n);
uint32_t size_pack(uint32_t size);
uint32_t size_unpack(uint32_t packed);
// Base-36 digits '0'..'9', 'A'..'Z', continued for 36..42 by '[' ']' '^' '_' '{'
// '}' '~' (the years 2026 to 2032 of a time-ordered name): ordered, never a path
// separator and nothing a shell acts on. The inverse gives 0 for other characters.
char digit36(int value);
int digit36_value(char c);
uint16_t strcrc(const char *text);

// --- calls and addresses -------------------------------------------------------------------
int call_ok(char *text);                // 1 valid call sign (upper-cased in place), 0 not
int addr_kind(const char *word);        // 0 invalid, 1 call sign, 2 other name
char mtype_of(const char *destination); // 'P' for a call, else 'B'

// --- time-ordered names -----------------------------------------------------------------------
// t 0: a fresh name of now, 36 to a 4-second period; when the period is used
// up the taker waits for the clock's next one. Names sort in the order they
// were taken, never before a name given to uniqname_after: a series that so
// starts ahead of the clock goes on from there, never further ahead than it
// started. A given t uses the current counter value. Unique within a run;
// uniqname_in (base/fileutil) also skips the names that a directory holds.
const char *uniqname(uint32_t t);
// Every later name sorts after `name` (a stored name found at start).
void uniqname_after(const char *name);
uint32_t f2time(const char *name);
// Whether a time-ordered name was taken in an earlier 4-second period than the
// time since (since 0: no name is): "older" for every list of what is new
// (CHECK, DIR NEWS, the Q option). Names order to the period, while f2time
// reads them back only to the minute; the counter is not compared, since
// uniqname(since) carries the counter of the name taken last, which says
// nothing about since.
bool name_older(const char *name, uint32_t since);
// The same for a time: whether t lies in an earlier name period than since
// (t 0 is older than every since).
bool time_older(uint32_t t, uint32_t since);
// The start of the 4-second period a name was taken in. f2time reads the
// counter as the seconds, which may put its time into another period of the
// minute.
uint32_t name_period_time(const char *name);
void uniqname_reset();                  // tests: forget the period and the counter

// --- routing line ---------------------------------------------------------------------------------
const char *rline_make(int full);
const char *rline_bbs(const char *line);
uint32_t rline_time(const char *line);
// The box header as cut to fit the own routing line by the last rline_make(1).
extern char boxheader_cut[61];

// --- 7PLUS ------------------------------------------------------------------------------------
int check7plus(const char *line);       // 2 header line, 1 code line with a matching check, 0
