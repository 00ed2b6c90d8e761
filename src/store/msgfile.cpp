// The message file: the header parser of stored header lines and send
// commands, the writer of the head of a new message, and the in-place patches
// of header line 1 and of the message's line in its board's list.qvl.
//
// The patches never translate and rewrite a line: they read the raw bytes of
// the line, change the characters of one group and write the same number of
// bytes back to the same place, so every other byte, CR LF included, stays.
#include "store/msgfile.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "base/config.h"
#include "base/fileutil.h"
#include "base/utils.h"
#include "kernel/sema.h"
#include "kernel/session.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "store/listfile.h"
#include "users/user.h"

namespace {

// The placeholder of the size group until the text is complete (all numbers 0).
constexpr char SIZE_PLACEHOLDER[] = "%!!!!! =!!! ";
// Line 1 is read up to this many bytes (the longest line has 120).
constexpr int LINE1_MAX = 299;

// The list.qvl line of a message, as `listentry` lays it out: 128 bytes, '|'
// at byte 60 in the current form, then the 16 flag characters from byte 61.
constexpr int LIST_BAR = 60;
constexpr int LIST_FLAGS = 61;

char *skip_blanks(char *p)
{
    while (*p == ' ')
        p++;
    return p;
}

// Advances over at most n characters, never past the end of the text.
char *skip_n(char *p, int n)
{
    while (n-- > 0 && *p)
        p++;
    return p;
}

// The next word after blanks: at most max bytes kept (buf has max + 1), the
// rest of an over-long word skipped, so it cannot turn into the subject.
char *next_word(char *p, char *buf, int max)
{
    p = skip_blanks(p);
    int n = 0;
    while ((unsigned char)*p > ' ') {
        if (n < max)
            buf[n++] = *p;
        p++;
    }
    buf[n] = 0;
    return skip_blanks(p);
}

char *next_upper(char *p, char *buf, int max)
{
    p = next_word(p, buf, max);
    strupr_ascii(buf);
    return p;
}

int lifetime_value(int v) { return v < 0 || v > 999 ? 0 : v; }

// '#': the requested lifetime, and in a stored header also the effective one.
char *parse_lifetimes(session_t *s, char *p, int kind)
{
    char word[6];
    p = next_word(p, word, 5);
    s->lifetime = (int16_t)lifetime_value(atoi(word));
    if (kind == 0) {
        if (*p == '%') {
            s->efflt = s->lifetime;
        } else {
            p = next_word(p, word, 3);
            s->efflt = (int16_t)atoi(word);
        }
    }
    return p;
}

// '@': "@" with blanks at the second and third place after it is no address
// (the blank padding of a stored header); else the next word, without its
// SSID unless it names this box.
char *parse_at(session_t *s, char *p)
{
    if (p[1] && p[2] == ' ' && p[3] == ' ') {
        s->at[0] = 0;
        return p + 1;
    }
    char word[40];
    p = next_upper(p + 1, word, 39);
    if (!cfg.boxcall[0] || !strstr(word, cfg.boxcall))
        strrepl1(word, '-', 0);
    setfield(s->at, word);
    return p;
}

// '|': the six flags Type..Erase from a stored header or a user's command. A
// character at or below blank (or the end of the text) is no flag: Type keeps
// its value, the others become '!'.
char *parse_flags(session_t *s, char *p, int kind)
{
    if (s->fwdmode == 0 || kind == 0) {
        char *flags[6] = {&s->type, &s->hold, &s->prop, &s->rep, &s->cont, &s->erase};
        const char *f = p + 1;
        for (int i = 0; i < 6; i++) {
            char c = *f;
            if (c)
                f++;
            if ((unsigned char)c > ' ')
                *flags[i] = c;
            else if (i > 0)
                *flags[i] = '!';
        }
    }
    return skip_n(p, 17);
}

// A flag character as written: never a blank or a control character.
char flag_char(char c, char none) { return (unsigned char)c > ' ' ? c : none; }

// The five characters after '%' (lines, packed bytes) and the three after '='
// (binary start), in the 7-bit code; numbers too big for their places are
// kept at the largest value these hold.
void size_chars(const session_t *s, char *sizes, char *bin)
{
    memcpy(sizes, dezasc_cap(s->lines, 2), 2);
    memcpy(sizes + 2, dezasc_cap(size_pack(s->bytes), 3), 3);
    memcpy(bin, dezasc_cap(s->binstart, 3), 3);
}

// --- the head block of a new message ----------------------------------------------

bool is_channel(const session_t *s, const char *name) { return !strcmp(s->uplink, name); }

// The one X-Info line about how the sender proved who he is, or null.
const char *xinfo_line(const session_t *s, const user_t &u)
{
    if (is_channel(s, "Import"))
        return "X-Info: This message was generated automatically\n";
    if (s->fwdmode == 0 && !s->pwok && !s->sysop && !is_channel(s, "Mailsv"))
        return "X-Info: No login password\n";
    if (s->fwdmode == 2 && !u.pw[0] && u.sfpwtype != 100)
        return "X-Info: No upload password\n";
    if (s->fwdmode == 0 && (s->pwok || s->sysop))
        return "X-Info: Sent with login password\n";
    if (s->fwdmode == 2 && u.pw[0] && u.sfpwtype == 100)
        return "X-Info: Sent with upload password\n";
    return nullptr;
}

// "From:"/"To:" (or the S&F line), a Reply-To for a user with another home
// box, and the X-Info lines of a message entered here.
void write_origin(FILE *f, const session_t *s)
{
    // The logged-in user's record as it is now; without one, the session's copy.
    user_t u = s->user;
    if (s->call[0]) {
        char call[sizeof s->call];
        setfield(call, s->call);
        user_t fresh;
        if (loaduser(call, &fresh, 0))
            u = fresh;
    }
    if (s->fwdmode == 2) {
        fprintf(f, "X-Info: User S&F received from %s at %s\n", s->call, cfg.boxaddress);
    } else {
        fprintf(f, "From: %s @ %s", s->from, cfg.boxaddress);
        if (u.name[0])
            fprintf(f, " (%.14s)", u.name);
        fprintf(f, cfg.smoothheader ? " To: %s" : "\nTo:   %s", s->to);
        if (s->at[0])
            fprintf(f, " @ %s", s->at);
        fputc('\n', f);
        if (!cfg.smoothheader && u.mybbsok) {
            char home[sizeof u.mybbs];
            setfield(home, u.mybbs);
            strrepl1(home, '-', 0);
            expand_hadr(home, 3);
            if (home[0] && strcmp(home, cfg.boxaddress) && strcmp(s->from, cfg.boxcall))
                fprintf(f, "Reply-To: %s @ %s\n", s->from, home);
        }
    }
    if (const char *x = xinfo_line(s, u))
        fputs(x, f);
    if (is_channel(s, "Mailsv"))
        fputs("X-Info: Mail generated by mail server\n", f);
}

void write_headblock(FILE *f, const session_t *s)
{
    if (s->fwdby[0]) {
        // From another box: only our own R: line; its text follows as received.
        if (s->type != 'A')
            fprintf(f, "%s\n", rline_make(0));
        return;
    }
    fprintf(f, "%s\n", rline_make(1));
    bool wp_update = s->type == 'P' && is_channel(s, "Import") && !strcmp(s->subject, "WP Update");
    if (!wp_update)
        write_origin(f, s);
    fputc('\n', f);
}

// --- in-place patches of line 1 ------------------------------------------------------

// Line 1 of a message file opened for update: its raw bytes up to the line end.
struct line1 {
    int fd = -1;
    char text[LINE1_MAX + 1];
    int len = 0;
};

// Opens the message file for update and reads line 1. A file that will not
// open ends the task (level 3); false when it could not end it.
bool line1_open(line1 &l, const char *who)
{
    session_t *s = cursession;
    if (!s->mailpath[0])
        trace(1, 0, who, "no mailpath %s %s %s", s->from, s->to, s->bid);
    // Opened for update, never created: a missing message stays missing.
    l.fd = -1;
    if (access(s->mailpath, F_OK) == 0)
        l.fd = s_open(s->mailpath, "sr+b");
    else
        errno = ENOENT;
    if (l.fd < 0) {
        int e = errno;
        trace(3, 0, who, "fopen %s errno=%d %s", s->mailpath, e, strerror(e));
        return false;
    }
    ssize_t n = pread(l.fd, l.text, LINE1_MAX, 0);
    l.len = n > 0 ? (int)n : 0;
    l.text[l.len] = 0;
    l.len = (int)strcspn(l.text, "\r\n");
    l.text[l.len] = 0;
    return true;
}

// Writes line 1 back over itself (same length, the line end untouched) and closes.
void line1_close(line1 &l, bool changed)
{
    if (changed && l.len > 0 && pwrite(l.fd, l.text, (size_t)l.len, 0) != (ssize_t)l.len)
        trace(2, 0, "line1", "write %s errno=%d", cursession->mailpath, errno);
    s_close(l.fd);
    l.fd = -1;
}

// The place of c in the last " c" of line 1 when `width` characters after it
// still lie in the line; -1 otherwise. The groups patched here all follow the
// words a sender chooses, so the last one is always the group itself.
int group_at(const line1 &l, char c, int width)
{
    for (int i = l.len - 1; i > 0; i--)
        if (l.text[i] == c && l.text[i - 1] == ' ')
            return i + width < l.len ? i : -1;
    return -1;
}

void patch(line1 &l, int at, const char *bytes, int n)
{
    if (at >= 0)
        memcpy(l.text + at + 1, bytes, (size_t)n);
}

} // namespace

