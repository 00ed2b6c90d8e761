// Password checks and the sysop challenges.
//
// passwd.qvl (text, home directory, written by the sysop):
//   line 1   sysop password of the five-position challenge (80 characters used)
//   line 2   sysop password of the MD2 challenge
//   line 3   sysop password of the MD5 challenge
//   then     pairs of lines: a station (a call or its beginning) and the
//            password to answer that station's challenge on a sysop downlink
// pwlist.qvl and the partners' "<call>.pwd": code tables of 60 x 27 characters
// without line ends; the PRIV code of a login is 4 characters of it, chosen by
// the login time in UTC.
//
// Secrets never reach a trace, a log or the screen: the logs say only "ok" or
// "failure", answers are compared in time that does not depend on where they
// differ, and the copies of passwords and answers are wiped after use. Random
// numbers come from the kernel's random source.
#include "users/passwd.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <sys/random.h>
#include <unistd.h>
#include <vector>

#include "base/config.h"
#include "base/datetime.h"
#include "base/md.h"
#include "base/utils.h"
#include "kernel/features.h"
#include "kernel/sema.h"
#include "kernel/session.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "link/l2.h"
#include "link/termio.h"
#include "users/login.h"
#include "users/user.h"

// A uniform random number 0..n-1 from the kernel's random source. Without it
// no challenge may be made: the task ends rather than ask a guessable one.
unsigned pw_random(unsigned n)
{
    if (n <= 1)
        return 0;
    unsigned limit = 0xffffffffu - 0xffffffffu % n;   // rejection keeps every value equally likely
    for (;;) {
        uint32_t v;
        ssize_t got = getrandom(&v, sizeof v, 0);
        if (got != (ssize_t)sizeof v) {
            if (got < 0 && errno == EINTR)
                continue;
            trace(3, 0, "pw", "no random source");
            return 0;
        }
        if (v < limit)
            return v % n;
    }
}

// 1 when the n bytes are equal; the time taken does not show where they differ.
int same_bytes(const char *a, const char *b, size_t n, bool nocase)
{
    unsigned diff = 0;
    for (size_t i = 0; i < n; i++) {
        unsigned char x = (unsigned char)a[i], y = (unsigned char)b[i];
        if (nocase) {
            x = (unsigned char)upcase((char)x);
            y = (unsigned char)upcase((char)y);
        }
        diff |= x ^ y;
    }
    return diff == 0;
}

// 1 when the text holds `want` as one consecutive run anywhere; every place is
// compared, found or not.
int holds_run(const char *text, const char *want)
{
    size_t n = strlen(text), w = strlen(want);
    int found = 0;
    for (size_t i = 0; w && i + w <= n; i++)
        found |= same_bytes(text + i, want, w, false);
    return found;
}

