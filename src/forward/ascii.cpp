// The plain-text forward protocol (see ascii.h): the state machine of both
// sides, sending the queued mail with its bookkeeping, and the receiving
// command loop, which hands every send line to message entry.
#include "forward/ascii.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <strings.h>

#include "base/config.h"
#include "base/fileutil.h"
#include "base/utils.h"
#include "forward/fbb.h"
#include "forward/filefwd.h"
#include "forward/fwdconfig.h"
#include "forward/fwdsess.h"
#include "forward/routing.h"
#include "kernel/sema.h"
#include "kernel/session.h"
#include "kernel/task.h"
#include "kernel/tasklist.h"
#include "kernel/trace.h"
#include "link/termio.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/timers.h"
#include "store/change.h"
#include "store/listfile.h"
#include "store/msgfile.h"
#include "store/send.h"
#include "users/alter.h"

namespace {
constexpr int MAXTRIES = 5;        // offers of one message when its binary part fails
constexpr int MAXUNANSWERED = 11;  // erase lines sent before their prompts are awaited
constexpr int SENDLINE_MAX = 117;  // characters of a received command line
constexpr int MAXLATER = 20;       // entries kept back after LATER in one session

session_t &ses() { return *cursession; }
bool sid_has(char letter) { return ses().options & fwdopt(letter); }

// Queue entries the partner answered LATER to in this session: they stay
// queued, and are neither offered again nor count as due until the session
// ends. Per task, as several sessions run at once.
std::map<int, std::set<std::string>> later_refs;
std::set<std::string> &later() { return later_refs[curtid]; }

// Whether an address begins with a call sign (its part before the first '.').
bool at_is_call(const char *address)
{
    char first[40];
    snprintf(first, sizeof first, "%s", address);
    first[strcspn(first, ".")] = 0;
    return first[0] && addr_kind(first) == 1;
}

// The first due entry of a queue that was not kept back, into out (80 bytes).
bool next_entry(const char *call, char kind, char *out)
{
    std::set<std::string> &kept = later();
    int n = (int)kept.size() + 1;
    std::string buf((size_t)n * 81 + 1, '\0');
    char *b = buf.data();
    int got = getfwdlistentry(call, kind, n, &b);
    const char *e = buf.data();
    for (int i = 0; i < got; i++, e += strlen(e) + 1)
        if (!kept.count(e)) {
            snprintf(out, 80, "%s", e);
            return true;
        }
    return false;
}

// The end mark behind a message text.
void put_endmark(bool binary)
{
    if (ses().fwdmode == 3)
        putf(binary ? "\n" : "/EX\n");
    else if (!binary)
        putf("\x1a\n");
}

// Waits for the prompts of n commands: false when one did not come.
bool await_prompts(int &n)
{
    char buf[120];
    for (; n > 0; n--)
        if (!waitfwdprompt(buf))
            return false;
    return true;
}

// One line of an open file at pos (at most max characters kept, the line end
// dropped); len gets its length with a one-byte line end. False at the end.
bool line_at(FILE *f, long pos, char *line, size_t max, size_t &len, long &next)
{
    if (fseek(f, pos, SEEK_SET) != 0)
        return false;
    size_t n = 0;
    int c;
    bool any = false;
    while ((c = getc(f)) != EOF) {
        any = true;
        if (c == '\n')
            break;
        if (n < max)
            line[n] = (char)c;
        n++;
    }
    if (!any)
        return false;
    if (n && n <= max && line[n - 1] == '\r')
        n--;
    line[n < max ? n : max] = 0;
    len = n + 1;
    next = ftell(f);
    return true;
}

// The offer line of the current message; the partner's answer letter (0
// when no answer came).
char fwdsendbefehl()
{
    session_t &s = ses();
    char to[sizeof s.to];
    setfield(to, s.to);
    if (!sid_has('D'))
        to[6] = 0;
    char type = s.type == 'A' && !sid_has('A') ? 'P' : s.type;
    char line[200];
    int n = snprintf(line, sizeof line, "S%c %s", type, to);
    char first[sizeof s.at];
    setfield(first, s.at);
    first[strcspn(first, ".")] = 0;
    if (s.at[0] && (s.fwdmode == 1 || s.fwdmode == 3) && !(s.usermail && !strcasecmp(first, s.call)))
        n += snprintf(line + n, sizeof line - (size_t)n, " @ %s", s.at);
    n += snprintf(line + n, sizeof line - (size_t)n, " < %s $%s", s.from, s.bid);
    if (s.lifetime && sid_has('D'))
        snprintf(line + n, sizeof line - (size_t)n, " # %u", (unsigned)s.lifetime);
    fwdputs(line, "");
    trace(0, 0, s.call, ">%s", line);
    char cmd[160];
    snprintf(cmd, sizeof cmd, "%s < %s @%s%s%s $%s", s.to, s.from, s.at, s.fwdby[0] ? " ~" : "", s.fwdby, s.bid);
    settaskcmd(cmd);
    if (s.fwdmode == 3)
        return 'O';
    char answer[40];
    for (;;) {
        if (!fwdgets(answer, 38))
            return 0;
        size_t len = strlen(answer);
        if (len && answer[len - 1] != '>')
            return (char)toupper((unsigned char)answer[0]);
    }
}

// Sends subject and text of the open message (behind line 3) with its end
// mark; the file is closed.
void send_text(FILE *f)
{
    session_t &s = ses();
    char subject[SUBJECT_LEN + 3] = "";
    if (!fgets(subject, sizeof subject, f))
        subject[0] = 0;
    subject[strcspn(subject, "\r\n")] = 0;
    fwdputs(subject, "");
    if (s.boxtype == 2)
        put_flush();
    fwdtrace_line("---- ", "[text file]", 'S');
    s.userjob = 3;
    bool binary = s.binstart != 0;
    uint32_t before = s.txbytes;
    uint64_t started = mono_ms();
    readmail(f, 0);
    uint32_t seconds = (uint32_t)((mono_ms() - started) / 1000);
    uint32_t bytes = s.txbytes - before;
    put_endmark(binary);
    s.userjob = 2;
    s.txfiles++;
    // A file has no link to measure: the export publishes its own quality.
    if (s.fwdmode == 3)
        fpara()->mailtx++;
    else
        linkquality(seconds, bytes);   // counts the mail sent, as in FBB
}
} // namespace

