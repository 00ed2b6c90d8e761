// Words, names and numbers: the routines behind every command table, the header
// and list-entry number code, the hash of the hash files (BIDs, users, home
// addresses, check-list boards), call-sign checks, the time-ordered 7-character
// names of message and scratch files, the box's own "R:" line and the 7PLUS
// line check. Everything here is stateless except the name counter of uniqname
// and the static result buffers; nothing reads past the end of a text.
#include "base/utils.h"

#include <cstdio>
#include <cstring>

#include "base/config.h"
#include "base/crc.h"
#include "base/datetime.h"
#include "kernel/session.h"
#include "kernel/task.h"
#include "kernel/trace.h"

// The part of cfg.boxheader, at most 60 characters, that the last full line of rline_make had room
// for.
char boxheader_cut[61];

namespace {
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_alnum(char c) { return is_digit(c) || is_letter(c); }
// The cast keeps bytes from 0x80 up from counting as control characters where char is signed. NUL
// does count, so loops that stop at a control character also stop at the end of the text.
bool is_ctrl(char c) { return (unsigned char)c < ' '; }
bool is_sep(char c) { return c == ' ' || c == ','; }
bool is_gap(char c) { return c == ' ' || c == ',' || c == '\r'; }

// Two bytes that differ only in the bits 0x20 and 0x80 count as equal.
bool same_blind(char a, char b) { return (((unsigned char)a ^ (unsigned char)b) & 0x5F) == 0; }

// Compares with ASCII case folded. The loop ends at the first NUL in either text, so the final
// test is true only when both ended together and a mere prefix is not equal.
bool equal_blind(const char *a, const char *b)
{
    for (; *a && *b; a++, b++)
        if (upcase(*a) != upcase(*b))
            return false;
    return *a == *b;
}
} // namespace

// --- keyword lookup ---------------------------------------------------------------------
int kwlookup(const char *const *table, const char **cursor, int minimum)
{
    if (!table || !cursor || !*cursor)
        return 0;
    const char *w = *cursor;
    // The longest abbreviation wins, and on a tie the earlier row does: with the rows LIST and
    // LISTEN, "list" matches four characters of both and gives row 1. Only the input is folded, so
    // table words must be in upper case. The word has to end at a NUL, a blank or '='.
    int best = 0, row = 0;
    for (int i = 0; table[i]; i++) {
        const char *k = table[i];
        int n = 0;
        while (k[n] && upcase(w[n]) == k[n])
            n++;
        char after = w[n];
        if (n >= minimum && (after == 0 || after == ' ' || after == '=') && n > best) {
            best = n;
            row = i + 1;
        }
    }
    // Without a match best is 0, so the cursor passes only leading gaps and the word stays there
    // for the caller. After a match an '=' is left in place, since it is no gap.
    w += best;
    while (is_gap(*w))
        w++;
    *cursor = w;
    // Rows count from 1, which leaves 0 free for "no match".
    return row;
}

// --- words and text -------------------------------------------------------------------------
char upcase(char c) { return c >= 'a' && c <= 'z' ? (char)(c - 'a' + 'A') : c; }

void strupr_ascii(char *s)
{
    for (; *s; s++)
        *s = upcase(*s);
}

// Works on its own copy, so the caller's string keeps its case. Only A to Z change, whatever the
// locale.
std::string lower_ascii(std::string s)
{
    for (char &c : s)
        if (c >= 'A' && c <= 'Z')
            c = (char)(c - 'A' + 'a');
    return s;
}

// Ends the first word in place with a NUL and returns the start of the next, or the end of the
// text if there is none. The caller's pointer still stands before any leading separators.
char *skip(char *text)
{
    static char empty[1];
    if (!text) {
        trace(4, 0, "skip", "NULL pointer");
        return empty;
    }
    while (is_sep(*text))
        text++;
    // A comma separates words only when no blank follows: "a,b c" is cut into "a,b" and "c", but
    // "a,b" into "a" and "b".
    char *e = strchr(text, ' ');
    if (!e)
        e = strchr(text, ',');
    if (!e)
        return text + strlen(text);
    *e++ = 0;
    while (is_sep(*e))
        e++;
    return e;
}

