// Forward sessions: calling a partner on its connect path, the incoming
// partner's session, the system identifiers with their password parts, and
// the forward trace (see fwdsess.h for the lines and files).
#include "forward/fwdsess.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "base/config.h"
#include "base/datetime.h"
#include "base/md.h"
#include "base/fileutil.h"
#include "base/texts.h"
#include "base/utils.h"
#include "forward/fbb.h"
#include "forward/filefwd.h"
#include "forward/fwdconfig.h"
#include "forward/wprec.h"
#include "kernel/features.h"
#include "kernel/sema.h"
#include "kernel/session.h"
#include "kernel/task.h"
#include "kernel/tasklist.h"
#include "kernel/taskmem.h"
#include "kernel/trace.h"
#include "link/l2.h"
#include "link/termio.h"
#include "platform/files.h"
#include "users/login.h"
#include "users/passwd.h"
#include "users/user.h"

namespace {
const char SIDHEAD[] = "[Quorvel-1.06-";
// What the called side offers (B1 only once the compressed transfer is built).
const char *offered() { return fbb_compressed ? "AB1D1FHMRW" : "AD1FHMRW"; }
constexpr int PWLEN = 80;                // characters of a password that count

bool has(uint32_t options, char letter) { return options & fwdopt(letter); }

// The partner's call as a plain lower-case file-name part; empty when the
// call holds anything else.
std::string call_file(const char *call)
{
    std::string out;
    for (const char *p = call; *p; p++) {
        char c = *p;
        if (!isalnum((unsigned char)c) && c != '-')
            return "";
        out += (char)tolower((unsigned char)c);
    }
    return out;
}

// The code-table file of the session's partner, "" when there is none.
std::string pwdfile()
{
    std::string c = cursession ? call_file(cursession->call) : "";
    if (c.empty())
        return "";
    std::string name = c + ".pwd";
    return pf_isregular(name.c_str()) ? name : "";
}

// The start of an identifier in a line: behind leading '>' characters, when
// it begins with '[' and holds '$'; else null.
const char *sid_start(const char *line)
{
    while (*line == '>')
        line++;
    return *line == '[' && strchr(line, '$') ? line : nullptr;
}

// Where the password part of an identifier line begins (behind "] "), or null.
const char *sid_password(const char *sid)
{
    const char *close = strchr(sid, ']');
    return close && close[1] == ' ' ? close + 2 : nullptr;
}

// Level-0 trace and the partner's answer for a refused password.
void refuse(const char *line, const char *log)
{
    session_t *s = cursession;
    fwdputs(line, "");
    if (log)
        pwlog(s->call, s->uplink[0] ? s->uplink : cfg.boxcall, log);
}

// The password of the session's partner, "" when it has none (a first
// character below 2 is a disabled password).
const char *partner_pw(char *buf)
{
    const user_t &u = cursession->user;
    buf[0] = 0;
    if ((uint8_t)u.pw[0] >= 2)
        snprintf(buf, PWLEN + 1, "%.*s", (int)sizeof u.pw, u.pw);
    return buf;
}

// Five decimal numbers and nothing else: the partner's five-position challenge.
bool five_numbers(const char *text, long *n)
{
    const char *p = text;
    for (int i = 0; i < 5; i++) {
        while (*p == ' ')
            p++;
        if (!isdigit((unsigned char)*p))
            return false;
        char *end;
        n[i] = strtol(p, &end, 10);
        p = end;
    }
    while (*p == ' ')
        p++;
    return !*p;
}

// The letters this box answers to the partner's identifier.
std::string answer_letters(uint32_t o)
{
    std::string l;
    if (has(o, 'A'))
        l += 'A';
    if (has(o, 'B') && fbb_compressed)
        l += (o & SID_B1) ? "B1" : "B";
    if (has(o, 'D'))
        l += (o & SID_D1) ? "D1" : "D";
    if (has(o, 'F'))
        l += 'F';
    l += 'H';
    for (char c : {'M', 'R', 'W'})
        if (has(o, c))
            l += c;
    return l;
}

// The password text of the own identifier (empty: none); false when no
// identifier may be sent at all.
bool password_text(int outgoing, char *text, size_t size)
{
    session_t *s = cursession;
    text[0] = 0;
    std::string file = pwdfile();
    if (!file.empty()) {
        if (!outgoing) {
            snprintf(text, size, "%s", datestr(s->login_time - (uint32_t)local_offset(), 7));
            return true;
        }
        if (s->privofs < 0) {
            fwdputs("*** no logintime", "");
            return false;
        }
        FILE *f = s_fopen(file.c_str(), "srb");
        if (!f) {
            trace(1, 0, "putsid", "%s", ms_log<172>(file).c_str());
            return true;
        }
        char code[5] = {};
        if (fseek(f, s->privofs, SEEK_SET) == 0 && fread(code, 1, 4, f) == 4)
            snprintf(text, size, "%s", code);
        s_fclose(f);
        explicit_bzero(code, sizeof code);
        return true;
    }
    char pw[PWLEN + 1];
    const user_t &u = s->user;
    if (!*partner_pw(pw) || u.sfpwtype >= 3)
        return true;
    bool md = u.sfpwtype != 0 && features && features->mdpw;
    if (!outgoing) {
        if (u.sfpwtype == 0) {
            char chars[6];
            pw_challenge(pw, text, chars);
            setfield(s->pwanswer, chars);
            explicit_bzero(chars, sizeof chars);
        } else if (md)
            genMDstring(u.sfpwtype == 1 ? 2 : 5, pw, text, s->pwanswer);
    } else if (s->pwanswer[0]) {
        if (u.sfpwtype == 0) {
            // Six groups of five password characters; one group, drawn at
            // random, is the answer.
            size_t n = strlen(pw);
            unsigned group = pw_random(6);
            size_t k = 0;
            text[k++] = ' ';
            for (unsigned g = 0; g < 6; g++)
                for (int i = 0; i < 5 && k + 1 < size; i++)
                    text[k++] = g == group ? s->pwanswer[i] : pw[pw_random((unsigned)n)];
            text[k] = 0;
        } else if (md)
            snprintf(text, size, "%s", s->pwanswer);
    }
    explicit_bzero(pw, sizeof pw);
    return true;
}

// Takes the letters, software code and version from an identifier line.
void read_sid(const char *sid)
{
    session_t *s = cursession;
    const char *close = strchr(sid, ']');
    const char *end = close ? close : sid + strlen(sid);
    const char *dash = nullptr;
    for (const char *p = sid; p < end; p++)
        if (*p == '-')
            dash = p;
    uint32_t o = 0;
    if (dash) {
        for (const char *p = dash + 1; p < end; p++) {
            char c = upcase(*p);
            if (c >= 'A' && c <= 'Z') {
                o |= fwdopt(c);
                if ((c == 'B' || c == 'D') && p[1] >= '1' && p[1] <= '4')
                    o |= c == 'B' ? SID_B1 : SID_D1;
            }
        }
    }
    s->options = o;
    std::string up(sid);
    for (char &c : up)
        c = upcase(c);
    struct kind {
        const char *text;
        uint8_t code;
    };
    static const kind kinds[] = {{"DRUMAK", 0}, {"QUORVEL", 0}, {"THEBOX", 2}, {"DP", 6}, {"FBB", 3},
                                 {"RLI", 4},    {"WINGT", 7},   {"WINBOX", 7}};
    s->boxtype = 8;
    for (const kind &k : kinds)
        if (up.find(k.text) != std::string::npos) {
            s->boxtype = k.code;
            break;
        }
    s->boxversion = 0;
    if (const char *d = strchr(sid, '-')) {
        int d1 = isdigit((unsigned char)d[1]) ? d[1] - '0' : 0;
        int d3 = d[1] && d[2] && isdigit((unsigned char)d[3]) ? d[3] - '0' : 0;
        s->boxversion = (uint8_t)(d1 * 10 + d3);
    }
}

// The hops of the connect path behind its first part; false when one failed.
bool connect_hops(char *path)
{
    char *state = nullptr;
    strtok_r(path, "/", &state);   // the connect destination itself
    for (char *part = strtok_r(nullptr, "/", &state); part; part = strtok_r(nullptr, "/", &state)) {
        while (*part == ' ')
            part++;
        size_t n = strlen(part);
        while (n && part[n - 1] == ' ')
            part[--n] = 0;
        if (!*part)
            continue;
        int nodecheck = 0;
        if (*part == '%') {
            part++;
            nodecheck = 1;
        }
        if (*part == '=') {
            // Texts separated by '=', each after a pause, up to the first empty one.
            for (char *t = part + 1; *t;) {
                size_t len = strcspn(t, "=");
                if (!len)
                    break;
                char line[100];
                snprintf(line, sizeof line, "%.*s", (int)len, t);
                wdelay(1241);
                fwdputs(line, "");
                put_flush();
                t += len + (t[len] == '=');
            }
        } else
            fwdputs("C ", part);
        put_flush();
        settaskcmd(part);
        char buf[82];
        if (!waitconnect(buf, nodecheck))
            return false;
    }
    return true;
}

// Publishes that the partner cannot be reached: its link quality becomes
// the worst one in the home-address table, the quality log and a routing
// record for the other partners.
void publish_nolink(const char *call, fwdpara *p)
{
    uint32_t now = now_utc();
    p->qtime = p->rtime = now;
    hadr_setquality(call, 32767);
    char line[160], c[8];
    snprintf(line, sizeof line, "M %-6.6s %-6.6s %s (%ld) %ld 1   %-5ld NO LINK\n", call, cfg.boxcall,
             datestr(now, 12), (long)now, 10L, 32767L);
    setfield(c, call);
    wlog(line, c);
    wlog("D ", c);
    wprec *w = (wprec *)t_malloc(sizeof(wprec), "wps");
    if (!w)
        return;
    memset(w, 0, sizeof *w);
    setfield(w->home, call);
    setfield(w->spare, "?");
    w->version = 10;
    w->time = now;
    w->hops = 1;
    w->quality = 32767;
    add_wpr(w);
    t_free(w);
}

// The FBB or the plain-text protocol, as the partner's identifier asks.
void run_protocol(int outgoing)
{
    session_t *s = cursession;
    const char *dir = outgoing ? "outgoing" : "incoming";
    char text[48];
    if (has(s->options, 'F')) {
        snprintf(text, sizeof text, "[FBB Fwd %s connection]", dir);
        fwdtrace_line("---- ", text, '-');
        fbb session;
        session.fwdmachine(outgoing);
        return;
    }
    snprintf(text, sizeof text, "[RLI Fwd %s connection]", dir);
    fwdtrace_line("---- ", text, '-');
    if (outgoing) {
        settaskcmd("wait_pr2");
        char buf[120];
        if (!waitfwdprompt(buf))
            return;
    }
    ascii_fwdmachine(outgoing);
}
} // namespace