bool board_lock(const char *listpath, char *name, size_t size)
{
    name[0] = 0;
    const char *end = strrchr(listpath, '/');
    if (!end)
        return false;
    const char *b = end;
    while (b > listpath && b[-1] != '/')
        b--;
    snprintf(name, size, "%.*s", (int)(end - b), b);
    if (!name[0])
        return false;
    for (;;) {
        if (lock_set(name))
            return true;
        // lock_clr frees only a lock of the calling task: when the name is
        // free afterwards it was ours, and is taken back before any switch.
        lock_clr(name);
        if (!lock_test(name)) {
            lock_set(name);
            return false;
        }
        wdelay(270);
    }
}

namespace {

// The six flags into the message's list.qvl line (bytes 61..66), only in a
// line of the current form; an old-form line has its subject there.
void patch_listflags(const session_t *s, const char *flags)
{
    int fd = access(s->listpath, F_OK) == 0 ? s_open(s->listpath, "sr+b") : -1;
    if (fd < 0)
        return;
    char rec[IDXREC];
    int64_t at = seek_entry(fd, s->mailfile, rec);
    if (at >= 0 && rec[LIST_BAR] == '|')
        if (pwrite(fd, flags, 6, at + LIST_FLAGS) != 6)
            trace(2, 0, "writemailflags", "write %s errno=%d", s->listpath, errno);
    s_close(fd);
}

} // namespace