namespace {
constexpr int PWMAX = 80;         // characters of a password that are used
constexpr int LINEMAX = 255;      // characters of a passwd.qvl line that are read

// Line `nr` (from 1) of passwd.qvl without its line end, cut to size - 1
// characters. Returns its full length, or -1 when the file or the line is missing.
int passwd_line(int nr, char *buf, size_t size)
{
    buf[0] = 0;
    FILE *f = s_fopen("passwd.qvl", "srt");
    if (!f)
        return -1;
    int len = -1;
    for (int line = 1; line <= nr; line++) {
        int c, n = 0;
        bool any = false;
        while ((c = fgetc(f)) != EOF && c != '\n' && c != 26) {
            any = true;
            if (c == '\r')
                continue;
            if (line == nr && (size_t)n + 1 < size)
                buf[n] = (char)c;
            n++;
        }
        if (!any && c != '\n')
            break;   // the file ended before this line
        if (line == nr) {
            buf[(size_t)n < size ? n : size - 1] = 0;
            len = n;
        }
        if (c != '\n')
            break;
    }
    s_fclose(f);
    return len;
}

// The caller and channel of the password log; before the login has set them
// (the closed box asks first) the task's name is the caller's call.
void pwlog_session(const char *text)
{
    session_t *s = cursession;
    const char *call = s && s->call[0] ? s->call : curtask ? curtask->name : "";
    const char *via = s && s->uplink[0] ? s->uplink : cfg.boxcall;
    pwlog(call, via, text);
}

void cmdlog_text(const char *text)
{
    char line[82];
    snprintf(line, sizeof line, "%s", text);
    cmdlog(line);
}

// The outcome of a sysop check: rights, the command and password logs, and
// the disk-space banner after a success. A failure does not take away rights
// the session already had.
void sysop_result(int ok, const char *cmd_ok, const char *cmd_fail, const char *pw_ok, const char *pw_fail)
{
    session_t *s = cursession;
    if (ok) {
        s->sysop = 1;
        if (cmd_ok)
            cmdlog_text(cmd_ok);
        pwlog_session(pw_ok);
        diskfull_banner();
    } else {
        if (cmd_fail)
            cmdlog_text(cmd_fail);
        pwlog_session(pw_fail);
    }
}

// --- limits on guessing ---------------------------------------------------------------------------
// The wrong answers of one call for one kind of password. The table lives in
// memory only: a restart forgets it, as it forgets the sessions themselves.
struct callfails {
    char call[7];           // without SSID
    int kind;
    int count;              // wrong answers, forgotten PW_FORGET after the last
    uint32_t last;          // time of the last wrong answer
    uint32_t until;         // no password of this kind is asked before
};
std::vector<callfails> failtab;

// Only callers from outside are limited: the sysop at the console, or the
// sysop's own import files, are never locked out of the box.
bool limited() { return !local_sysop_session(); }

// The call the failures count for, without SSID: the login call, or before
// the login (the closed box asks first) the task's name, the caller's call.
void fail_call(char (&call)[7])
{
    session_t *s = cursession;
    const char *c = s && s->call[0] ? s->call : curtask ? curtask->name : "";
    size_t n = strcspn(c, "-");
    snprintf(call, sizeof call, "%.*s", (int)(n < 6 ? n : 6), c);
    strupr_ascii(call);
}

callfails *find_fails(const char *call, int kind)
{
    for (callfails &f : failtab)
        if (f.kind == kind && !strcmp(f.call, call))
            return &f;
    return nullptr;
}

// A wrong answer of the session: the last one allowed ends it.
void session_fail(const char *what)
{
    session_t *s = cursession;
    if (s->pwfails < 255)
        s->pwfails++;
    if (s->pwfails < PW_SESSION_FAILS)
        return;
    putf("Too many wrong passwords.\n");
    char text[60];
    snprintf(text, sizeof text, "%s: session ended after %d wrong answers", what, (int)s->pwfails);
    pwlog_session(text);
    s->quit = 1;
}

const char *const pwtypes[] = {"Drumak", "MD2", "MD5"};
constexpr int NPWTYPES = 3;

bool type_usable(int type) { return type == 0 || (type > 0 && type < NPWTYPES && features && features->mdpw); }
} // namespace

int pw_allowed(int kind, const char *what)
{
    session_t *s = cursession;
    if (!s || !limited())
        return 1;
    char call[7];
    fail_call(call);
    const callfails *f = find_fails(call, kind);
    uint32_t now = now_utc();
    if (!f || (int32_t)(f->until - now) <= 0)
        return 1;
    uint32_t minutes = (f->until - now + 59) / 60;
    putf("Too many wrong passwords from %s: try again in %u min.\n", call, (unsigned)minutes);
    char text[60];
    snprintf(text, sizeof text, "%s locked", what);
    pwlog_session(text);
    session_fail(what);
    return 0;
}

void pw_outcome(int kind, int ok)
{
    session_t *s = cursession;
    if (!s || !limited())
        return;
    char call[7];
    fail_call(call);
    callfails *f = find_fails(call, kind);
    if (ok) {
        if (f)
            failtab.erase(failtab.begin() + (f - failtab.data()));
        return;
    }
    uint32_t now = now_utc();
    if (!f) {
        if ((int)failtab.size() >= PW_CALLS_KEPT) {
            // Room is made from calls that are not locked (the longest quiet
            // first), so that a flood of new calls never frees a locked one
            // early; only when every call is locked goes the one freed soonest.
            auto out = failtab.begin();
            auto locked = [now](const callfails &c) { return (int32_t)(c.until - now) > 0; };
            for (auto it = failtab.begin(); it != failtab.end(); ++it)
                if (locked(*out) != locked(*it) ? locked(*out)
                                                 : locked(*it) ? (int32_t)(it->until - out->until) < 0
                                                               : (int32_t)(it->last - out->last) < 0)
                    out = it;
            failtab.erase(out);
        }
        failtab.push_back(callfails{});
        f = &failtab.back();
        memcpy(f->call, call, sizeof call);
        f->kind = kind;
    } else if (now - f->last >= PW_FORGET)
        f->count = 0;
    f->count++;
    f->last = now;
    if (f->count >= PW_CALL_FREE) {
        int doublings = f->count - PW_CALL_FREE;
        uint32_t wait = doublings >= 20 ? PW_WAIT_MAX : PW_WAIT_FIRST << doublings;
        f->until = now + (wait < PW_WAIT_MAX ? wait : PW_WAIT_MAX);
    }
    session_fail(kind == PWK_SYSOP ? "sysop" : "userpw");
}