// --- sending ----------------------------------------------------------------------------------

int fwdsendfile()
{
    settaskfn("fwdsendfile");
    session_t &s = ses();
    std::string path = lower_ascii(s.mailpath);
    FILE *f = s_fopen(path.c_str(), "srb");
    if (!f)
        return 2;
    int ok = scanheader(f, fpara());
    s_fclose(f);
    if (!ok)
        return held_back(s.hold) ? 6 : 2;   // a held message keeps its entry
    f = s_fopen(path.c_str(), "srb");
    if (!f)
        return 2;
    if (at_is_call(s.at))
        while (!lock_set(s.mailpath)) {
            s_fclose(f);
            wdelay(7079);
            if (!(f = s_fopen(path.c_str(), "srb")))
                return 2;
        }
    char line[FWDLINE_LEN + READLINE_LEN];
    bool head = fgets(line, sizeof line, f) && fgets(line, sizeof line, f);
    if (head && line[0] == '*') {
        trace(0, 0, "fwdsendfile", "erased %s>%s %s", s.from, s.to, s.call);
        head = false;
    } else if (head && !fgets(line, sizeof line, f))
        head = false;
    if (!head) {
        s_fclose(f);
        return 2;
    }
    char answer = fwdsendbefehl();
    bool sent = false;
    switch (answer) {
    case 'O':
    case 'H':
        send_text(f);
        f = nullptr;
        sent = true;
        // Into a forward file: on disk before the entry goes, or it stays
        // (and counts as not sent: its forward count is raised only now).
        if (!fwdfile_flushed())
            return 3;
        if (s.type != 'B' && s.prop < 127) {
            s.prop++;
            writemailflags();
        }
        break;
    case 'E':
    case 'L':
    case 'N':
    case 'R':
        break;
    default:
        s_fclose(f);
        return 3;
    }
    if (f)
        s_fclose(f);
    char buf[120];
    switch (waitfwdprompt(buf)) {
    case 0:
        return 3;
    case 2:
        if (s.binstart) {
            trace(1, 0, "fwdsendfile", "AutoBIN CRC failure %s>%s @%s", s.from, s.to, s.at);
            return 4;
        }
        return 0;
    default:
        // LATER and E (the offer not understood now) keep the entry for a later session.
        return sent ? 0 : answer == 'R' ? 5 : answer == 'L' || answer == 'E' ? 6 : 1;
    }
}

