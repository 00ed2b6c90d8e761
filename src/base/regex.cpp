// The pattern matcher: compiling a pattern into a byte program, testing it
// against a text, and the GREP searches through files.
#include "base/regex.h"

#include <cstring>

#include "base/texts.h"
#include "kernel/sema.h"
#include "kernel/task.h"
#include "kernel/taskmem.h"
#include "link/termio.h"

namespace {

constexpr int TEXTMAX = 4096; // longer texts are tested on their first TEXTMAX characters

uint8_t upcase(uint8_t c) { return c >= 'a' && c <= 'z' ? (uint8_t)(c - 'a' + 'A') : c; }

// Length of the item at pc (an operation with its operands).
int itemlen(const uint8_t *prog, int pc)
{
    switch (prog[pc]) {
    case RX_CHAR:
        return 2;
    case RX_SET:
    case RX_NSET:
        return 1 + prog[pc + 1];
    case RX_STAR:
    case RX_PLUS:
        return 1 + itemlen(prog, pc + 1) + 1;
    default:
        return 1;
    }
}

// Builds a program into a fixed area; every write is checked against its end,
// one byte always stays free for the closing RX_END.
struct emitter {
    uint8_t *prog;
    int n = 0;
    bool full = false;
    bool put(uint8_t b)
    {
        if (n >= RX_PROGLEN - 1) {
            full = true;
            return false;
        }
        prog[n++] = b;
        return true;
    }
};

// Compiles a set from just after '[' up to its ']'; p moves past it. False when
// the pattern ends inside the set.
bool compile_set(emitter &e, const char *&p, const char *end)
{
    bool neg = p < end && *p == '^';
    if (neg)
        p++;
    e.put(neg ? RX_NSET : RX_SET);
    int lenpos = e.n;
    e.put(0);
    bool member_before = false;
    for (;;) {
        if (p >= end)
            return false;
        if (*p == ']') {
            p++;
            break;
        }
        if (*p == '-' && member_before && p + 1 < end && p[1] != ']') {
            // a range: the member just stored becomes its lower end
            p++;
            if (*p == '\\' && p + 1 < end)
                p++;
            uint8_t hi = (uint8_t)*p++;
            if (!e.full) {
                uint8_t lo = e.prog[--e.n];
                e.put(RX_RANGE);
                e.put(lo);
                e.put(hi);
            }
            member_before = false;
            continue;
        }
        if (*p == '\\' && p + 1 < end)
            p++;
        uint8_t c = (uint8_t)*p++;
        // a member that equals the range code is stored as a range of itself
        if (c == RX_RANGE) {
            e.put(RX_RANGE);
            e.put(c);
        }
        e.put(c);
        member_before = c != RX_RANGE;
    }
    if (!e.full)
        e.prog[lenpos] = (uint8_t)(e.n - lenpos);
    return true;
}

// Upper-cases the characters of the item at pc, leaving codes and lengths alone.
void upcase_item(uint8_t *prog, int pc)
{
    switch (prog[pc]) {
    case RX_CHAR:
        prog[pc + 1] = upcase(prog[pc + 1]);
        break;
    case RX_SET:
    case RX_NSET:
        for (int i = pc + 2, end = pc + 1 + prog[pc + 1]; i < end; i++) {
            if (prog[i] == RX_RANGE) {
                prog[i + 1] = upcase(prog[i + 1]);
                prog[i + 2] = upcase(prog[i + 2]);
                i += 2;
            } else
                prog[i] = upcase(prog[i]);
        }
        break;
    case RX_STAR:
    case RX_PLUS:
        upcase_item(prog, pc + 1);
        break;
    default:
        break;
    }
}

// --- matching ---------------------------------------------------------------------
// The text under test, shared by all tasks: a test never waits.
uint8_t text_buf[TEXTMAX + 1];
int text_len;
// Positions from which the rest of a program after a repetition (keyed by the
// repetition's pc) is known not to match: each is tried once per test, which
// keeps matching linear in the text for each repetition.
uint8_t failed[RX_PROGLEN][(TEXTMAX + 1 + 7) / 8];

bool in_set(const uint8_t *prog, int pc, uint8_t c)
{
    int end = pc + 1 + prog[pc + 1];
    for (int i = pc + 2; i < end; i++) {
        if (prog[i] == RX_RANGE) {
            if (c >= prog[i + 1] && c <= prog[i + 2])
                return true;
            i += 2;
        } else if (prog[i] == c)
            return true;
    }
    return false;
}

// Whether the single-character item at pc matches the character at pos.
bool one(const uint8_t *prog, int pc, int pos)
{
    if (pos >= text_len)
        return false;
    uint8_t c = text_buf[pos];
    switch (prog[pc]) {
    case RX_CHAR:
        return c == prog[pc + 1];
    case RX_ANY:
        return c != '\n';
    case RX_SET:
        return in_set(prog, pc, c);
    case RX_NSET:
        return !in_set(prog, pc, c);
    default:
        return false;
    }
}

// Whether the program from pc matches the text from pos. Recursion happens only
// at repetitions, so its depth is bounded by the program's size.
bool run(const uint8_t *prog, int pc, int pos)
{
    for (;;) {
        uint8_t op = prog[pc];
        switch (op) {
        case RX_END:
            return true;
        case RX_BOL:
            if (pos != 0)
                return false;
            pc++;
            break;
        case RX_EOL:
            if (pos >= text_len || text_buf[pos] != '\n')
                return false;
            pc++;
            break;
        case RX_STAR:
        case RX_PLUS: {
            // Only whether a match exists counts, so the repetitions may be
            // tried from the fewest up. The rest is tried once per position:
            // a position is marked when the rest failed there, and a true
            // result ends the whole test, so the marks are never wrong.
            int item = pc + 1;
            int rest = item + itemlen(prog, item) + 1;
            if (op == RX_PLUS) {
                if (!one(prog, item, pos))
                    return false;
                pos++;
            }
            for (;; pos++) {
                if (failed[pc][pos >> 3] & (1 << (pos & 7)))
                    return false;
                if (run(prog, rest, pos))
                    return true;
                failed[pc][pos >> 3] |= (uint8_t)(1 << (pos & 7));
                if (!one(prog, item, pos))
                    return false;
            }
        }
        default:
            if (!one(prog, pc, pos))
                return false;
            pc += itemlen(prog, pc);
            pos++;
            break;
        }
    }
}

} // namespace