void pw_limits_reset() { failtab.clear(); }

// --- five-position challenge ---------------------------------------------------------------------
void pw_challenge(const char *password, char *positions, char *chars)
{
    size_t n = strnlen(password, PWMAX);
    positions[0] = chars[0] = 0;
    if (!n)
        return;
    unsigned drawn[5];
    size_t len = 0;
    for (int i = 0; i < 5; i++) {
        unsigned p;
        bool again;
        do {
            p = pw_random((unsigned)n) + 1;
            again = false;
            for (int k = 0; k < i && n > 4; k++)
                again |= drawn[k] == p;
        } while (again);
        drawn[i] = p;
        len += (size_t)snprintf(positions + len, PW_POSLEN - len, " %u", p);
        chars[i] = password[p - 1];
    }
    chars[5] = 0;
}

int pw_ask(const char *password)
{
    settaskfn("pw_ask");
    session_t *s = cursession;
    if (!s || !password || !*password)
        return 0;
    char positions[PW_POSLEN], want[6];
    pw_challenge(password, positions, want);
    putf("%s> %s\n", cfg.boxcall, positions);
    get_line(s->linebuf, 299, 1);
    int ok = strlen(s->linebuf) <= PW_ANSWER_MAX && holds_run(s->linebuf, want);
    explicit_bzero(want, sizeof want);
    explicit_bzero(s->linebuf, sizeof s->linebuf);
    return ok;
}

int user_challenge(const user_t &u)
{
    if (u.loginpwtype == 0)
        return pw_ask(u.pw);
    if ((u.loginpwtype == 1 || u.loginpwtype == 2) && features && features->mdpw)
        return md_challenge(u.loginpwtype == 1 ? 2 : 5, u.pw);
    return -1;
}

int getpw()
{
    settaskfn("getpw");
    session_t *s = cursession;
    if (!s)
        return 0;
    char pw[LINEMAX + 1];
    int n = passwd_line(1, pw, sizeof pw);
    if (n > PWMAX) {
        trace(2, 0, "getpw", "sysop pw %d chars", n);
        pw[PWMAX] = 0;
    }
    if (n <= 0 || !pw_allowed(PWK_SYSOP, "sysop")) {
        explicit_bzero(pw, sizeof pw);
        return n <= 0 ? 0 : s->sysop;
    }
    int ok = pw_ask(pw);
    explicit_bzero(pw, sizeof pw);
    sysop_result(ok, "*** PW ok", "*** PW FAILURE ***", "sysop ok", "sysop failure");
    pw_outcome(PWK_SYSOP, ok);
    return s->sysop;
}

void passwd_startcheck()
{
    settaskfn("passwd_startcheck");
    char pw[LINEMAX + 1];
    int n = passwd_line(1, pw, sizeof pw);
    explicit_bzero(pw, sizeof pw);
    if (n > 0)
        return;
    if (access("passwd.qvl", F_OK) != 0)
        trace(2, 0, "passwd", "passwd.qvl missing: no sysop password, SYSOP cannot succeed");
    else
        trace(2, 0, "passwd", "passwd.qvl line 1 empty or unreadable: SYSOP cannot succeed");
}

// --- MD challenges ---------------------------------------------------------------------------------
void genMDstring(int type, const char *password, char *challenge, char *expected)
{
    char digits[11];
    for (int i = 0; i < 10; i++)
        digits[i] = (char)('0' + pw_random(10));
    digits[10] = 0;
    snprintf(challenge, MD_CHALLEN, "[%s]", digits);
    expected[0] = 0;
    if (type == 2 && features && features->mdpw)
        md2_hexof(digits, password, expected);
    else if (type == 5 && features && features->mdpw)
        md5_hexof(digits, password, expected);
    else
        trace(2, 0, "genMDstring", "MD%d not implemented", type);
}

int md_challenge(int type, const char *password)
{
    settaskfn("md_challenge");
    if (!cursession || !password)
        return 0;
    char challenge[MD_CHALLEN], want[33], answer[34];
    genMDstring(type, password, challenge, want);
    putf("%s> %s\n", cfg.boxcall, challenge);
    answer[0] = 0;
    get_line(answer, 32, 1);
    int ok = want[0] && strlen(answer) == 32 && same_bytes(answer, want, 32, true);
    explicit_bzero(want, sizeof want);
    explicit_bzero(answer, sizeof answer);
    return ok;
}