int blankcount(const char *text)
{
    int n = 0;
    while (text && is_gap(text[n]))
        n++;
    return n;
}

// Copies up to max characters and a NUL, so buf needs max + 1 bytes. The rest of a longer word is
// not skipped: the returned pointer stands on it.
char *get_word(char *text, char *buf, int max)
{
    while (*text == ' ')
        text++;
    int n = 0;
    while ((unsigned char)*text > ' ' && n < max)
        buf[n++] = *text++;
    buf[n] = 0;
    while (*text == ' ')
        text++;
    return text;
}

// Like get_word, but a word may be quoted to hold blanks or '@', and an unquoted one ends before
// '@'. "dl1abc@db0abc" gives "dl1abc" and returns "@db0abc", so the caller can see that an address
// follows. buf needs max + 1 bytes.
char *get_word_q(char *text, char *buf, int max)
{
    while (*text == ' ')
        text++;
    int n = 0;
    if (*text == '"') {
        text++;
        while (*text && *text != '"' && !is_ctrl(*text) && n < max)
            buf[n++] = *text++;
        if (*text == '"')
            text++;
    } else {
        while (*text && *text != '@' && *text != ' ' && !is_ctrl(*text) && n < max)
            buf[n++] = *text++;
        // Drops what did not fit into buf, unlike the quoted branch, where the rest of an overlong
        // text remains at the returned pointer.
        while (*text && *text != '@' && *text != ' ')
            text++;
    }
    buf[n] = 0;
    while (*text == ' ')
        text++;
    return text;
}

// Splits the line in place and stores where each word starts: "ab, cd" gives the offsets 0 and 4
// and returns 2. The offsets array needs MAXWORDS + 1 entries because of the closing 0. A word at
// the start of the line also has offset 0, so go by the returned count.
int split_words(char *line, uint8_t *offsets)
{
    int n = 0;
    size_t i = 0;
    for (;;) {
        while (is_sep(line[i]))
            line[i++] = 0;
        if (is_ctrl(line[i])) {
            line[i] = 0;
            break;
        }
        // An offset must fit in one byte, so no word starting beyond 255 is taken. The separators
        // before this point are already NULs, so the last word stored is properly ended.
        if (n == MAXWORDS || i > 255)
            break;
        offsets[n++] = (uint8_t)i;
        while (!is_ctrl(line[i]) && !is_sep(line[i]))
            i++;
    }
    offsets[n] = 0;
    return n;
}

// Moves the first quoted text, in upper case, to out (max + 1 bytes) and returns the address of
// its closing NUL. Null means there is no pair of quotes and the line is unchanged; an empty pair
// returns out itself.
char *quoted_arg(char *line, char *out, int max)
{
    char *q1 = strchr(line, '"');
    char *q2 = q1 ? strchr(q1 + 1, '"') : nullptr;
    if (!q2)
        return nullptr;
    int n = 0;
    for (char *p = q1 + 1; p < q2 && n < max; p++)
        out[n++] = upcase(*p);
    out[n] = 0;
    // The quotes and all between them become blanks, even what was too long for out, so that a
    // later split of the line does not see them as words.
    memset(q1, ' ', (size_t)(q2 - q1 + 1));
    size_t len = strlen(line);
    while (len && line[len - 1] == ' ')
        line[--len] = 0;
    return out + n;
}