// --- lines and the forward trace ---------------------------------------------------------------

void fwdtrace_line(const char *text1, const char *text2, int direction)
{
    session_t *s = cursession;
    if (!s || !s->call[0] || !(cfg.fwdtrace == 1 || (cfg.fwdtrace == 2 && has(fpara()->options, 'T'))))
        return;
    std::string file = call_file(s->call);
    if (file.empty())
        return;
    char a[81], b[200];
    snprintf(a, sizeof a, "%s", text1 ? text1 : "");
    snprintf(b, sizeof b, "%s", text2 ? text2 : "");
    a[strcspn(a, "\x1a")] = 0;
    b[strcspn(b, "\x1a")] = 0;
    // No password part of an identifier goes into the file.
    if (const char *sid = sid_start(a))
        if (const char *pw = sid_password(sid)) {
            snprintf(a + (pw - a), sizeof a - (size_t)(pw - a), "***");
            b[0] = 0;
        }
    char line[300];
    snprintf(line, sizeof line, "%2d%c %-.80s%s", curtid, direction, a, b);
    tracefile(("t_" + file + ".qvl").c_str(), line);
}

void fwdputs(const char *prefix, const char *text)
{
    putf("%s%s\n", prefix, text);
    fwdtrace_line(prefix, text, 'S');
}