int md_sysop(int type)
{
    settaskfn("md_sysop");
    session_t *s = cursession;
    if (!s)
        return 0;
    if (!pw_allowed(PWK_SYSOP, "sysop"))
        return s->sysop;
    char pw[LINEMAX + 1];
    // Without a password the challenge is still made, so the caller learns
    // nothing, but no answer can pass: an empty password would be no secret.
    bool have = passwd_line(type == 2 ? 2 : 3, pw, sizeof pw) > 0;
    if (!have)
        snprintf(pw, sizeof pw, "%s", datestr(now_utc(), 11));
    int ok = md_challenge(type, pw) && have;
    explicit_bzero(pw, sizeof pw);
    sysop_result(ok, "*** MD2/5 ok", "*** MD2/5 FAILURE ***", "sysop ok", "sysop failure");
    pw_outcome(PWK_SYSOP, ok);
    return s->sysop;
}

// --- PRIV code table -------------------------------------------------------------------------------
int ttypw_check(const char *code, const char *file)
{
    settaskfn("ttypw_check");
    session_t *s = cursession;
    if (!s || !code || strlen(code) != 4)
        return 0;
    struct tm t = ltime(s->login_time);
    long pos = (long)((t.tm_min + t.tm_mday) % 60) * 27 + t.tm_hour;
    FILE *f = s_fopen(file, "srb");
    if (!f)
        return 0;
    char entry[4];
    int ok = fseek(f, pos, SEEK_SET) == 0 && fread(entry, 1, 4, f) == 4 && same_bytes(entry, code, 4, false);
    s_fclose(f);
    explicit_bzero(entry, sizeof entry);
    return ok;
}

void priv_check(const char *code)
{
    session_t *s = cursession;
    if (!pw_allowed(PWK_SYSOP, "sysop priv"))
        return;
    int ok = ttypw_check(code, "pwlist.qvl");
    sysop_result(ok, "******** PRIV ok", nullptr, "sysop priv ok", "sysop priv failure");
    if (!ok)
        putf("Login: %s\n", datestr(s->login_time, 10));
    pw_outcome(PWK_SYSOP, ok);
}

// --- password types --------------------------------------------------------------------------------
const char *pwtype_name(int type) { return type_usable(type) ? pwtypes[type] : "inactive"; }

int pwtype_of(const char *name)
{
    if (!name || !*name)
        return PWT_UNKNOWN;
    if (!strcasecmp(name, "OFF") || !strcasecmp(name, "INACTIVE"))
        return PWT_INACTIVE;
    for (int i = 0; i < NPWTYPES; i++)
        if (type_usable(i) && !strcasecmp(name, pwtypes[i]))
            return i;
    return PWT_UNKNOWN;
}

// --- answering a remote challenge ------------------------------------------------------------------
int pw_lookup(const char *call, char *buffer, int length)
{
    settaskfn("pw_lookup");
    buffer[0] = 0;
    FILE *f = s_fopen("passwd.qvl", "srt");
    if (!f)
        return 0;
    // Only the station lines (4, 6, 8 ...) name stations; the sysop's own
    // passwords in lines 1 to 3 are never taken for a call. An empty station
    // name matches nobody.
    char line[LINEMAX + 1], first[LINEMAX + 1] = "";
    bool found = false;
    for (int nr = 1; !found && fgets(line, sizeof line, f); nr++) {
        line[strcspn(line, "\r\n\x1a")] = 0;
        if (nr == 1)
            snprintf(first, sizeof first, "%s", line);
        if (nr < 4 || nr % 2)
            continue;
        size_t n = strlen(line);
        while (n && !isalnum((unsigned char)line[n - 1]))
            line[--n] = 0;
        if (n && !strncasecmp(call, line, n)) {
            found = true;
            if (!fgets(line, sizeof line, f))
                line[0] = 0;
            line[strcspn(line, "\r\n\x1a")] = 0;
        }
    }
    s_fclose(f);
    const char *pw = found ? line : first;
    int n = (int)strnlen(pw, (size_t)length);
    int ok = n > 0;
    memcpy(buffer, pw, (size_t)n);
    memset(buffer + n, '0', (size_t)(length - n));
    buffer[length < PWMAX ? length : PWMAX] = 0;
    explicit_bzero(line, sizeof line);
    explicit_bzero(first, sizeof first);
    if (!ok)
        buffer[0] = 0;
    return ok;
}