// Works like strtok_r: pass the text first, then null with the same state. The state becomes null
// with the last token, so the following call returns null instead of reading past the end.
char *strtoken(char *text, const char *delimiters, char **state)
{
    if (!text)
        text = *state;
    if (!text)
        return nullptr;
    text += strspn(text, delimiters);
    if (!*text) {
        *state = nullptr;
        return nullptr;
    }
    char *tok = text;
    text += strcspn(text, delimiters);
    if (*text) {
        *text = 0;
        *state = text + 1;
    } else
        *state = nullptr;
    return tok;
}

// Skips to the next digits, so a minus sign is lost and "-5" reads as 5. Returns -1 when no digit
// is left, with the cursor at the end of the text.
int32_t nextnum(const char **cursor)
{
    const char *p = *cursor;
    if (!p)
        return -1;
    while (*p && !is_digit(*p))
        p++;
    if (!*p) {
        *cursor = p;
        return -1;
    }
    int64_t v = 0;
    while (is_digit(*p)) {
        v = v * 10 + (*p++ - '0');
        // Capping after each digit keeps v small enough for the next multiplication in 64 bits,
        // however many digits follow.
        if (v > INT32_MAX)
            v = INT32_MAX;
    }
    while (is_gap(*p))
        p++;
    *cursor = p;
    return (int32_t)v;
}

std::string shown_text(std::string text)
{
    for (char &c : text)
        if (is_ctrl(c))
            c = '.';
    return text;
}

// Blanks and control characters go. The unsigned comparison keeps bytes from 0x80 up, which would
// be negative as signed chars.
void rtrim(char *text)
{
    size_t len = strlen(text);
    while (len && (unsigned char)text[len - 1] <= ' ')
        text[--len] = 0;
}

void cut_crlf(char *text)
{
    if (char *p = strchr(text, '\n'))
        *p = 0;
    if (char *p = strchr(text, '\r'))
        *p = 0;
}

// A NUL as the new character is possible too: the loop steps on before it tests for the end, so
// later matches are still replaced.
void strrepl_all(char *text, char from, char to)
{
    for (; *text; text++)
        if (*text == from)
            *text = to;
}

// With 0 as the new character this cuts the text at the first match, which is how addr_kind uses
// it.
void strrepl1(char *text, char from, char to)
{
    if (char *p = strchr(text, from))
        *p = to;
}

const char *stristr(const char *text, const char *pattern)
{
    if (!*pattern)
        return text;
    for (const char *t = text; *t; t++) {
        size_t i = 0;
        // The test of t[i] is needed besides the comparison: same_blind ignores the bit 0x20, so a
        // blank in the pattern would otherwise match the closing NUL and the loop would run past
        // the text.
        while (pattern[i] && t[i] && same_blind(t[i], pattern[i]))
            i++;
        if (!pattern[i])
            return t;
    }
    return nullptr;
}

int stripos(const char *text, const char *pattern)
{
    const char *p = stristr(text, pattern);
    return p ? (int)(p - text) : -1;
}

// '?' one character, '*' any run (backtracking, so "*.txt" finds the last dot).
int wildmatch(const char *name, const char *pattern, char neg)
{
    // A leading neg character turns the result round; with neg as 0 there is no such prefix.
    // Letters are compared with their case.
    bool invert = neg && *pattern == neg;
    if (invert)
        pattern++;
    const char *star = nullptr, *resume = nullptr;
    const char *n = name, *p = pattern;
    bool match;
    for (;;) {
        if (*p == '*') {
            while (*p == '*')
                p++;
            if (!*p) {
                match = true;
                break;
            }
            // Remembers the pattern behind the star and where in the name it was tried. For
            // "a.b.txt" and "*.txt" the tries at positions 0, 1 and 2 fail, and the one at 3
            // matches.
            star = p;
            resume = n;
            continue;
        }
        // Failure is final here even after a star: a later starting point would leave still fewer
        // characters for the same rest of the pattern.
        if (!*n) {
            match = !*p;
            break;
        }
        if (*p && (*p == '?' || *p == *n)) {
            p++;
            n++;
            continue;
        }
        if (!star) {
            match = false;
            break;
        }
        p = star;
        n = ++resume;
    }
    return match != invert;
}