regex *regex_init(regex *r)
{
    if (!r)
        r = (regex *)t_malloc(sizeof(regex), "regex");
    if (r) {
        memset(r, 0, sizeof *r);
        r->mode = RX_PLAIN;
        r->casemode = RX_CASE;
        r->flags = rx_opt('I');
    }
    return r;
}

int regex_compile(regex *r, const char *pattern)
{
    r->mode = RX_PLAIN;
    r->casemode = RX_CASE;
    r->program[0] = 0;
    if (!pattern)
        pattern = "";
    if (strstr(pattern, "**") || strstr(pattern, "*+"))
        return 0;
    const char *p = pattern;
    const char *end;
    if (*p == '"') {
        p++;
        end = strchr(p, '"');
        if (!end)
            end = p + strlen(p);
    } else
        end = p + strlen(p);
    const char *start = p;

    uint8_t prog[RX_PROGLEN];
    emitter e{prog};
    int item = -1;        // where the item just compiled starts; -1 none
    bool repeatable = false; // an item that '*' or '+' may follow
    bool special = memchr(start, '\\', (size_t)(end - start)) != nullptr;
    // the walk goes on when the program area is full: the pattern may still
    // be bad, or turn out to be a plain search
    while (p < end) {
        char c = *p++;
        int here = e.n;
        switch (c) {
        case '^':
            e.put(RX_BOL);
            special = true;
            repeatable = false;
            continue;
        case '$':
            e.put(RX_EOL);
            special = true;
            repeatable = false;
            continue;
        case '.':
            e.put(RX_ANY);
            special = true;
            break;
        case '[':
            if (!compile_set(e, p, end))
                return 0;
            special = true;
            break;
        case '*':
        case '+':
            // a repetition needs a one-character item right before it, and
            // is never repeated itself
            if (!repeatable)
                return 0;
            repeatable = false;
            if (e.n + 2 > RX_PROGLEN - 1) {
                e.full = true;
                continue;
            }
            if (e.full)
                continue;
            memmove(prog + item + 1, prog + item, (size_t)(e.n - item));
            prog[item] = c == '*' ? RX_STAR : RX_PLUS;
            e.n++;
            prog[e.n++] = RX_END;
            special = true;
            repeatable = false;
            continue;
        case '\\':
            if (p < end)
                c = *p++;
            [[fallthrough]];
        default:
            e.put(RX_CHAR);
            e.put((uint8_t)c);
            break;
        }
        item = here;
        repeatable = true;
    }
    prog[e.n++] = RX_END;

    if (special && !(r->flags & rx_opt('Q'))) {
        if (e.full)
            return 0; // the program would not fit: refused as too complex
        r->mode = RX_PROG;
        memcpy(r->program, prog, (size_t)e.n);
    } else {
        size_t len = (size_t)(end - start);
        if (len >= RX_PROGLEN)
            return 0;
        memcpy(r->program, start, len);
        r->program[len] = 0;
    }
    if (r->flags & rx_opt('I')) {
        r->casemode = RX_NOCASE;
        if (r->mode == RX_PROG)
            for (int pc = 0; r->program[pc] != RX_END; pc += itemlen(r->program, pc))
                upcase_item(r->program, pc);
        else
            for (uint8_t *q = r->program; *q; q++)
                *q = upcase(*q);
    }
    if (r->flags & rx_opt('R')) {
        putf("RegEx: \"");
        int n = r->mode == RX_PROG ? e.n : (int)strlen((const char *)r->program);
        for (int i = 0; i < n; i++) {
            uint8_t b = r->program[i];
            if (b <= ' ')
                putf("(%d)", b);
            else
                putf("%c", b);
        }
        putf("\"\n");
    }
    return 1;
}

