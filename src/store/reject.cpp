// Reject and hold rules of reject.qvl and the reject log trace/rejlog.qvl.
#include "store/reject.h"

#include <cstdio>
#include <cstring>

#include "base/utils.h"
#include "kernel/sema.h"
#include "kernel/session.h"
#include "kernel/task.h"
#include "kernel/taskmem.h"
#include "kernel/trace.h"

namespace {

constexpr int REJLINE = 80;     // a line of reject.qvl: at most 79 characters
constexpr int PATTERN = 80;     // a pattern: at most 80 characters

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Keeps a criterion word's pattern; an empty pattern counts as absent.
void set_pattern(rejrule *rule, char (&field)[PATTERN + 1], uint8_t bit, const char *pattern)
{
    if (!*pattern)
        return;
    setfield(field, pattern);
    rule->present |= bit;
}

// Whether a rule of this action is meant for the session at hand.
bool action_applies(char action, const session_t *s)
{
    bool local = !s->fwdby[0] || s->fwdmode == 2;   // entered here or user S&F
    switch (action) {
    case 'R':
    case 'H':
        return true;
    case 'G':
        return (s->fwdmode == 0 || s->fwdmode == 2) && !s->pwok;
    case 'F':
        return s->fwdmode != 0 && !s->pwok;
    case 'L':
        return local;
    case 'P':
        return local && (!s->pwok || !strcmp(s->uplink, "Import"));
    }
    return false;
}

// One criterion: the pattern (negated by a leading '!'; with `lists`, "(a,b"
// is a list of which any may match) against the value followed by LF.
bool criterion_holds(regex *rx, const char *pattern, const char *value, bool lists)
{
    char text[REJLINE + 1];
    snprintf(text, sizeof text, "%.79s\n", value);
    bool negated = *pattern == '!';
    if (negated)
        pattern++;
    bool match = false;
    if (lists && *pattern == '(') {
        char items[PATTERN + 1];
        setfield(items, pattern + 1);
        uint8_t offsets[MAXWORDS + 1];
        int n = split_words(items, offsets);
        for (int i = 0; i < n && !match; i++)
            match = regex_match(rx, items + offsets[i], text) == 1;
    } else {
        match = regex_match(rx, pattern, text) == 1;
    }
    return match != negated;
}

bool rule_holds(regex *rx, const rejrule &r, const session_t *s)
{
    if ((r.present & REJ_FROM) && !criterion_holds(rx, r.from, s->from, true))
        return false;
    if ((r.present & REJ_TO) && !criterion_holds(rx, r.to, s->to, true))
        return false;
    if ((r.present & REJ_BID) && !criterion_holds(rx, r.bid, s->bid, true))
        return false;
    if (r.present & REJ_AT) {
        char box[sizeof s->at];
        setfield(box, s->at);
        strrepl1(box, '.', 0);
        if (!criterion_holds(rx, r.at, box, false))
            return false;
    }
    if ((r.present & REJ_TYPE) && s->type != r.type)
        return false;
    return true;
}

// The next line of at most 79 characters; the rest of a longer line is
// dropped, so that it can never be read as a rule of its own.
bool read_rule_line(FILE *f, char *line)
{
    if (!fgets(line, REJLINE, f))
        return false;
    if (!strchr(line, '\n')) {
        int c;
        while ((c = getc(f)) != EOF && c != '\n') {
        }
    }
    return true;
}

} // namespace

int parse_rej(rejrule *rule, char *line)
{
    memset(rule, 0, sizeof *rule);
    line[strcspn(line, ";\n\r\x1a")] = 0;
    if (strlen(line) <= 2)
        return 0;
    char action = upcase(line[0]);
    if (!strchr("RGFHLP", action)) {
        trace(1, 0, "searchreject", "invalid rej-action: %s", line);
        return 0;
    }
    rule->action = action;
    char *p = line + 1;
    for (;;) {
        while (is_blank(*p))
            p++;
        if (!*p)
            break;
        char kind = *p++;
        char pattern[PATTERN + 1];
        int n = 0;
        for (; *p && !is_blank(*p); p++)
            if (n < PATTERN)
                pattern[n++] = *p;
        pattern[n] = 0;
        switch (kind) {
        case '<': set_pattern(rule, rule->from, REJ_FROM, pattern); break;
        case '>': set_pattern(rule, rule->to, REJ_TO, pattern); break;
        case '$': set_pattern(rule, rule->bid, REJ_BID, pattern); break;
        case '@': set_pattern(rule, rule->at, REJ_AT, pattern); break;
        case '.':
            if (pattern[0]) {
                rule->type = pattern[0];
                rule->present |= REJ_TYPE;
            }
            break;
        default: break;   // unknown criteria are passed over
        }
    }
    return rule->present;
}

char searchreject()
{
    settaskfn("searchreject");
    session_t *s = cursession;
    if (!s)
        return 0;
    FILE *f = s_fopen("reject.qvl", "srt");
    if (!f)
        return 0;
    regex *rx = regex_init(nullptr);
    char line[REJLINE];
    rejrule rule;
    char result = 0;
    while (!result && rx && read_rule_line(f, line)) {
        if (!parse_rej(&rule, line) || !action_applies(rule.action, s))
            continue;
        waitevent(EV_TURN);
        if (rule_holds(rx, rule, s))
            result = rule.action;
    }
    s_fclose(f);
    if (rx)
        t_free(rx);
    return result;
}

void rejlog(const char *reason)
{
    session_t *s = cursession;
    if (!s)
        return;
    char line[160];
    snprintf(line, sizeof line, "%c %-6s>%-8s@%.22s~%-6s$%-12s %s", s->type ? s->type : '?', s->from, s->to, s->at,
             s->fwdby, s->bid, reason ? reason : "-");
    tracefile("rejlog.qvl", line);
}