namespace {
// "xx) ddddd": the numeric challenge; the answer is the sum of digit times
// password digit over the first five places.
bool numeric_form(const char *line, const char *pw)
{
    const char *paren = strchr(line, ')');
    long at = paren ? paren - line : -1;
    if (at < 2 || at > 4 || strlen(line) >= 12 || paren[1] != ' ')
        return false;
    long sum = 0;
    const char *d = paren + 2;
    for (int i = 0; i < 5 && d[i]; i++)
        if (d[i] >= '0' && d[i] <= '9')
            sum += (d[i] - '0') * (pw[i] - '0');
    putf("%ld\n", sum);
    return true;
}

// "... > p1 p2 p3 p4 p5": the five-position challenge of another box; the
// answer hides the five characters in one of six groups of five.
bool position_form(const char *line, const char *pw)
{
    long i = (long)strlen(line) - 5;
    while (i >= 0 && ((line[i] >= '0' && line[i] <= '9') || line[i] == ' '))
        i--;
    if (i < 5 || i > 59 || line[i] != '>')
        return false;
    int pos[5];
    const char *p = line + i + 1;
    for (int &v : pos) {
        char *end;
        long n = strtol(p, &end, 10);
        if (end == p || n < 1 || n > PWMAX)
            return false;   // a position outside the password is no challenge we answer
        v = (int)n;
        p = end;
    }
    trace(0, 0, "pw", "%s", line);
    unsigned group = pw_random(6);
    size_t len = strlen(pw);
    char answer[31];
    for (unsigned g = 0; g < 6; g++)
        for (int k = 0; k < 5; k++)
            answer[g * 5 + k] = g == group ? pw[pos[k] - 1] : pw[pw_random((unsigned)len)];
    answer[30] = 0;
    putf("%s\n", answer);
    explicit_bzero(answer, sizeof answer);
    return true;
}
} // namespace

void pw_answer(pw_downrec *r, const char *line)
{
    settaskfn("pw_answer");
    char pw[86];
    if (!pw_lookup(r->call, pw, 85))
        return;
    int16_t out = curtask->outkind;
    curtask->outkind = IO_LINK;
    if (numeric_form(line, pw) || position_form(line, pw))
        r->armed = 0;
    put_flush();
    curtask->outkind = out;
    explicit_bzero(pw, sizeof pw);
}

// --- the sysop's downlink ----------------------------------------------------------------------------
void downlink(char *argument)
{
    settaskfn("downlink");
    session_t *s = cursession;
    if (!s)
        return;
    char target[84];
    snprintf(target, sizeof target, "%s", argument);
    strupr_ascii(target);
    pw_downrec r{};
    const char *shown = target;
    if (strchr(target, ':') && strchr(target, ' '))
        shown = strchr(target, ' ') + 1;
    snprintf(r.call, sizeof r.call, "%.19s", shown);
    r.call[strcspn(r.call, " -")] = 0;
    putf("Downlink to %s setup...\n\n", r.call);
    if (!makeconn(s->call, target)) {
        putf(">>> Failure with %s\n", r.call);
        return;
    }
    putf(">>> Connected to %s\n", r.call);
    put_flush();
    bool quit = false;
    while (!quit && l2_isup()) {
        bool sent = false, shown_any = false;
        if (curtask->inkind != IO_LINK && input_waiting()) {
            char typed[82];
            typed[0] = 0;
            get_line(typed, 79, 1);
            typed[strcspn(typed, "\r\n")] = 0;
            bool arming = !strcmp(typed, "pw") || !strcmp(typed, "sy") || !strcmp(typed, "//j");
            r.armed = !r.armed && arming;
            if (typed[0] == ':')
                quit = typed[1] == 'd';
            else {
                for (const char *p = typed; *p; p++)
                    l2_putc((unsigned char)*p);
                l2_putc('\r');
                sent = true;
            }
        }
        while (!quit && l2_kbhit()) {
            int c = l2_getc();
            shown_any = true;
            put_char(c == '\r' ? '\n' : c);
            if (c == '\r' || c == '\n') {
                r.line[r.len] = 0;
                if (r.armed && r.len)
                    pw_answer(&r, r.line);
                r.len = 0;
            } else if (r.len < 80)
                r.line[r.len++] = (char)c;
        }
        if (sent)
            l2_send();
        if (shown_any)
            put_flush();
        wdelay(53);
    }
    l2_disc(1);
    curtask->channel = 0;
    putf(">>> Disconnected from %s\n", r.call);
}
