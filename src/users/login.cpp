// Login and logout, the session runner and the tasks that start sessions.
//
// A session task is started by the console ("Sysop" and further console
// windows), by the login daemon for an incoming link, or for an import file
// (users/import.cpp); each records how it started in task_t.start, and every
// rule for local sessions asks that record. The channel text (a link's last
// digipeater, chosen by the caller) is only shown and stored.
//
// Reads the text files msg/<name>.<language code> and issue.qvl; writes the
// user record (users4.qvl) at login and logout.
#include "users/login.h"
#include "users/logbook.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "base/config.h"
#include "base/datetime.h"
#include "base/fileutil.h"
#include "base/texts.h"
#include "base/utils.h"
#include "console/window.h"
#include "kernel/features.h"
#include "kernel/sema.h"
#include "kernel/session.h"
#include "kernel/startup.h"
#include "kernel/task.h"
#include "kernel/tasklist.h"
#include "kernel/trace.h"
#include "link/l2.h"
#include "link/termio.h"
#include "users/cmd.h"
#include "users/import.h"
#include "users/passwd.h"
#include "users/user.h"

namespace {
uint8_t startkind() { return curtask ? curtask->start : ST_NONE; }

// Lower-case copy of a word of at most max characters.
void lower(char *s)
{
    for (; *s; s++)
        if (*s >= 'A' && *s <= 'Z')
            *s = (char)(*s - 'A' + 'a');
}

// Loads or makes the record of the session's call into the session.
int load_session_user(int create)
{
    char c[8];
    snprintf(c, sizeof c, "%s", cursession->call);
    return loaduser(c, curuser, create);
}

bool users_file_ok()
{
    FILE *f = s_fopen("users4.qvl", "srb");
    if (!f)
        return false;
    s_fclose(f);
    return true;
}
} // namespace

// --- texts ---------------------------------------------------------------------------------

int local_sysop_session() { return startkind() == ST_CONSOLE || startkind() == ST_IMPORT_SYSOP; }
int import_session() { return startkind() == ST_IMPORT || startkind() == ST_IMPORT_SYSOP; }

const char *msgname(const char *name, const char *code)
{
    static char path[40];
    snprintf(path, sizeof path, "msg/%.12s.%.3s", name, code);
    lower(path);
    return path;
}

namespace {
// The text file of a name in the session's language, else GB, else DL.
const char *textfile(const char *name, uint32_t *mtime)
{
    char own[8];
    snprintf(own, sizeof own, "%s", ms(MSGSHORT));
    for (const char *code : {(const char *)own, "GB", "DL"}) {
        const char *path = msgname(name, code);
        if (uint32_t t = regfile_time(path)) {
            if (mtime)
                *mtime = t;
            return path;
        }
    }
    return nullptr;
}
} // namespace

int readtext(const char *name)
{
    settaskfn("readtext");
    const char *path = textfile(name, nullptr);
    FILE *f = path ? s_fopen(path, "lrt") : nullptr;
    if (!f)
        return 0;
    int c, last = '\n';
    while ((c = getc(f)) != EOF) {
        if (c == '%') {
            int m = getc(f);
            if (m == EOF) {
                put_char('%');
                last = '%';
                break;
            }
            char text[MAKROLEN];
            const char *out = m == '%' ? "%" : chartomakro((char)m, text);
            for (const char *p = out; *p; p++)
                put_char((unsigned char)*p);
            if (*out)
                last = (unsigned char)out[strlen(out) - 1];
            continue;
        }
        put_char(c);
        last = c;
    }
    s_fclose(f);
    if (last != '\n')
        put_char('\n');
    return 1;
}

void showaktuell(int request)
{
    settaskfn("showaktuell");
    uint32_t t = 0;
    textfile("aktuell", &t);
    if (!request && (!t || curuser->lastlogin >= t))
        return;
    if (t) {
        put_ms<66>(datestr(t, 12));
        readtext("aktuell");
    } else
        put_ms<67>();
    if (!request)
        newlines();
}