int fwdgets(char *buffer, int max)
{
    int r = get_line(buffer, max, 1);
    settimeout(cfg.fwdtimeout);
    fwdtrace_line(buffer, "", 'R');
    return r;
}

int fwdgets_whole(char *buffer, int max)
{
    // Read with the line end kept: a line without one did not fit.
    auto whole_line = [](char *b, int m, bool &whole) {
        int r = get_line(b, m + 1, 0);
        size_t n = strlen(b);
        whole = n && b[n - 1] == '\n';
        if (whole)
            b[--n] = 0;
        return r && n ? 1 : r ? 2 : 0;   // 2: nothing was read
    };
    bool whole;
    int r = whole_line(buffer, max, whole);
    settimeout(cfg.fwdtimeout);
    fwdtrace_line(buffer, "", 'R');
    if (r != 1 || whole)
        return r ? 1 : 0;
    buffer[max] = 0;
    std::string rest((size_t)max + 2, 0);
    while (!whole && whole_line(rest.data(), max, whole) == 1) {
    }
    return -1;
}

int waitfwdprompt(char *buffer)
{
    settaskfn("waitfwdprompt");
    if (cursession && cursession->fwdmode == 3)
        return 1;
    for (;;) {
        if (!fwdgets(buffer, 117) || input_gone())
            return 0;
        if (stristr(buffer, "RECONNECT") || stristr(buffer, "FAILURE"))
            return 0;
        if (strstr(buffer, "|>"))
            return 2;
        size_t n = strlen(buffer);
        if (n && buffer[n - 1] == '>')
            return 1;
    }
}