char mbsend_parse(char *text, int kind)
{
    settaskfn("mbsend_parse");
    session_t *s = cursession;
    if (!s || !text)
        return 0;
    if (kind != 2) {
        s->subject[0] = s->to[0] = s->from[0] = s->at[0] = s->bid[0] = s->fwdby[0] = 0;
        s->bytes = 0;
        s->lines = 0;
        s->lifetime = 0;
        s->binstart = 0;
    }
    if (kind != 1) {
        s->type = '?';
        s->hold = s->prop = s->rep = s->cont = s->erase = '!';
    }
    memset(s->flagpad, '!', sizeof s->flagpad);

    char word[9];
    char *p = get_word_q(text, word, 8);
    strupr_ascii(word);
    strrepl_all(word, '/', '_');
    strrepl_all(word, '\\', '_');
    setfield(s->to, word);
    setfield(s->toboard, word);
    s->usermail = call_ok(s->to) ? 1 : 0;

    char buf[13];
    while (*p) {
        switch (*p) {
        case ' ':
            p++;
            continue;
        case '#':
            if ((p[1] >= '0' && p[1] <= '9') || p[1] == ' ') {
                p = parse_lifetimes(s, p + 1, kind);
                continue;
            }
            break;
        case '$':
            p = next_upper(p + 1, buf, 12);
            setfield(s->bid, buf);
            continue;
        case '<':
            p = next_upper(p + 1, buf, 6);
            setfield(s->from, buf);
            continue;
        case '@':
            p = parse_at(s, p);
            continue;
        case '~':
            if (kind == 0) {
                p = next_upper(p + 1, buf, 6);
                setfield(s->fwdby, buf);
                continue;
            }
            break;
        case '%':
            if (kind == 0) {
                char *q = p + 1;
                s->lines = ascdez(q, 2);
                s->bytes = size_unpack(ascdez(skip_n(q, 2), 3));
                p = skip_n(p, 6);
                continue;
            }
            break;
        case '=':
            if (kind == 0) {
                s->binstart = ascdez(p + 1, 3);
                p = skip_n(p, 4);
                continue;
            }
            break;
        case '|':
            p = parse_flags(s, p, kind);
            continue;
        }
        // Anything else is the subject: the rest of the text.
        if (kind != 2)
            setfield(s->subject, p);
        break;
    }

    if (s->type == '?')
        s->type = mtype_of(s->to);
    if (kind == 1) {
        if (!s->from[0] && s->fwdmode == 0)
            setfield(s->from, s->call);
        if (!s->bid[0])
            setfield(s->bid, s->fwdmode == 0 || s->type == 'P' ? newbid() : "NOBID");
        if (s->fwdmode == 1 || s->fwdmode == 3)
            setfield(s->fwdby, s->call);
    }
    return s->to[0];
}