void fwdproc_reply(char answer)
{
    settaskfn("fwdproc_reply");
    session_t &s = ses();
    bool personal = s.type == 'P' || s.type == 'A';
    switch (answer) {
    case '+':
        if (at_is_call(s.at) || s.fwdmode == 2)
            markerased('F', 0, 0);
        else
            markfwd();
        break;
    case 'R':
        s.hold = 'R';
        add_hold("rejected", 1);
        if (personal) {
            writemailflags();
            marklifetime(30);
        }
        break;
    default:
        if (personal) {
            if ((unsigned char)s.prop <= '!' && s.fwdmode != 2 && addr_kind(s.to) == 1) {
                s.hold = 'N';
                add_hold("already rcvd", 0);
                writemailflags();
            }
            markerased('F', 0, 0);
        } else if (s.type == 'B' && at_is_call(s.at))
            markerased('F', 0, 0);
        markfwd();
        break;
    }
}

int sendonemail(const char *ref)
{
    settaskfn("sendonemail");
    session_t &s = ses();
    if (!setfullpath(ref)) {
        trace(0, 0, "sendonemail", "dir %s", board_aus_path(ref));
        return 0;
    }
    int result = 0;
    for (int attempt = 1; attempt <= MAXTRIES; attempt++) {
        int r = fwdsendfile();
        waitevent(EV_TURN);
        if (r == 4) {
            if (attempt == MAXTRIES)
                markfwd();
            continue;
        }
        if (r == 0)
            fwdproc_reply('+');
        else if (r == 1)
            fwdproc_reply('-');
        else if (r == 5)
            fwdproc_reply('R');
        else if (r == 2)
            markfwd();
        else if (r == 6) {
            trace(0, 0, "sendonemail", "later %s", ref);
            result = 1;
        } else
            result = 4;
        break;
    }
    lock_clr(s.mailpath);
    return result;
}

int scan_fwdfile(char kind)
{
    settaskfn("scan_fwdfile");
    session_t &s = ses();
    fpara()->pending = 0;
    char entry[80];
    while (next_entry(s.call, kind, entry)) {
        int r = sendonemail(entry);
        if (r == 4)
            return 4;
        if (r == 1) {
            if (later().size() >= MAXLATER)
                return 1;
            later().insert(entry);
        } else if (!delfwdlistentry(entry)) {
            // An entry that cannot be deleted would be offered for ever.
            trace(1, 0, "scan_fwdfile", "%s: entry stays %s", s.call, entry);
            return 4;
        }
        if (!s.usermail && fpara()->pending == 2)
            return 3;
        waitevent(EV_TURN);
    }
    return 1;
}

int scan_userfile(const char *call, int test)
{
    settaskfn("scan_userfile");
    const char *ufwd = user_ufwd(call);
    if (!ufwd || (unsigned char)ufwd[0] == 1)
        return test ? 0 : 1;
    std::string path = lower_ascii(std::string(cfg.userpath) + "/" + call + "/list.qvl");
    int fd = s_open(path.c_str(), "srb");
    if (fd < 0)
        return test ? 0 : 1;
    listentry e;
    for (uint64_t at = 0; pf_readat(fd, &e, sizeof e, at); at += sizeof e) {
        waitevent(EV_TURN);
        if (e.mark != '>')
            continue;
        if (test) {
            s_close(fd);
            return 1;
        }
        char ref[20];
        snprintf(ref, sizeof ref, "%s/%.7s", call, e.file);
        strupr_ascii(ref);
        if (later().count(ref))
            continue;
        s_close(fd);
        int r = sendonemail(ref);
        if (r == 4)
            return 4;
        if (r == 1)
            later().insert(ref);
        if ((fd = s_open(path.c_str(), "srb")) < 0)
            return 1;
    }
    s_close(fd);
    return test ? 0 : 1;
}