int waitconnect(char *buffer, int nodecheck)
{
    settaskfn("waitconnect");
    static const char *const fails[][2] = {
        {"INVALID", "'INVALID' detected"},     {"FAILURE", "'FAILURE' detected"},
        {"BUSY", "'BUSY' detected"},           {"LOOP", " 'LOOP' detected"},
        {"FULL", " 'FULL' detected"},          {"NO CHAN", "'NO CHAN' detected"},
        {"NO ROUT", "'NO ROUT' detected"},     {"T ROUTE ", "'T ROUTE' detected"},
        {"PODRTA", "'PODRTA' detected"},       {"PREKINUTA", "'PREKINUTA' detected"}};
    for (;;) {
        if (!fwdgets(buffer, 79) || input_gone())
            return 0;
        strupr_ascii(buffer);
        if (strstr(buffer, "RECONNECTED")) {
            trace(0, 0, "waitconnect", "'RECONNECTED' detected");
            return 0;
        }
        if (nodecheck ? (strstr(buffer, " @ ") && strstr(buffer, "CONNECTE")) || strstr(buffer, "ZPOSTAVLJEN")
                      : strstr(buffer, "CONNECTED TO") != nullptr)
            return 1;
        for (const auto &f : fails)
            if (strstr(buffer, f[0])) {
                trace(0, 0, "waitconnect", "%s", f[1]);
                return 0;
            }
    }
}

bool fwdbusy(const char *call)
{
    for (int job : {1, 2, 3, 6, 7, 8, 9, 10})
        if (callcount(call, job, 0))
            return true;
    return callcount(call, 0, 1) >= 2;
}

// --- identifiers and passwords ---------------------------------------------------------------------

void putsid(int outgoing)
{
    settaskfn("putsid");
    session_t *s = cursession;
    char pwtext[64];
    if (!password_text(outgoing, pwtext, sizeof pwtext))
        return;
    std::string sid = std::string(SIDHEAD) + (outgoing ? answer_letters(s->options) : offered()) + "$]";
    if (pwtext[0])
        sid += std::string(" ") + pwtext;
    explicit_bzero(pwtext, sizeof pwtext);
    fwdputs(sid.c_str(), "");
    explicit_bzero(sid.data(), sid.size());
}

int sidauswert(char *buffer, int outgoing)
{
    settaskfn("sidauswert");
    for (int i = 0; i < 8; i++) {
        if (!fwdgets(buffer, 117))
            return 0;
        const char *sid = sid_start(buffer);
        if (!sid) {
            if (input_gone())
                return 0;
            continue;
        }
        // The password part is always checked: a partner with a password
        // that sends none is refused, not let in.
        const char *pw = sid_password(sid);
        std::string file = pwdfile();
        int ok = file.empty() ? fwd_pwauswert(pw ? pw : "", outgoing)
                              : fwd_privauswert(pw ? pw : "", file.c_str(), outgoing);
        if (!ok)
            return 0;
        read_sid(sid);
        return 1;
    }
    return 0;
}