// The name up to its dot, at most eight characters, in a static buffer that the next call
// overwrites.
const char *base8(const char *filename)
{
    static char buf[9];
    int n = 0;
    while (filename[n] && filename[n] != '.' && n < 8) {
        buf[n] = filename[n];
        n++;
    }
    buf[n] = 0;
    return buf;
}

// File names are lower case on disk and calls upper case: compared case-blind.
int is_boxcall(const char *filename)
{
    // An empty name gives 2, to tell it from a match (1) and another call (0).
    if (!*filename)
        return 2;
    return equal_blind(base8(filename), cfg.boxcall) ? 1 : 0;
}

// --- numbers and encodings --------------------------------------------------------------
const char *dezasc(uint32_t value, int n)
{
    static char buf[10];
    if (n > 9) {
        trace(3, 0, "dezasc", "too long %d", n);
        n = 9;
    }
    if (n < 0)
        n = 0;
    // Base 128, highest digit first, each digit shifted by 33 so that no NUL, control character or
    // blank occurs. With n = 2, 300 is 2 * 128 + 44 and becomes "#M". Digits from 94 up give bytes
    // above 0x7E, so the text is not pure ASCII.
    for (int i = n - 1; i >= 0; i--) {
        buf[i] = (char)(value % 128 + 33);
        value /= 128;
    }
    buf[n] = 0;
    // Anything left over means that the high digits were lost; dezasc_cap avoids this by limiting
    // the value first.
    if (value)
        trace(2, 0, "dezasc", "too short: %d/%d", (int)value, 0);
    return buf;
}

const char *dezasc_cap(uint32_t value, int n)
{
    // n digits hold 7 * n bits, so two digits end at 16383. Five digits already hold all 32 bits
    // and need no limit.
    uint64_t most = n >= 1 && n <= 4 ? (1ull << (7 * n)) - 1 : UINT32_MAX;
    return dezasc(value > most ? (uint32_t)most : value, n);
}

// Reverses dezasc: "#M" is 2 * 128 + 44 = 300. A text shorter than n ends the number early, while
// a blank or control character makes the whole result 0.
uint32_t ascdez(const char *text, int n)
{
    if (n >= 10) {
        trace(3, 0, "ascdez", "too long %d:%s", n, text);
        return 0;
    }
    uint32_t v = 0;
    for (int i = 0; i < n && text[i]; i++) {
        unsigned char c = (unsigned char)text[i];
        if (c <= ' ') {
            trace(2, 0, "ascdez", "range %s", text);
            return 0;
        }
        v = v * 128 + (uint32_t)(c - 33);
    }
    return v;
}

constexpr uint32_t MIB = 1u << 20;

// Sizes up to 1 MiB stay exact; larger ones are stored in KiB above that mark, so the order of
// sizes is kept. 3000000 becomes 2929 + 1048576 = 1051505, and size_unpack gives back 2999296,
// less than 1 KiB short.
uint32_t size_pack(uint32_t size) { return size <= MIB ? size : (size >> 10) + MIB; }

uint32_t size_unpack(uint32_t packed)
{
    if (packed <= MIB)
        return packed;
    uint64_t v = (uint64_t)(packed - MIB) << 10;
    return v > UINT32_MAX ? UINT32_MAX : (uint32_t)v;
}

namespace {
// The digits after 'Z', skipping '\\', '`' and '|'.
const char digits_past_z[] = "[]^_{}~";
// Seven digits follow 'Z', so the highest value is 42, written '~'. They are in ascending ASCII
// order, which lets names made of these digits sort by time.
constexpr int DIGIT36_MAX = 35 + (int)sizeof digits_past_z - 1;
} // namespace