int scan_emfile(const char *prefix)
{
    settaskfn("scan_emfile");
    session_t &s = ses();
    fpara()->pending = 0;
    std::string name = lower_ascii(std::string(prefix) + s.call + ".qvl");
    FILE *f = s_fopen(name.c_str(), "srb");
    if (!f)
        return 1;
    if (s.boxtype == 2 && s.boxversion <= 17) {
        s_fclose(f);
        filedel(name.c_str());
        return 0;
    }
    bool option_e = fpara()->options & fwdopt('E');
    int unanswered = 0;
    bool stopped = false;
    char line[161];
    size_t len;
    for (long pos = 0, next; line_at(f, pos, line, 160, len, next); pos = next) {
        if ((unsigned char)line[0] <= ' ')
            continue;
        s_fclose(f);
        if (len >= 41 && len <= 69) {
            settaskcmd(line);
            if (s.boxtype == 2 && line[0] == 'M') {
                // The first word holding '.' loses everything from that '.' on.
                for (char *w = line; *w;) {
                    size_t wl = strcspn(w, " ");
                    char *dot = (char *)memchr(w, '.', wl);
                    if (dot) {
                        memmove(dot, w + wl, strlen(w + wl) + 1);
                        break;
                    }
                    w += wl;
                    w += strspn(w, " ");
                }
            }
            char *dollar = strstr(line, " $");
            if (option_e && dollar) {
                char *behind = dollar + 1 + strcspn(dollar + 1, " ");
                std::string cmd(line, (size_t)(behind - line));
                std::string rest = *behind ? behind + 1 : "";
                putf("S %s\n%s\n\n", cmd.c_str(), rest.c_str());
            } else
                putf("S %s\n", line);
            put_endmark(false);
            if (!fwdfile_flushed())
                return 4;
            fwdtrace_line("S ", line, 'S');
            waitevent(EV_TURN);
            unanswered++;
            if ((option_e || s.boxtype == 2 || unanswered > MAXUNANSWERED) && !await_prompts(unanswered))
                return 4;
        }
        waitevent(EV_TURN);
        if (!(f = s_fopen(name.c_str(), "sr+b")))
            return 4;
        if (fseek(f, pos, SEEK_SET) == 0) {
            fputc(' ', f);
            fflush(f);
        }
        if (fpara()->pending) {
            stopped = true;
            break;
        }
    }
    s_fclose(f);
    if (!await_prompts(unanswered))
        return 4;
    if (!stopped)
        filedel(name.c_str());
    return 0;
}

int chkforward(const char *call)
{
    settaskfn("chkforward");
    session_t &s = ses();
    if (s.fwdmode != 1)
        return scan_userfile(call, 1);
    char entry[80];
    if (isforwardtime(call, 0) && next_entry(call, 'u', entry))
        return 1;
    if (isforwardtime(call, 1) && next_entry(call, 'i', entry))
        return 1;
    // Erase and white-pages lines count only where they would be sent.
    if (sid_has('D') && isforwardtime(call, 2) && next_entry(call, 'm', entry))
        return 1;
    return 0;
}

int fwdputfiles()
{
    settaskfn("fwdputfiles");
    session_t &s = ses();
    s.userjob = 2;
    if (fwdbusy(s.call))
        return 2;
    if (s.fwdmode != 1)
        return scan_userfile(s.call, 0);
    int r = scan_fwdfile('u');
    if (r != 1)
        return r;
    if (isforwardtime(s.call, 1) && (r = scan_fwdfile('i')) != 1)
        return r;
    if (sid_has('D') && isforwardtime(s.call, 2))
        return scan_emfile("fwd/m_");
    return r;
}

void forget_later() { later_refs.erase(curtid); }

// --- receiving ---------------------------------------------------------------------------------------