int parse_headerline()
{
    settaskfn("parse_headerline");
    session_t *s = cursession;
    if (!s)
        return 0;
    char path[sizeof s->mailpath];
    setfield(path, s->mailpath);
    for (char *c = path; *c; c++)
        if (*c >= 'A' && *c <= 'Z')
            *c = (char)(*c - 'A' + 'a');
    FILE *f = s_fopen(path, "srt");
    if (!f)
        return 0;
    char line[LINE1_MAX + 1], skipped[LINE1_MAX + 1];
    if (!fgets(line, sizeof line, f))
        line[0] = 0;
    for (int i = 0; i < 2; i++)
        if (!fgets(skipped, sizeof skipped, f))
            break;
    long past_head = ftell(f);
    uint32_t size = filesize(path);
    s_fclose(f);
    line[254] = 0;
    line[strcspn(line, "\r\n")] = 0;
    mbsend_parse(line, 0);
    if (s->userjob == 6)   // an FBB proposal: the size of everything after line 3
        s->bytes = past_head > 0 && size > (uint32_t)past_head ? size - (uint32_t)past_head : 0;
    return 1;
}

void writeheader(FILE *f, int final)
{
    settaskfn("writeheader");
    session_t *s = cursession;
    if (!s || !f)
        return;
    fprintf(f, "%.8s < %.6s ", s->to, s->from);
    if (s->fwdby[0])
        fprintf(f, "~%.6s ", s->fwdby);
    fprintf(f, "@%-39.39s ", s->at);
    if (s->bid[0])
        fprintf(f, "$%-12.12s ", s->bid);
    // Both lifetimes exactly three digits: the patch of this group has that width.
    fprintf(f, "#%3.3d %3.3d ", lifetime_value(s->lifetime), lifetime_value(s->efflt));
    if (final) {
        char sizes[5], bin[3];
        size_chars(s, sizes, bin);
        fprintf(f, "%%%.5s =%.3s ", sizes, bin);
    } else {
        fputs(SIZE_PLACEHOLDER, f);
    }
    fprintf(f, "|%c!!!!!!!!!!!!!!! \n", flag_char(s->type, '?'));

    size_t n = strnlen(s->fwdlist, FWDLINE_LEN);
    memset(s->fwdlist + n, '.', FWDLINE_LEN - n);
    s->fwdlist[FWDLINE_LEN] = 0;
    fprintf(f, "%s\n", s->fwdlist);
    char dots[READLINE_LEN + 1];
    memset(dots, '.', READLINE_LEN);
    dots[READLINE_LEN] = 0;
    fprintf(f, "%s\n", dots);
    fprintf(f, "%.80s\n", s->subject);
    if (!final)
        write_headblock(f, s);
}

void writelines()
{
    settaskfn("writelines");
    session_t *s = cursession;
    if (!s)
        return;
    line1 l;
    if (!line1_open(l, "writelines"))
        return;
    char sizes[5], bin[3];
    size_chars(s, sizes, bin);
    patch(l, group_at(l, '%', 5), sizes, 5);
    patch(l, group_at(l, '=', 3), bin, 3);
    int at = group_at(l, '#', 3);
    if (at >= 0 && l.text[at + 4] == ' ') {
        char lt[9];
        snprintf(lt, sizeof lt, "%3.3d %3.3d", lifetime_value(s->lifetime), lifetime_value(s->efflt));
        // An older line holds one lifetime only: then only that one is written.
        bool both = at + 8 < l.len && l.text[at + 8] == ' ';
        patch(l, at, lt, both ? 7 : 3);
    }
    line1_close(l, true);
}

void writemailflags()
{
    settaskfn("writemailflags");
    session_t *s = cursession;
    if (!s)
        return;
    const char flags[6] = {flag_char(s->type, '?'), flag_char(s->hold, '!'), flag_char(s->prop, '!'),
                           flag_char(s->rep, '!'),  flag_char(s->cont, '!'), flag_char(s->erase, '!')};
    char lockname[sizeof s->listpath];
    bool locked = board_lock(s->listpath, lockname, sizeof lockname);
    line1 l;
    if (line1_open(l, "writemailflags")) {
        int at = group_at(l, '|', 6);
        patch(l, at, flags, 6);
        line1_close(l, at >= 0);
        if (!s->listpath[0])
            trace(1, 0, "writemailflags", "no listpath %s %s %s", s->from, s->to, s->bid);
        else
            patch_listflags(s, flags);
    }
    if (locked)
        lock_clr(lockname);
}
