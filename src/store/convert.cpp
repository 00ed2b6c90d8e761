// Board-name conversion: the rule table of convert.qvl, the matching of a new
// message's board against it, and the area conversion of convat.qvl.
//
// The table is one block of task memory under a tag beginning with '*', so no
// task's end frees it; it is trimmed to the rules read, and freed when there
// are none. Rules keep the file's order and the first that applies decides.
#include "store/convert.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "base/fileutil.h"
#include "base/regex.h"
#include "base/utils.h"
#include "kernel/sema.h"
#include "kernel/session.h"
#include "kernel/task.h"
#include "kernel/taskmem.h"
#include "kernel/trace.h"
#include "link/termio.h"
#include "store/listfile.h"
#include "store/tree.h"

namespace {
cvtentry *cvttab;
uint16_t cvtnum;

constexpr int CVTLINE = 79;

// Reads one text line of at most CVTLINE characters (buf: CVTLINE + 1 bytes);
// the rest of a longer line is dropped. False at the end of the file.
bool read_cvtline(FILE *f, char *buf)
{
    int c, n = 0;
    while ((c = getc(f)) != EOF && c != '\n')
        if (n < CVTLINE)
            buf[n++] = (char)c;
    buf[n] = 0;
    return c != EOF || n > 0;
}

// Drops everything from the first ';' and the blanks before it.
void cut_comment(char *line)
{
    if (char *semi = strchr(line, ';'))
        *semi = 0;
    size_t n = strlen(line);
    while (n && (unsigned char)line[n - 1] <= ' ')
        line[--n] = 0;
}

void cvtfree()
{
    if (cvttab)
        t_free(cvttab);
    cvttab = nullptr;
    cvtnum = 0;
}

// One line of convert.qvl into a rule; false when it is none.
bool parse_rule(char *line, cvtentry *r)
{
    if (line[0] == ';')
        return false;
    cut_comment(line);
    if (!line[0])
        return false;
    strupr_ascii(line);
    char lt[4];
    char *p = get_word_q(line, r->oldname, 8);
    p = get_word_q(p, r->newname, 8);
    if (!r->newname[0])
        return false;
    p = get_word_q(p, lt, 3);
    r->lifetime = lt[0] ? (int16_t)atoi(lt) : (int16_t)-1;
    snprintf(r->cond, sizeof r->cond, "%s", p);
    return true;
}

bool old_matches(const char *old, const char *name)
{
    if (!strcmp(old, name) || old[0] == '*')
        return true;
    const char *star = strlen(old) > 2 ? strchr(old + 2, '*') : nullptr;
    return star && !strncmp(name, old, (size_t)(star - old));
}

// '~' condition: the subject is the word, or holds it between blanks or at an end.
bool has_word(const char *subject, const char *word)
{
    size_t sl = strlen(subject), wl = strlen(word);
    if (!wl || wl > sl)
        return false;
    if (sl == wl)
        return !strcmp(subject, word);
    if (!strncmp(subject, word, wl) && subject[wl] == ' ')
        return true;
    if (subject[sl - wl - 1] == ' ' && !strcmp(subject + sl - wl, word))
        return true;
    for (const char *p = strchr(subject, ' '); p; p = strchr(p + 1, ' '))
        if (!strncmp(p + 1, word, wl) && p[1 + wl] == ' ')
            return true;
    return false;
}

int cvt_match(const char *text, const char *pattern)
{
    regex r;
    regex_init(&r);
    return regex_match(&r, pattern, text);
}

bool user_entered(const session_t *s) { return s->fwdmode == 0 || s->fwdmode == 2; }

bool token_holds(const char *tok, const session_t *s, const char *at6, const char *subject)
{
    switch (tok[0]) {
    case '$':
        return s->fwdmode != 0;
    case '%':
        return user_entered(s);
    case '&':
        return user_entered(s) && !s->user.pw[0] && s->user.sfpwtype != 100;
    case '<':
        return cvt_match(s->from, tok + 1) != 0;
    case '@':
        return cvt_match(at6, tok + 1) != 0;
    case '~':
        return has_word(subject, tok + 1);
    default:
        return cvt_match(subject, tok) != 0;
    }
}

bool conditions_hold(const cvtentry &r, const session_t *s, const char *at6, const char *subject)
{
    char cond[sizeof r.cond];
    memcpy(cond, r.cond, sizeof cond);
    cond[sizeof cond - 1] = 0;
    char *state = nullptr;
    for (char *tok = strtok_r(cond, " ,", &state); tok; tok = strtok_r(nullptr, " ,", &state))
        if (!token_holds(tok, s, at6, subject))
            return false;
    return true;
}

// A name cut to 6 characters by another system finds its full board; a name
// that the board lookup finds, a call's mailbox among them, stays.
void complete_six(char *board)
{
    if (strlen(board) != 6 || board_exists(board))
        return;
    for (int i = 0; const char *b = board_lastname(i); i++)
        if (strlen(b) > 6 && !strncasecmp(b, board, 6)) {
            snprintf(board, 9, "%s", b);
            strupr_ascii(board);
            return;
        }
}
} // namespace