int fwdcmd()
{
    settaskfn("fwdcmd");
    session_t &s = ses();
    s.continuous = 1;
    s.userjob = 4;
    char buf[120];
    int got = fwdgets_whole(buf, SENDLINE_MAX);
    if (!got)
        return 2;
    if (s.fwdmode == 3 && curtask && curtask->inkind == 0)
        return 2;
    const char *line = buf + strspn(buf, " ,");
    if (!*line)
        return 0;
    trace(0, 0, s.call, "%s", line);
    settaskcmd(line);
    if (*line == '[')
        return 0;
    if (*line == '*')
        return 2;
    static const char *const words[] = {"SEND", "SB", "SP", "ST", "SA", "F>", ">", nullptr};
    static const char types[] = {'?', 'B', 'P', 'T', 'A'};
    const char *cursor = line;
    int k = kwlookup(words, &cursor, 1);
    if (got < 0) {
        // A send line cut at the limit would be stored with its rest as the
        // subject: the offer is refused whole, and its text in a file
        // exchange passed over. Any other line of that length is no command.
        if (k < 1 || k > 5)
            return 3;
        trace(1, 0, s.call, "send line longer than %d characters", SENDLINE_MAX);
        s.userjob = 5;
        putrej("send line too long");
        if (s.fwdmode == 3)
            drop_text();
        s.userjob = 4;
        s.errcount = 0;
        return 0;
    }
    if (k >= 1 && k <= 5) {
        s.userjob = 5;
        s.type = types[k - 1];
        char args[120];
        snprintf(args, sizeof args, "%s", cursor);
        int stored = mbsend(args, 0);
        if (stored)
            fpara()->mailrx++;
        s.userjob = 4;
        s.errcount = 0;
        // A mail the disk did not keep ends the session before the prompt
        // that would tell the partner it arrived: the partner keeps it queued.
        return stored < 0 ? 2 : 0;
    }
    if (k == 6)
        return 1;
    if (k == 7)
        return s.errcount++ <= 5 ? 0 : 3;
    return 3;
}

// --- the state machine -------------------------------------------------------------------------------

void ascii_fwdmachine(int outgoing)
{
    settaskfn("ascii_fwdmachine");
    session_t &s = ses();
    settaskcmd("fwd_loop");
    later().clear();
    s.errcount = 0;
    enum { SEND, DELAY, RECEIVE, PROMPT, DONE, END };
    int state = outgoing ? SEND : PROMPT;
    bool sent = false, lastround = false;
    int rounds = 0;
    while (state != END) {
        switch (state) {
        case SEND:
            settaskcmd("fwd_send");
            s.userjob = 2;
            switch (fwdputfiles()) {
            case 0:
            case 3:
                sent = true;
                break;
            case 1:
                state = DELAY;
                rounds = 0;
                break;
            case 2:
                fwdputs("***send_2connects", "");
                state = END;
                break;
            default:
                fwdputs("***send_error", "");
                state = END;
                break;
            }
            break;
        case DELAY:
            settaskcmd("fwd_delay");
            s.userjob = 2;
            if (lastround) {
                state = DONE;
                break;
            }
            if (s.fwdmode == 2)
                lastround = true;
            if (chkforward(s.call)) {
                state = SEND;
                break;
            }
            if (s.fwdmode == 1 && sent) {
                wdelay(510);
                if (rounds++ < 300)
                    break;
            }
            if (callcount(s.call, 4, 0) || callcount(s.call, 5, 0) || !outgoing)
                state = DONE;
            else {
                fwdputs("F>", "");
                state = RECEIVE;
            }
            break;
        case RECEIVE:
            settaskcmd("fwd_rec");
            switch (fwdcmd()) {
            case 0:
                state = PROMPT;
                break;
            case 1:
                state = DELAY;
                rounds = 0;
                break;
            case 2:
                state = END;
                break;
            default:
                fwdputs("***syntax_error", "");
                state = END;
                break;
            }
            break;
        case PROMPT:
            settaskcmd("fwd_pro");
            fwdputs(">", "");
            state = RECEIVE;
            break;
        case DONE:
            fwdputs("***done", "");
            state = END;
            break;
        }
        wdelay(156);
    }
    put_flush();
    wdelay(timer_len(5000));
    later_refs.erase(curtid);
}