// --- login and logout ------------------------------------------------------------------------

int loginaccess(const char *call, const char *)
{
    settaskfn("loginaccess");
    bool imp = import_session();
    if ((!cfg.disable || imp) && (!cfg.sfonly || imp || fwdidx(call) >= 0))
        return 1;
    put_ms<73>(cfg.boxcall);
    cursession->msgver = 0;
    if (!strcasecmp(call, cfg.sysopcall))
        return 1;
    char line[82];
    get_line(line, 80, 1);
    if (!strncasecmp(line, "pw", 2) || !strncasecmp(line, "sy", 2))
        getpw();
    else if (features && features->mdpw && !strncasecmp(line, "md2", 3))
        md_sysop(2);
    else if (features && features->mdpw && !strncasecmp(line, "md5", 3))
        md_sysop(5);
    return cursession->sysop;
}

void mbsession(char *call, const char *channel, const char *owncall)
{
    settaskfn("mbsession");
    session_t *s = cursession;
    if (!s)
        return;
    setfield(s->mycall, owncall);
    strupr_ascii(s->mycall);
    setfield(curuser->speech, msg_calllang(call));
    s->msgver = 0;
    if (!loginaccess(call, channel))
        return;
    char c[10];
    snprintf(c, sizeof c, "%s", call);
    if (!call_ok(c))
        return;
    int type;
    const char *own = s->mycall;
    if (!own[0] || !strcasecmp(own, cfg.mycall[0]) || !strcasecmp(own, cfg.mycall[3]))
        type = 1;
    else if (!strcasecmp(own, cfg.mycall[1]))
        type = 2;
    else if (!strcasecmp(own, cfg.mycall[2]) && !cfg.sfonly)
        type = 4;
    else
        return;
    mblogin(c, type, channel);
    if (s->call[0]) {
        if (s->fwdmode)
            fwdmainloop();
        else
            cmdloop(1);
    }
    mblogout(0);
}