// Which part a password text is depends on the side: the calling side gets
// the called side's challenge, the called side the caller's answer to its
// own challenge. Anything else is refused, so that a caller cannot pass the
// check by sending a challenge of its own instead of the answer.
int fwd_pwauswert(const char *text, int outgoing)
{
    settaskfn("fwd_pwauswert");
    session_t *s = cursession;
    s->pwok = 0;
    const user_t &u = s->user;
    char pw[PWLEN + 1];
    partner_pw(pw);
    int ok = 0;
    if (u.sfpwtype >= 100 || !pw[0]) {
        if (!*text)
            ok = 1;
        else {
            trace(0, 0, "fwd_pwauswert", "str='***'");
            refuse("*** no password expected", nullptr);
        }
    } else if (!*text)
        refuse("*** password expected", "fwd pw empty");
    else if (u.sfpwtype == 0) {
        long n[5];
        if (outgoing && five_numbers(text, n)) {
            size_t len = strlen(pw);
            char chars[6] = {};
            ok = 1;
            for (int i = 0; i < 5 && ok; i++)
                if (n[i] < 1 || (size_t)n[i] > len)
                    ok = 0;
                else
                    chars[i] = pw[n[i] - 1];
            if (ok)
                setfield(s->pwanswer, chars);
            else {
                explicit_bzero(s->pwanswer, sizeof s->pwanswer);
                refuse("*** pw value out of range", nullptr);
            }
            explicit_bzero(chars, sizeof chars);
        } else if (!outgoing && s->pwanswer[0] && holds_run(text, s->pwanswer))
            ok = 1;
        else
            refuse("*** pw failure", "fwd pw failure");
    } else if (u.sfpwtype > 2 || !(features && features->mdpw)) {
        // A password type this program cannot check (a digest without MD
        // digests, or a scheme it does not know): a caller cannot be
        // checked, so it is not let in; called, this box cannot answer and
        // the partner decides.
        if (outgoing)
            ok = 1;
        else {
            trace(1, 0, "fwd_pwauswert", "%s: password type %d cannot be checked here", s->call, (int)u.sfpwtype);
            refuse("*** pw failure", "fwd pw failure");
        }
    } else {
        if (outgoing && *text == '[') {
            if (strlen(text) < 12 || text[11] != ']')
                refuse("*** pw request string invalid", nullptr);
            else {
                char challenge[11];
                memcpy(challenge, text + 1, 10);
                challenge[10] = 0;
                (u.sfpwtype == 1 ? md2_hexof : md5_hexof)(challenge, pw, s->pwanswer);
                ok = 1;
            }
        } else if (!outgoing && s->pwanswer[0] && strlen(text) == strlen(s->pwanswer) &&
                   holds_run(text, s->pwanswer))
            ok = 1;
        else
            refuse("*** pw failure", "fwd pw failure");
    }
    explicit_bzero(pw, sizeof pw);
    s->pwok = (uint8_t)ok;
    return ok;
}

int fwd_privauswert(const char *text, const char *file, int outgoing)
{
    settaskfn("fwd_privauswert");
    session_t *s = cursession;
    s->pwok = 0;
    if (!outgoing) {
        // Called: only the 4-character code of this box's login time.
        if (strlen(text) != 4 || !ttypw_check(text, file)) {
            refuse("*** priv failure", "fwd priv failure");
            return 0;
        }
    } else {
        // Calling: the called side's login time, which chooses the code.
        const char *d = text;
        while (*d && !isdigit((unsigned char)*d))
            d++;
        size_t digits = strspn(d, "0123456789");
        if (digits < 10) {
            refuse("*** no priv logindate", nullptr);
            return 0;
        }
        int day = (d[0] - '0') * 10 + (d[1] - '0');
        int hour = (d[6] - '0') * 10 + (d[7] - '0');
        int minute = atoi(std::string(d + 8, digits - 8 < 4 ? digits - 8 : 4).c_str());
        s->privofs = (int16_t)(hour + ((minute + day) % 60) * 27);
    }
    s->pwok = 1;
    return 1;
}

// --- the sessions --------------------------------------------------------------------------------------