char digit36(int value)
{
    if (value < 0)
        value = 0;
    if (value > DIGIT36_MAX)
        value = DIGIT36_MAX;
    if (value < 10)
        return (char)('0' + value);
    if (value < 36)
        return (char)('A' + value - 10);
    return digits_past_z[value - 36];
}

// Lower-case letters and unknown characters give 0, just like '0', so callers fold the case first.
int digit36_value(char c)
{
    if (is_digit(c))
        return c - '0';
    if (c >= 'A' && c <= 'Z')
        return c - 'A' + 10;
    // The test for NUL is needed because strchr also finds the closing NUL of the table, which
    // would give 43.
    if (const char *p = c ? strchr(digits_past_z, c) : nullptr)
        return 36 + (int)(p - digits_past_z);
    return 0;
}

// A 16-bit CRC, high bit first, starting from 0. Case counts, so texts to be found under one hash
// must be spelled alike.
uint16_t strcrc(const char *text)
{
    uint16_t crc = 0;
    for (; *text; text++) {
        crc ^= (uint16_t)((unsigned char)*text << 8);
        for (int b = 0; b < 8; b++)
            crc = (uint16_t)(crc & 0x8000 ? (crc << 1) ^ 0xA097 : crc << 1);
    }
    return crc;
}

// --- calls and addresses ----------------------------------------------------------------------
namespace {
// Wants one or two digits, not all of them at the front, and letters from the fourth character on:
// "DL1ABC" passes, "DL12AB" does not. The only exception is a four-character text with 'O' second
// and two digits at the end.
int call_classic(const char *t, size_t len)
{
    int d = 0;
    for (size_t i = 0; i < len; i++)
        d += is_digit(t[i]);
    if (d == 1 && is_digit(t[0]))
        return 0;
    if (d == 2 && is_digit(t[0]) && is_digit(t[1]))
        return 0;
    if (len == 4 && is_letter(t[0]) && t[1] == 'O' && is_digit(t[2]) && is_digit(t[3]))
        return 1;
    if (len >= 4 && is_letter(t[3]) && (len < 5 || is_letter(t[4])) && (len < 6 || is_letter(t[5])) &&
        is_alnum(t[0]) && is_alnum(t[1]) && is_alnum(t[2]) && (d == 1 || d == 2))
        return 1;
    return 0;
}

bool fits(const char *t, const char *pattern)
{
    for (; *pattern; t++, pattern++)
        if (*pattern == 'L' ? !is_letter(*t) : !is_digit(*t))
            return false;
    return true;
}

int call_extended(const char *t, size_t len)
{
    static const char *const six[] = {"LLLDDD", "LLDDDD", "LLLLDD", "LLLLLD", "LLDDLL", "LLLDDL", "LLLLDL",
                                      "LLLDLL", "LLDLLL", "DDLLDD", "DDDLLD", nullptr};
    static const char *const five[] = {"LLLDL", "LLDLL", "LLDDL", "LLLLD", nullptr};
    if (len == 6)
        for (int i = 0; six[i]; i++)
            if (fits(t, six[i]))
                return 1;
    // The five-character patterns also test the start of a six-character text, whose last
    // character is then free: "ABC1D2" passes through LLLDL.
    if (len >= 5)
        for (int i = 0; five[i]; i++)
            if (fits(t, five[i]))
                return 1;
    return len >= 4 && t[0] == 'S' && t[1] == 'F' && is_digit(t[2]) && is_digit(t[3]);
}
} // namespace

// Writes upper case into the caller's text, also when the answer is 0, so it must be given
// writable memory. Texts of more than six characters are refused unchanged.
int call_ok(char *text)
{
    if (!text)
        return 0;
    size_t len = strnlen(text, 7);
    if (len == 0 || len > 6)
        return 0;
    strupr_ascii(text);
    // Calls such as 3DA0XY have a digit in fourth place and fit neither rule set, so this prefix
    // is accepted beforehand.
    if (!strncmp(text, "3DA", 3))
        return 1;
    switch (cfg.callformat) {
    case 1: return call_extended(text, len);
    case 2: return call_extended(text, len) || call_classic(text, len);
    default: return call_classic(text, len);
    }
}