namespace {
// Kind 0 refusals; true when the login was refused (the session's call is then empty).
bool refused(session_t *s, user_t *u, const char *c)
{
    if (!s->sysop && cfg.maxlogins > 0 && callcount(c, 0, 1) >= cfg.maxlogins) {
        s->call[0] = 0;
        trace(0, 0, "mblogin", "%s - login rejected - maxlogin", c);
        return true;
    }
    if ((u->status & 2) && !s->sysop) {
        s->call[0] = 0;
        trace(0, 0, "mblogin", "%s - login rejected - status 2", c);
        return true;
    }
    if (u->status & 4) {
        trace(0, 0, "mblogin", "%s - connect rejected - status 4 - request sent", c);
        readtext("cstat4");
        put_flush();
        u->status = 2;
        char line[50], text[50];
        snprintf(line, sizeof line, "SP %s < %s NEW_USER: %s", cfg.sysopcall, cfg.boxcall, c);
        snprintf(text, sizeof text, "User: %s - Status 4.\n", c);
        genmail(line, text);
        saveuser(u);
        s->call[0] = 0;
        return true;
    }
    return false;
}

// The login password check; false when it failed (the session's call is then empty).
bool password_ok(session_t *s, user_t *u, const char *c, const char *chan)
{
    if (cfg.userpw >= 3 || (uint8_t)u->pw[0] <= 1 || u->loginpwtype > 2 || s->sysop)
        return true;
    if (!pw_allowed(PWK_USER, "userpw")) {
        s->call[0] = 0;
        return false;
    }
    if (u->pwline) {
        char discard[82];
        putf("Password: ");
        get_line(discard, 80, 1);
    }
    put_char('\n');
    int ok = user_challenge(*u);   // -1: the type is inactive in this build, no password confirmed
    if (input_waiting() == 13)
        get_char();
    if (ok == 0) {
        pwlog(c, chan, "userpw failure");
        pw_outcome(PWK_USER, 0);
        s->call[0] = 0;
        return false;
    }
    if (ok == 1) {
        s->pwok = 1;
        pw_outcome(PWK_USER, 1);
    }
    return true;
}

void greeting(session_t *s, user_t *u, char *c)
{
    putf("\nQuorvel V1.06 (DOS)%s", cfg.callformat ? " (CB) " : "");
    if (!readtext("ctext"))
        put_char('\n');
    if (u->helplevel == 2)
        readtext("cnew");
    newlines();
    if (cfg.asklogin)
        firstlogin(c);
    showaktuell(0);
    if (cfg.userpw >= 2 && (uint8_t)u->pw[0] <= 1 && !s->sysop) {
        readtext("pwonly");
        put_char('\n');
    }
    if (u->name[0])
        put_ms<68>(u->name);
    if (u->helplevel)
        put_ms<69>((int)u->helplevel, (int)u->lines);
    if (u->lastlogin)
        put_ms<70>(datestr(u->lastlogin, 12));
    else
        put_ms<71>();
    if (!u->mybbsok)
        put_ms<72>();
    else {
        char box[40];
        snprintf(box, sizeof box, "%s", u->mybbs);
        box[strcspn(box, ". ")] = 0;
        uint32_t now = now_utc();
        if (!strcasecmp(box, cfg.boxcall) && now - u->mybbstime > 15552000u) {
            // The renewal writes the record itself: what this login changed is saved first.
            saveuser(u);
            char addr[40];
            snprintf(addr, sizeof addr, "%s", u->mybbs);
            set_mybbs(c, addr, now, newbid(), c, 0, nullptr);
            loaduser(c, u, 0);
        }
    }
    newlines();
}

// The user's login command, each ','-separated part as a command that cannot end the session.
void login_command(session_t *s, user_t *u)
{
    char cmd[sizeof u->command];
    snprintf(cmd, sizeof cmd, "%s", u->command);
    u->lastlogin = s->login_time;
    saveuser(u);
    if (features && features->dudadado)
        fs_resetpath(s->fspath);   // every session starts in the first file-server area
    char *state = nullptr;
    for (char *part = strtok_r(cmd, ",", &state); part; part = strtok_r(nullptr, ",", &state)) {
        usercmd(part, 0);
        s->quit = 0;
        settimeout(cfg.usrtimeout);
    }
}
} // namespace

void mblogin(char *call, int logintype, const char *channel)
{
    settaskfn("mblogin");
    session_t *s = cursession;
    user_t *u = curuser;
    if (!s)
        return;
    if (s->call[0])
        mblogout(1);
    const char *chan = channel && *channel ? channel : cfg.boxcall;
    char c[8];
    snprintf(c, sizeof c, "%.6s", call);
    strupr_ascii(c);
    setfield(s->call, c);
    setfield(s->board, c);
    s->login_time = now_utc();
    s->txbytes = s->rxbytes = 0;
    s->txfiles = s->rxfiles = 0;
    s->pushcnt = 0;
    s->privofs = -1;
    s->direct = 1;
    bool imp = import_session();
    if (local_sysop_session())
        s->sysop = 1;
    if (s->sysop)
        diskfull_banner();
    uint32_t lastlogin_before = 0;
    if (loaduser(c, u, 1))
        lastlogin_before = u->lastlogin;
    else if (startkind() == ST_LINK) {
        // The record cannot be read or made (the lookup traced why): the
        // caller is told and the link ends, never a session on an empty record.
        putf("\nSorry, %s: your user record cannot be read. Please tell the sysop.\n", c);
        put_flush();
        s->call[0] = 0;
        return;
    } else {
        // The sysop at the box, imports and the box's own sessions go on (the
        // sysop can reorganise the user file), on defaults that are never written.
        userdefault(c, u);
        u->recno = 0;
    }
    u->logins++;
    if (!msg_langexists(u->speech)) {
        setfield(u->speech, msg_calllang(c));
        s->msgver = 0;
    }
    memset(s->bidtmp, 0, sizeof s->bidtmp);
    if (!u->lastcheck)
        u->lastcheck = now_utc();
    s->lastcheck = u->lastcheck;
    int partner = fwdidx(c) >= 0;
    int kind = 0;
    if (!imp && (logintype == 2 || logintype == 3))
        kind = partner ? 1 : 2;
    else if (!imp && logintype == 1)
        kind = partner ? 1 : 0;
    s->fwdmode = (int16_t)kind;
    setfield(s->uplink, chan);
    setfield(u->digi, chan);
    if (imp)
        s->pwok = 1;   // an import's mail to remote addressees is kept, as a password login's
    if (kind == 0) {
        if (date_cmp(lastlogin_before, now_utc()))
            u->todaybytes = 0;
        trace(0, 0, "mblogin", "%s %s", c, chan);
        if (!imp && refused(s, u, c))
            return;
        if (startkind() == ST_LINK && autosysop())
            s->sysop = 1;
        if (logintype != 0) {
            if (!imp && !password_ok(s, u, c, chan))
                return;
            greeting(s, u, c);
            if (u->reject[0]) {
                u->reject[78] = 0;
                size_t n = strlen(u->reject);
                if (u->reject[n - 1] != ' ')
                    u->reject[n] = ' ', u->reject[n + 1] = 0;
            }
            if (!imp)
                login_command(s, u);
        }
    }
    u->lastlogin = s->login_time;
    if (u->away == 1 && u->awayendtime && u->awayendtime <= now_utc())
        u->away = 0;
    else if (u->away && via_radio()) {
        putf("\nNote: You are currently marked as away, disable now? (Y/N):");
        char a = upcase((char)get_char());
        if (a == 'Y' || a == 'J')
            u->away = 0;
    }
    saveuser(u);
}