void fwdsend(char *callarg)
{
    settaskfn("fwdsend");
    session_t *s = cursession;
    if (cfg.disable == 1 || !s || !callarg)
        return;
    s->continuous = 1;
    s->userjob = UJ_FWDLINK;
    char call[8];
    snprintf(call, sizeof call, "%.6s", callarg);
    strupr_ascii(call);
    setfield(s->call, call);
    s->fwdmode = fwdidx(call) >= 0 ? 1 : 2;
    if (fwdbusy(call)) {
        s->call[0] = 0;
        return;
    }
    fwdpara *p = fpara();
    char path[sizeof p->path + 1];
    snprintf(path, sizeof path, "%.*s", (int)sizeof p->path, p->path);
    if (p->failcnt == 0)
        strip_igate(path);
    if (!path[strspn(path, " ")]) {
        // A partner without a path calls this box; it is never dialled, and
        // no failed connect is counted for it.
        trace(0, 0, "fwdsend", "%s: no path", call);
        s->call[0] = 0;
        return;
    }

    if (features && features->filefwd && !strncasecmp(path, "FILE", 4)) {
        fwdfile_session(call, path);
        s->call[0] = 0;
        return;
    }

    char own[16];
    snprintf(own, sizeof own, "%s", cfg.mycall[0]);
    own[strcspn(own, "-")] = 0;
    if (p->ssid) {
        size_t n = strlen(own);
        snprintf(own + n, sizeof own - n, "-%u", (unsigned)p->ssid);
    }
    if (p->ssid == cfg.fwdssid)
        p->ssid = (uint8_t)(cfg.fwdssid + 1 > 15 ? 1 : cfg.fwdssid + 1);
    else
        p->ssid = (uint8_t)cfg.fwdssid;

    char dest[sizeof path];
    snprintf(dest, sizeof dest, "%s", path);
    dest[strcspn(dest, "/")] = 0;
    for (size_t n = strlen(dest); n && dest[n - 1] == ' ';)
        dest[--n] = 0;
    p->link = 0;
    trace(0, 0, "fwdsend", "%s (%s > %s)", call, own, dest);
    settaskcmd("fwd_connect");
    uint32_t start = now_utc();
    p->failcnt++;
    char c[8];
    setfield(c, call);
    if (call_ok(c) && p->failcnt == 4)
        publish_nolink(call, p);

    if (!makeconn(own, dest)) {
        fwdtrace_line("---- ", "connect failed", '-');
        s->call[0] = 0;
        return;
    }
    l2_settask();
    s->call[0] = 0;
    char chan[10];
    snprintf(chan, sizeof chan, "%.9s", dest);
    chan[strcspn(chan, " ")] = 0;
    mblogin(call, 3, chan);
    if (!s->call[0])
        return;
    fwdtrace_line("---- ", "connect ok", '-');
    settimeout(cfg.fwdtimeout);
    if (!connect_hops(path)) {
        mblogout(1);
        return;
    }
    if (has(fpara()->options, 'F'))
        fwdputs("", "");
    settaskcmd("wait_for_sid");
    char buf[120];
    if (sidauswert(buf, 1)) {
        settaskcmd("wait_pr1");
        if (waitfwdprompt(buf)) {
            putsid(1);
            p = fpara();
            uint32_t now = now_utc();
            p->link = 1;
            p->lastout = now;
            p->outcount++;
            p->failcnt = 0;
            p->rtt = now - start + 1;
            gen_wpmail(call);
            run_protocol(1);
        }
    }
    mblogout(0);
}

void fwdmainloop()
{
    settaskfn("fwdmainloop");
    session_t *s = cursession;
    if (!s)
        return;
    s->continuous = 1;
    s->userjob = 4;
    trace(0, 0, "fwdlogin", "%s via %s", s->call, s->uplink);
    fwdtrace_line("---- ", "login", '-');
    fwdpara *p = fpara();
    p->lastin = now_utc();
    p->incount++;
    if (callcount(s->call, 4, 0))
        return;
    uint32_t partner = p->options;
    if (has(partner, 'F')) {
        fwdputs("", "");
        put_flush();
    }
    putsid(0);
    settaskcmd("rx_wait_sid");
    settimeout(cfg.fwdtimeout);
    if (!has(partner, 'P'))
        fwdputs(">", "");
    char buf[120];
    if (!sidauswert(buf, 0))
        return;
    gen_wpmail(s->call);
    run_protocol(0);
}