// Returns 1 for a call sign, 2 for another short name and 0 for a word that cannot be either. Only
// the part before the first '.' counts, so "DL1ABC.DEU" is judged as "DL1ABC". A '-' suffix is cut
// only when that part contains the box's own call.
int addr_kind(const char *word)
{
    size_t len = strnlen(word, 40);
    if (len < 2 || len >= 40)
        return 0;
    char w[40];
    memcpy(w, word, len + 1);
    strupr_ascii(w);
    strrepl1(w, '.', 0);
    if (cfg.boxcall[0] && strstr(w, cfg.boxcall))
        strrepl1(w, '-', 0);
    if (strlen(w) > 6)
        return 0;
    return call_ok(w) ? 1 : 2;
}

char mtype_of(const char *destination)
{
    char w[8];
    size_t len = strnlen(destination, 7);
    if (len > 6)
        return 'B';
    // call_ok changes case in place, so it gets a copy and the destination stays as it was.
    memcpy(w, destination, len + 1);
    return call_ok(w) ? 'P' : 'B';
}

// --- time-ordered names -------------------------------------------------------------------------
// 36 names per 4-second period, program-wide: the period of the last name and
// the count of names made in it. The series never steps back: a name sorts
// after every name taken before, also after a restart, whose series starts
// behind the newest name stored (uniqname_after). Load alone never takes a
// period the clock has not reached: a used-up period waits for the next one.
// Only a series that starts ahead of the clock (a clock set back, or names of
// a box whose clock ran ahead) goes on ahead of it without waiting, and then
// never further ahead than it started, so that the clock catches it up.
namespace {
int64_t uq_period = -1;
int16_t uq_count = 0;
int64_t uq_lead = 0;   // periods the series may run ahead of the clock
} // namespace

// Period -1 lies before any clock time, so the next fresh name starts in the current period with
// count 0.
void uniqname_reset()
{
    uq_period = -1;
    uq_count = 0;
    uq_lead = 0;
}

// Moves the series behind a stored name; names not newer than the series are ignored, so the order
// of calls does not matter. A name 40 seconds ahead of the clock sets a lead of 10 periods.
void uniqname_after(const char *name)
{
    if (strnlen(name, 8) != 7)
        return;
    int64_t period = name_period_time(name) / 4;
    int16_t count = (int16_t)digit36_value(upcase(name[6]));
    if (period < uq_period || (period == uq_period && count <= uq_count))
        return;
    uq_period = period;
    uq_count = count;
    int64_t lead = period - (int64_t)now_utc() / 4;
    if (lead > uq_lead)
        uq_lead = lead;
}

// With t = 0 it takes the next fresh name and may wait. Any other t only formats that time and
// leaves the series alone; the seventh character is then just the current count. Both use the same
// static buffer.
const char *uniqname(uint32_t t)
{
    static char buf[8];
    if (!t) {
        for (;;) {
            int64_t now = (int64_t)now_utc() / 4;
            // The lead shrinks as the clock gains on a series that is not taken from.
            int64_t gap = uq_period - now;
            // The + 1 leaves room for one step when the period is full. With gap alone the test
            // further down could not succeed, and a series ahead of the clock would stall until
            // the clock caught up.
            if (gap <= 0)
                uq_lead = 0;
            else if (uq_lead > gap + 1)
                uq_lead = gap + 1;
            if (now > uq_period) {
                uq_period = now;
                uq_count = 0;
                break;
            }
            if (uq_count < 35) {
                uq_count++;
                break;
            }
            if (uq_period < now + uq_lead) {
                uq_period++;
                uq_count = 0;
                break;
            }
            // After the wait the loop starts over from the clock, as the series may have moved too
            // if another task took a name.
            wdelay(117);
        }
        t = (uint32_t)(uq_period * 4);
    }
    struct tm tm = ltime(t);
    buf[0] = digit36(tm.tm_year + 1900 - 1990);
    buf[1] = digit36(tm.tm_mon + 1);
    buf[2] = digit36(tm.tm_mday);
    buf[3] = digit36(tm.tm_hour);
    // Minutes and seconds share two digits: one for the pair of minutes, one for the 4-second step
    // within it. Minute 37, second 22 gives 18 and 15 + 5 = 20, written "IK".
    buf[4] = digit36(tm.tm_min / 2);
    buf[5] = digit36((tm.tm_min % 2 ? 15 : 0) + tm.tm_sec / 4);
    buf[6] = digit36(uq_count);
    buf[7] = 0;
    return buf;
}