void mblogout(int mode)
{
    session_t *s = cursession;
    if (!s || !curuser || !s->call[0] || !s->login_time)
        return;
    settaskfn("mblogout");
    user_t *u = curuser;
    if (!users_file_ok())
        trace(2, 0, "mblogout", "no access to userfile");
    else if (!load_session_user(0))
        trace(2, 0, "mblogout", "no user %s", s->call);
    else {
        u->todaybytes += s->rxbytes + s->txbytes;
        u->lastlogin = s->login_time;
        saveuser(u);
    }
    if (mode == 0 && s->fwdmode == 0) {
        readtext("qtext");
        put_flush();
    }
    uint8_t st = startkind();
    if (st != ST_IMPORT && st != ST_IMPORT_SYSOP && st != ST_MAILSV && st != ST_POCSAG)
        logbuch();
    if (s->sysop) {
        char line[] = "******** Logout";
        cmdlog(line);
    }
    static const char *const how[] = {"logout", "kill", "disconnect"};
    const char *word = how[mode >= 0 && mode <= 2 ? mode : 0];
    if (s->fwdmode)
        fwdtrace_line("---- ", word, '-');
    trace(0, 0, "mblogout", "%s (%s)", s->call, mode == 2 ? "disc" : word);
    if (mode == 0 && s->fwdmode == 0)
        wdelay(246);
    s->call[0] = 0;
    s->board[0] = 0;
    if (curtask)
        curtask->cputicks = 0;
}