void cvtload()
{
    settaskfn("cvtload");
    cvtfree();
    FILE *f = s_fopen("convert.qvl", "srt");
    if (!f)
        return;
    cvttab = (cvtentry *)t_malloc(CVTMAX * sizeof(cvtentry), "*cvt");
    if (!cvttab) {
        s_fclose(f);
        trace(2, 0, "cvtload", "no memory");
        return;
    }
    memset(cvttab, 0, CVTMAX * sizeof(cvtentry));
    char line[CVTLINE + 1];
    while (cvtnum < CVTMAX && read_cvtline(f, line))
        if (parse_rule(line, &cvttab[cvtnum]))
            cvtnum++;
    s_fclose(f);
    if (!cvtnum)
        cvtfree();
    else if (void *p = t_realloc(cvttab, (uint16_t)(cvtnum * sizeof(cvtentry))))
        cvttab = (cvtentry *)p;
    trace(0, 0, "cvtload", "%d convert", cvtnum);
    if (cursession && cursession->call[0])
        putf("%d convert.\n", cvtnum);
}

int cvtcount() { return cvtnum; }

void convert(char *board, int16_t *lifetime)
{
    settaskfn("convert");
    session_t *s = cursession;
    if (!s)
        return;
    strupr_ascii(board);
    char at6[7];
    snprintf(at6, sizeof at6, "%.6s", s->at);
    if (char *dot = strchr(at6, '.'))
        *dot = 0;
    complete_six(board);
    char subject[sizeof s->subject];
    snprintf(subject, sizeof subject, "%s", s->subject);
    strupr_ascii(subject);
    for (int i = 0; i < cvtnum; i++) {
        const cvtentry &r = cvttab[i];
        if (!old_matches(r.oldname, board))
            continue;
        if (r.lifetime == -1) {
            if (r.newname[0] != '*')
                snprintf(board, 9, "%s", r.newname);
            return;
        }
        if (s->type != 'B' || !conditions_hold(r, s, at6, subject))
            continue;
        if (r.newname[0] != '*') {
            snprintf(board, 9, "%s", r.newname);
            *lifetime = r.lifetime;
        } else if (r.oldname[0] != '*')
            *lifetime = r.lifetime;
        return;
    }
}

void convat(char *area)
{
    settaskfn("convat");
    FILE *f = s_fopen("convat.qvl", "srt");
    if (!f)
        return;
    char line[CVTLINE + 1];
    while (read_cvtline(f, line)) {
        cut_comment(line);
        char *p = line + blankcount(line);
        if (strlen(p) < 2)
            continue;
        char from[40], to[40];
        char *rest = get_word(p, from, 39);
        if ((unsigned char)p[strlen(from)] > ' ')
            continue;   // a first word longer than an area can be
        if (strlen(rest) >= 40 || strcasecmp(from, area))
            continue;
        get_word(rest, to, 39);
        if (!to[0])
            continue;
        strupr_ascii(to);
        if (cursession && cursession->fwdmode == 0)
            putf("Converting: %s -> %s\n", area, to);
        snprintf(area, 40, "%s", to);
    }
    s_fclose(f);
}