// Reads a name back to its minute, but takes the count as the seconds: a name ending in "IK5"
// gives minute 37, second 5. Use name_period_time for the real 4-second step. Missing characters
// count as 0.
uint32_t f2time(const char *name)
{
    char n[9];
    size_t len = strnlen(name, 9);
    if (len > 8 || name[0] == ' ') {
        trace(3, 0, "f2time", "%.8s too long", name);
        len = len > 8 ? 8 : len;
    }
    memcpy(n, name, len);
    memset(n + len, 0, sizeof n - len);
    strupr_ascii(n);
    struct tm tm{};
    tm.tm_year = 90 + digit36_value(n[0]);
    tm.tm_mon = digit36_value(n[1]) - 1;
    tm.tm_mday = digit36_value(n[2]);
    tm.tm_hour = digit36_value(n[3]);
    tm.tm_min = 2 * digit36_value(n[4]) + digit36_value(n[5]) / 15;
    tm.tm_sec = digit36_value(n[6]);
    return mk_time(tm);
}

// Only the six time characters are compared, so names of the same period are not older. A since of
// 0 means no limit and makes nothing older. Case matters to memcmp, so the name must be in upper
// case.
bool name_older(const char *name, uint32_t since) { return since && memcmp(name, uniqname(since), 6) < 0; }

bool time_older(uint32_t t, uint32_t since)
{
    if (!t)
        return since != 0;   // uniqname(0) would take a fresh name
    char name[8];
    // The copy is needed because name_older calls uniqname again, which overwrites the static
    // buffer.
    memcpy(name, uniqname(t), sizeof name);
    return name_older(name, since);
}

// Sets the count to 0 so that f2time adds no seconds for it, then adds the step within the minute:
// 'K' is 20, 20 % 15 = 5, so 20 seconds. The name needs at least six characters.
uint32_t name_period_time(const char *name)
{
    char n[8];
    snprintf(n, sizeof n, "%.6s0", name);
    return f2time(n) + (uint32_t)(digit36_value(upcase(n[5])) % 15) * 4;
}

// --- routing line -----------------------------------------------------------------------------------
const char *rline_make(int full)
{
    static char line[100];
    int n = snprintf(line, sizeof line, "R:%sz @:%s", datestr(now_utc() - local_offset(), 5), cfg.boxaddress);
    if (full) {
        // The header text gets what the date and address leave of 61 characters. With those two
        // within 61, the version mark and a three-digit lifetime bring the line to 80 at most.
        int room = 61 - n;
        if (room < 0)
            room = 0;
        snprintf(boxheader_cut, sizeof boxheader_cut, "%.*s", room, cfg.boxheader);
        n += snprintf(line + n, sizeof line - n, " [%s] QVRL1.06", boxheader_cut);
        if (cursession && cursession->lifetime)
            snprintf(line + n, sizeof line - n, " LT:%03d", (int)cursession->lifetime);
    } else
        snprintf(line + n, sizeof line - n, " $:%.12s", cursession ? cursession->bid : "");
    return line;
}