void firstlogin(char *call)
{
    settaskfn("firstlogin");
    if (!via_radio())
        return;
    user_t *u = curuser;
    struct question {
        const char *prompt, *keyword;
        const char *field;
    };
    const question asks[] = {{"\nName     : ", "NAME", u->name},
                             {"\nQTH      : ", "QTH", u->qth},
                             {"\nZIP-Code : ", "ZIP", u->zip},
                             {"HomeBBS  : ", "MYBBS", u->mybbs}};
    // A field that ALTER would not set for this session (the home BBS without
    // a password login under USERPW 2) is not asked: no answer could end the
    // question, and the login would never reach the prompt.
    auto unanswered = [](const question &q) { return !q.field[0] && !alter_refused(q.keyword); };
    if (unanswered(asks[0]) || unanswered(asks[3])) {
        readtext("cein");
        for (const question &q : asks) {
            bool bbs = q.field == u->mybbs;
            while (unanswered(q) && !stopreq) {
                putf("%s", q.prompt);
                char answer[34];
                if (!get_line(answer, 32, 1))
                    return;   // the input ended
                if (answer[0] || bbs)
                    mbalter(q.keyword, answer, call);
                if (bbs)
                    put_char('\n');
            }
        }
    }
    if (cfg.userquota && u->helplevel == 2 && !(u->status & 1)) {
        putf("If you want to switch off the userquota (READ/SEND)\nlimitation, answer 'yes'. The system will "
             "send an automatically\ngenerated mail to the sysop informing him/her about your request.\nYes/No:");
        if (upcase((char)get_char()) != 'Y')
            return;
        put_char('\n');
        session_t *s = cursession;
        uint8_t was = s->sysop;
        s->sysop = 1;
        char one[] = "1";
        mbalter("H", one, call);
        char line[80], text[120];
        snprintf(line, sizeof line, "SP %s < %s NO_QUOTA: %s(%s)", cfg.sysopcall, cfg.boxcall, call, u->name);
        snprintf(text, sizeof text, "User : %s Name: %s Home-bbs: %s\n No userquota.\n", call, u->name, u->mybbs);
        genmail(line, text);
        s->sysop = was;
    }
}

// --- the console --------------------------------------------------------------------------------

int getlogin(char *buffer, int, const char *)
{
    settaskfn("getlogin");
    if (FILE *f = s_fopen("issue.qvl", "lrt")) {
        for (int c; (c = getc(f)) != EOF;)
            put_char(c);
        s_fclose(f);
    }
    putf(cfg.callformat ? "\n\nQuorvel-Mailbox V1.06 (DOS) (CB)\n" : "\n\nQuorvel-Mailbox V1.06 (DOS)\n");
    for (int tries = 0; tries < 3 && !stopreq; tries++) {
        putf("\n%s login: ", cfg.boxcall);
        char in[12];
        get_line(in, 8, 1);
        strupr_ascii(in);
        bool star = in[0] == '*';
        char *word = in + star;
        char call[12];
        snprintf(call, sizeof call, "%s", !strcmp(word, ".") ? cfg.sysopcall : word);
        if (call_ok(call)) {
            put_char('\n');
            strcpy(buffer, call);
            return star ? 2 : 1;
        }
        if (in[0]) {
            putf("\nlogin incorrect.\n");
            wdelay(1000);
        }
    }
    putf("\nsorry.\n\n");
    wdelay(534);
    return 0;
}

namespace {
// Places the current task's window with the given corners and ring.
void place_window(int x1, int y1, int x2, int y2, const char *name, uint16_t ring)
{
    if (!curwin)
        return;
    curwin->x1 = (int16_t)x1;
    curwin->y1 = (int16_t)y1;
    curwin->x2 = (int16_t)x2;
    curwin->y2 = (int16_t)y2;
    preparewin(win_redraw, name, ring);
}

int conwins;   // open console windows, each shifted by one from the last
void conwin_closed() { conwins--; }
} // namespace

void mbwindows(char *name)
{
    settaskfn("mbwindows");
    curtask->start = ST_CONSOLE;
    place_window(0, scr_rows / 3 + 1, scr_cols - 1, scr_rows - 1, name, (uint16_t)(scr_rows * 60));
    putf("\n");
    mbmainbegin();
    while (!stopreq) {
        char call[12];
        if (getlogin(call, 0, "Console") && !stopreq)
            mbsession(call, "Console", "");
        if (cursession)
            cursession->quit = 0;
    }
    wclose();
}