int regex_test(regex *r, const char *text)
{
    int n = 0;
    bool up = r->casemode == RX_NOCASE;
    for (; n < TEXTMAX && text[n]; n++)
        text_buf[n] = up ? upcase((uint8_t)text[n]) : (uint8_t)text[n];
    text_buf[n] = 0;
    text_len = n;
    if (r->mode != RX_PROG)
        return strstr((const char *)text_buf, (const char *)r->program) != nullptr;
    size_t row = (size_t)(n + 1 + 7) / 8;
    for (int pc = 0; r->program[pc] != RX_END; pc += itemlen(r->program, pc))
        if (r->program[pc] == RX_STAR || r->program[pc] == RX_PLUS)
            memset(failed[pc], 0, row);
    for (int pos = 0; pos < n; pos++)
        if (run(r->program, 0, pos))
            return 1;
    return 0;
}

int regex_match(regex *r, const char *pattern, const char *text)
{
    return regex_compile(r, pattern) ? regex_test(r, text) : 0;
}

int grep_file(regex *r, FILE *f)
{
    char line[258];
    int number = 0, selected = 0;
    bool invert = r->flags & rx_opt('V');
    while (fgets(line, sizeof line, f)) {
        number++;
        if ((regex_test(r, line) == 1) != invert) {
            selected++;
            if (!(r->flags & rx_opt('C'))) {
                if (r->flags & rx_opt('N'))
                    putf("%d:", number);
                putf("%s", line);
            }
        }
        if (number % 50 == 0) {
            waitevent(EV_TURN);
            if (stopcheck())
                break;
        }
    }
    if ((r->flags & rx_opt('C')) && !(r->flags & rx_opt('X')))
        putf("%d matching lines\n", selected);
    return selected;
}

int grep(const char *path, const char *pattern, uint32_t flags)
{
    if (!path || !*path)
        return 0;
    regex r;
    regex_init(&r);
    r.flags = flags;
    if (!regex_compile(&r, pattern)) {
        putf("bad regular expression.\n");
        return 0;
    }
    FILE *f = s_fopen(path, "lrt");
    if (!f) {
        put_ms<172>(path);
        return 0;
    }
    setvbuf(f, nullptr, _IOFBF, 4096);
    int n = grep_file(&r, f);
    s_fclose(f);
    return n;
}