// Takes the address after '@', or after '&' if there is no '@', with or without a colon:
// "R:240102/0304z @:DB0ABC.DEU" gives "DB0ABC.DEU". The result lies in a static buffer; null means
// no such line or no address.
const char *rline_bbs(const char *line)
{
    static char bbs[40];
    if (strncmp(line, "R:", 2) != 0)
        return nullptr;
    const char *p = strchr(line, '@');
    if (!p)
        p = strchr(line, '&');
    if (!p)
        return nullptr;
    p++;
    if (*p == ':')
        p++;
    char work[200];
    snprintf(work, sizeof work, "%s", p);
    get_word_q(work, bbs, 39);
    return bbs[0] ? bbs : nullptr;
}

// Reads "R:YYMMDD/HHMM" by position, so "R:240102/0304z " is 2 January 2024, 03:04. A blank must
// follow directly or after one more character. The length test comes first so that the fixed
// positions lie within the text; 0 means no valid time.
uint32_t rline_time(const char *line)
{
    size_t len = strnlen(line, 15);
    if (len < 14 || line[8] != '/' || (line[13] != ' ' && line[14] != ' '))
        return 0;
    int v[5] = {0};
    const char *p = line + 2;
    for (int i = 0; i < 5; i++, p += 2) {
        if (i == 3)
            p++;   // the '/'
        if (!is_digit(p[0]) || !is_digit(p[1]))
            return 0;
        v[i] = (p[0] - '0') * 10 + (p[1] - '0');
    }
    if (v[0] == 0 || v[1] < 1 || v[1] > 12 || v[2] == 0 || v[3] > 23 || v[4] > 59)
        return 0;
    struct tm tm{};
    // Two-digit years below 70 belong to the 2000s, and tm_year counts from 1900.
    tm.tm_year = v[0] < 70 ? v[0] + 100 : v[0];
    tm.tm_mon = v[1] - 1;
    tm.tm_mday = v[2];
    tm.tm_hour = v[3];
    tm.tm_min = v[4];
    return mk_time(tm);
}

// --- 7PLUS ------------------------------------------------------------------------------------------
namespace {
// The 7PLUS code: 0x21..0xFC without 0x2A, 0x7F, 0x91 and 0x93 are the values 0..215.
int code7plus(unsigned char c)
{
    if (c < 0x21 || c > 0xFC || c == 0x2A || c == 0x7F || c == 0x91 || c == 0x93)
        return 255;
    // Each excluded code below c closes one gap, so the values run without holes: ')' is 8, '+' is
    // 9, and 0xFC is 219 - 4 = 215.
    int v = c - 0x21;
    v -= c > 0x2A;
    v -= c > 0x7F;
    v -= c > 0x91;
    v -= c > 0x93;
    return v;
}
} // namespace

// Returns 2 for a line with the marker bytes B0 B1 B2 at positions 62 to 64, 1 when the checksum
// fits, and 0 otherwise. The marker is tested first, as such a line may be too short to hold a
// checksum.
int check7plus(const char *line)
{
    size_t len = strnlen(line, 72);
    if (len < 64 || len > 71)
        return 0;
    const unsigned char *u = (const unsigned char *)line;
    if (len >= 65 && u[62] == 0xB0 && u[63] == 0xB1 && u[64] == 0xB2)
        return 2;
    if (len < 67)
        return 0;
    crc16a c;
    c.addblock(line, 64);
    uint32_t want = c.crc & 0x3FFF;
    // Three base-216 digits, lowest first, follow the 64 bytes covered by the CRC. Only the low 14
    // bits of both sides are compared; the higher part of the number is ignored.
    uint32_t got = ((uint32_t)code7plus(u[66]) * 46656 + (uint32_t)code7plus(u[65]) * 216 + code7plus(u[64])) & 0x3FFF;
    return got == want ? 1 : 0;
}