void conwin(char *param)
{
    settaskfn("conwin");
    curtask->start = ST_CONSOLE;
    char call[10], own[10];
    char *rest = get_word(param, call, 9);
    get_word(rest, own, 9);
    if (!call_ok(call))
        snprintf(call, sizeof call, "%s", cfg.sysopcall);
    // Each window starts one column right and one row down from the one
    // before, and ends at the screen's edges; after as many as leave a
    // usable window the steps begin again.
    int top = scr_rows / 3 + 1;
    int steps = std::max(1, std::min(scr_cols - 40, scr_rows - 1 - top - 5));
    int shift = (conwins++ % steps) + 1;
    atkill(conwin_closed);
    place_window(shift, top + shift, scr_cols - 1, scr_rows - 1, call, 3000);
    mbsession(call, "Console", own);
    wclose();
}

namespace {
// A small window that shows a listing afresh every `period` ms until shutdown.
void listwin(int period, void (*show)(uint32_t), uint32_t arg)
{
    while (!stopreq) {
        if (win_t *w = curwin) {
            w->ringpos = 0;
            w->wraps = 0;
            w->row = w->col = 0;
            if (w->ring)
                memset(w->ring, 0, w->ringsize);
            show(arg);
            if (w->redraw)
                w->redraw(1);
        }
        wdelay((uint16_t)period);
    }
    wclose();
}
} // namespace

void monwin(char *)
{
    settaskfn("monwin");
    place_window(0, 1, 29, scr_rows / 3, "Users", 400);
    listwin(534, [](uint32_t) { userlist(1); }, 0);
}

void taskwin(char *options)
{
    settaskfn("taskwin");
    snprintf(curtask->name, sizeof curtask->name, "Tasks");
    uint32_t letters = 0;
    for (const char *p = options; *p; p++)
        if (*p >= 'a' && *p <= 'z')
            letters |= 1u << (*p - 'a');
        else if (*p >= 'A' && *p <= 'Z')
            letters |= 1u << (*p - 'A');
    place_window(0, 1, scr_cols - 1, scr_rows / 3, "Tasks", 2000);
    listwin(492, [](uint32_t o) { listprocess(o); }, letters);
}

void beep(int kind)
{
    if (!cfg.sysopbell)
        return;
    // The tones of each kind (Hz, ms, pause ms); the terminal bell stands in
    // for the PC speaker, one ring per tone, and the durations are kept.
    struct tone {
        int hz, ms, pause;
    };
    static const tone start[] = {{800, 20, 0}, {1100, 15, 0}, {1700, 10, 0}, {800, 20, 0}, {1100, 15, 0},
                                 {1700, 10, 0}, {800, 20, 0}, {1100, 15, 0}, {1700, 10, 0}};
    static const tone conn[] = {{800, 50, 50}, {1100, 50, 50}, {1700, 50, 100}};
    static const tone disc[] = {{2000, 50, 50}, {2000, 50, 100}};
    static const tone other[] = {{2000, 50, 50}, {1100, 50, 100}};
    struct set {
        const tone *t;
        int n;
    };
    static const set sets[] = {{start, 9}, {conn, 3}, {disc, 2}, {other, 2}};
    const set &s = sets[kind >= 0 && kind <= 3 ? kind : 3];
    for (int i = 0; i < s.n; i++) {
        ::beep();
        wdelay((uint16_t)(s.t[i].ms + s.t[i].pause));
    }
}

// --- links ----------------------------------------------------------------------------------

void boxusertask(char *conntext)
{
    settaskfn("boxusertask");
    curtask->start = ST_LINK;
    char call[8];
    int n = 0;
    for (const char *p = conntext; *p && n < 6; p++) {
        char ch = upcase(*p);
        if (!((ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9')))
            break;
        call[n++] = ch;
    }
    call[n] = 0;
    char first[40], port[10], down[10];
    char *rest = get_word(conntext, first, 39);
    rest = get_word(rest, port, 9);
    get_word(rest, down, 9);
    setfield(curtask->downlink, down);
    l2_flushrx();
    beep(1);
    setfield(curtask->name, call);
    char own[10];
    l2_peercall(own);
    mbsession(call, port, own);
    l2_disc(cursession && cursession->quit == 2 ? 0 : 1);
    l2_flushrx();
    beep(2);
}
