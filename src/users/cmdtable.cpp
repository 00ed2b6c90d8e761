// The user command table and the actions of its rows.
//
// Rows 1 to 88 are the same in every program; the tail follows in its fixed
// order, each row only in the programs that have its feature. The action of a
// row does what belongs to the interpreter (activity, option kind, argument
// checks) and then calls the row's operation. Where an operation is switched
// off in the configuration (TELL while TELLMODE is 0), `cmd_later` answers
// text 165 with the row's word, and the command counts as executed.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "base/config.h"
#include "base/datetime.h"
#include "base/fileutil.h"
#include "base/regex.h"
#include "base/texts.h"
#include "base/utils.h"
#include "forward/afwd.h"
#include "forward/fwdconfig.h"
#include "forward/fwdsess.h"
#include "forward/hadr.h"
#include "forward/routing.h"
#include "kernel/sema.h"
#include "kernel/session.h"
#include "kernel/startup.h"
#include "kernel/task.h"
#include "kernel/taskmem.h"
#include "kernel/tasklist.h"
#include "kernel/trace.h"
#include "link/termio.h"
#include "services/runutil.h"
#include "store/bid.h"
#include "store/check.h"
#include "store/listfile.h"
#include "store/listing.h"
#include "store/purge.h"
#include "store/read.h"
#include "store/send.h"
#include "store/tree.h"
#include "users/cmd.h"
#include "users/help.h"
#include "users/login.h"
#include "users/logbook.h"
#include "users/passwd.h"
#include "users/user.h"

namespace {
session_t &ses() { return *cursession; }
constexpr uint32_t opt(char letter) { return 1u << (letter - 'A'); }

// A valid call sign (the text itself is not changed).
bool is_call(const char *text)
{
    char call[8];
    size_t n = strlen(text);
    if (n >= sizeof call)
        return false;
    memcpy(call, text, n + 1);
    return call_ok(call);
}

// --- messages: listing, entry, reading, changing --------------------------------------
void c_dir(char *arg, const cmdrow &row)
{
    ses().userjob = UJ_LIST;
    ses().optkind = row.word[0] == 'L' ? 2 : 0;   // LIST: the list form
    mbdir(arg, row.word[0] == 'L');
}

void c_send(char *arg, const cmdrow &row)
{
    ses().type = row.word[1] == 'E' ? '?' : row.word[1];   // SEND '?', SA 'A', SB 'B', SP 'P'
    ses().userjob = UJ_SEND;
    if (!*arg)
        put_ms<85>();
    else
        mbsend(arg, 1);
}

// READ and NEXT read (kind 0), HEADER and KOPF show only the heads (kind 1).
void as_read(char *arg, const cmdrow &row)
{
    if (ses().userjob != UJ_TELL)
        ses().userjob = UJ_READ;
    ses().optkind = 4;
    mbread(arg, row.word[0] == 'H' || row.word[0] == 'K' ? RK_HEADER : RK_READ);
}

void c_read(char *arg, const cmdrow &row) { as_read(arg, row); }

// The commands that change messages, each with its mode.
void c_change(char *arg, const cmdrow &row)
{
    std::string_view w = row.word;
    int mode = w == "ERASE"      ? CM_ERASE
               : w == "UNERASE"  ? CM_UNERASE
               : w == "FORWARD"  ? CM_FORWARD
               : (w == "TRANSFER" || w == "CP") ? CM_TRANSFER
               : w == "UNREAD"   ? chmode_unread()
                                 : CM_LIFETIME;   // SETLIFETIME, LT
    mbchange(arg, mode, 1);
}

// REPLY, COMMENT, FOLLOWUP: the message is the argument or the one NEXT reached.
void c_reply(char *arg, const cmdrow &row)
{
    ses().userjob = UJ_SEND;
    if (*arg || (ses().nextboard[0] && ses().nextnum > 0))
        mbchange(arg, row.word[0] == 'R' ? CM_REPLY : CM_COMMENT, 1);
    else
        put_ms<86>();
}

void c_convers(char *arg, const cmdrow &row) { convers(arg, row.word); }

void c_wall(char *arg, const cmdrow &)
{
    if (*arg)
        mbtalk(ses().call, "ALL", arg);
    else
        put_ms<90>();
}

void c_check(char *arg, const cmdrow &)
{
    session_t &s = ses();
    s.userjob = UJ_LIST;
    s.optkind = 6;
    // The check list is no mailbox: cleared before the options are made, or
    // a session standing in a mailbox would get the mailbox variant of kind
    // 6, which is the PS mask.
    s.usermail = 0;
    parse_opts(arg);
    apply_opts();
    uint32_t since = 0;
    if (!*arg && !(s.options & opt('R'))) {
        loaduser(s.call, &s.user, 0);
        since = s.user.lastcheck;   // the listing starts at the user's last CHECK
        s.lastcheck = now_utc();
    }
    parse_range(arg);
    char pattern[31] = "";
    if (!quoted_arg(arg, pattern, 30)) {
        // A plain pattern: what is left of the argument.
        char *p = arg + blankcount(arg);
        rtrim(p);
        snprintf(pattern, sizeof pattern, "%s", p);
    }
    mbcheck(pattern, since);
}

// CD: the board or mailbox that DIR, LIST and READ take without a name (the
// prompt shows it); without an argument the own mailbox.
void c_cd(char *arg, const cmdrow &)
{
    session_t &s = ses();
    char name[19];
    snprintf(name, sizeof name, "%s", *arg ? arg : s.call);
    strupr_ascii(name);
    if (!strchr(name, '/')) {
        board_complete(name);   // leaves calls and one-letter names alone
        if (!name[0])
            return;   // more than one board begins so: said so
    }
    if (lookupboard(name, s.sysop))
        setfield(s.board, s.boardpath);
    else
        put_ms<87>(name);
}

void c_next(char *arg, const cmdrow &row)
{
    session_t &s = ses();
    parse_opts(arg);
    if (s.optset & opt('R')) {
        if (s.nextnum > 1)
            s.nextnum--;
    } else
        s.nextnum++;
    snprintf(arg, CMDARG_SIZE, "%s %d", s.nextboard, s.nextnum);
    as_read(arg, row);
}

// --- session end and times -------------------------------------------------------------
// Reloads the user record (unsaved changes of the session are dropped, as the
// file holds the truth), applies the change and saves.
template <class F> void user_update(F change)
{
    session_t &s = ses();
    loaduser(s.call, &s.user, 0);
    change(s.user);
    saveuser(&s.user);
}

void c_quit(char *, const cmdrow &row)
{
    session_t &s = ses();
    s.quit = !strcmp(row.word, "QUIT") ? 2 : 1;
    uint32_t now = now_utc();
    user_update([&](user_t &u) {
        u.lastcheck = s.lastcheck;
        u.lastquit = now;
    });
}

void c_bye(char *, const cmdrow &) { ses().quit = 1; }

void c_help(char *arg, const cmdrow &) { mbhelp(arg); }

void c_log(char *arg, const cmdrow &)
{
    parse_opts(arg);
    putlogauszug(arg);
}

void c_ct(char *, const cmdrow &)
{
    uint32_t now = now_utc();
    ses().lastcheck = now;
    user_update([&](user_t &u) { u.lastcheck = now; });
    putf("Last D N (CHECK) is set to:       %s\n", datestr(now, 12));
}

void c_qt(char *, const cmdrow &)
{
    uint32_t now = now_utc();
    user_update([&](user_t &u) {
        u.lastcheck = ses().lastcheck;
        u.lastquit = now;
    });
    putf("Last QUIT is set to current time: %s\n", datestr(now, 12));
}

void c_time(char *arg, const cmdrow &)
{
    uint32_t now = now_utc();
    putf("%s\n", datestr(now, 14));
    parse_opts(arg);
    if (!(ses().optset & opt('A')))
        return;
    int32_t ofs = local_offset();
    putf("\nLocal time:\n");
    putf(" ANSI: %ld s (1970-01-01)\n", (long)now);
    putf(" File: %s\n", uniqname(now));
    putf(" ISO : %s\n", datestr(now, 15));
    putf("\nTimezone:\n");
    int32_t a = ofs < 0 ? -ofs : ofs;
    putf("TZ : UTC%c%02d:%02d", ofs < 0 ? '-' : '+', (int)(a / 3600), (int)(a % 3600 / 60));
    putf("%s", cfg.summertime ? " (summer time autocorrection is activated if needed)\n" : "\n");
    putf("\nUTC:\n");
    // Our time values are UTC already: no correction for a library zone.
    putf(" ANSI: %ld s (1970-01-01)\n", (long)now);
    putf(" ISO : %-19.19sz\n", datestr(now - (uint32_t)ofs, 15));
}

void c_sleep(char *arg, const cmdrow &)
{
    char *end;
    unsigned long secs = strtoul(arg, &end, 10);
    if (*arg < '0' || *arg > '9' || *end || secs > 86400) {
        putf("Syntax: SLEEP <seconds>\n");
        return;
    }
    // A wait counts in 16-bit milliseconds: a long sleep goes in steps.
    for (unsigned long ms = secs * 1000; ms > 0;) {
        uint16_t step = (uint16_t)(ms > 60000 ? 60000 : ms);
        wdelay(step);
        ms -= step;
    }
}

// --- information ---------------------------------------------------------------------------
void c_users(char *arg, const cmdrow &)
{
    if (!*arg)
        userlist(1);
    else if (!strcmp(arg, "*"))
        userlist(2);
    else if (is_call(arg))
        showuser(arg, 1);
    else {
        parse_opts(arg);
        usersearch(arg);
    }
}

void c_status(char *arg, const cmdrow &)
{
    switch (upcase(*arg)) {
    case 'C': cpuloadlist(); break;
    case 'M': memlist(skip(arg)); break;
    case 'O': desc_list(); break;
    case 'S': sema_list(); break;
    case 'L': showlimits(); break;
    case 'F': fwdstat(skip(arg)); break;
    default: putf("Syntax: STATUS C|F|L|M|O|S\n");
    }
}

void c_info(char *, const cmdrow &)
{
    putf("Info for BBS %s [%s]\n", cfg.boxaddress, cfg.boxheader);
    putf("Sysop:       %s %s\n", cfg.sysopcall, user_namefield(cfg.sysopcall, 0));
    putf("Logincall:   %s\n", cfg.mycall[0]);
    if (cfg.mycall[1][0])
        putf("Forward:     %s\n", cfg.mycall[1]);
    put_char('\n');
    readtext("info");
}

void c_version(char *, const cmdrow &) { mbversion(); }

void c_ps(char *arg, const cmdrow &)
{
    ses().optkind = 7;
    parse_opts(arg);
    apply_opts();
    listprocess(ses().options);
}

void c_semaphores(char *, const cmdrow &) { sema_list(); }
void c_mem(char *arg, const cmdrow &) { memlist(arg); }
void c_aktuell(char *, const cmdrow &) { showaktuell(1); }

void c_whoami(char *, const cmdrow &)
{
    putf("You are %s(%s).\n", user_namefield(ses().call, 0), ses().call);
}

// --- rights ----------------------------------------------------------------------------------
void c_sysop(char *arg, const cmdrow &)
{
    if (upcase(*arg) == 'O')
        ses().sysop = 0;
    else
        getpw();
}

void c_pw(char *arg, const cmdrow &row)
{
    const user_t &u = ses().user;
    bool haspw = (unsigned char)u.pw[0] > 1;
    if (cfg.userpw == 3 && haspw) {
        put_char('\n');
        if (!pw_allowed(PWK_USER, "userpw"))
            return;
        int ok = user_challenge(u) == 1;   // a type this program cannot ask fails
        if (!ok)
            pwlog(ses().call, ses().uplink, "userpw failure");
        ses().pwok = (uint8_t)ok;
        pw_outcome(PWK_USER, ok);
    } else if (cfg.userpw == 3 && !ses().sysop) {
        readtext("pwonly");
        put_char('\n');
    } else
        c_sysop(arg, row);
}

// --- the rest ------------------------------------------------------------------------------------
void c_ignored(char *, const cmdrow &) {}

// ALTER and the rows that are one of its keywords, always on the own record.
void as_alter(const char *keyword, char *arg)
{
    char call[sizeof ses().call];
    memcpy(call, ses().call, sizeof call);
    mbalter(keyword, arg, call);
}

void c_alter(char *arg, const cmdrow &) { as_alter(nullptr, arg); }
void c_name(char *arg, const cmdrow &) { as_alter("NAME", arg); }
void c_quota(char *arg, const cmdrow &) { as_alter("QUOTA", arg); }

void c_mybbs(char *arg, const cmdrow &)
{
    if (*arg)
        as_alter("FORWARD", arg);
    else
        put_ms<83>();
}

// Whether a call has a user-forward path (its record is only read).
bool has_ufwd(const char *call)
{
    user_t u{};
    char c[8];
    setfield(c, call);
    return loaduser(c, &u, 0) && (unsigned char)u.ufwd[0] > 1;
}

void c_sf(char *arg, const cmdrow &)
{
    strupr_ascii(arg);
    char *call = arg + strspn(arg, " ");
    call[strcspn(call, " ")] = 0;
    if (!*call) {
        if ((unsigned char)ses().user.ufwd[0] > 1) {
            putf("Starting User-S&F.\n");
            newtask(TF_SESSION | TF_BACKGROUND, 0, fwdsend, ses().call);
        } else
            putf("User-S&F not enabled.\n");
        return;
    }
    if (!ses().sysop) {
        putf("Only sysops can start forward.\n");
        return;
    }
    if (!strcmp(call, "ALL")) {
        putf("Starting forward to all partners.\n");
        newtask(TF_BACKGROUND, 0, startfwd, "Forward");
    } else if (is_call(call) && (fwdidx(call) >= 0 || has_ufwd(call))) {
        putf("Starting forward to %s.\n", call);
        newtask(TF_SESSION | TF_BACKGROUND, 0, fwdsend, call);
    } else
        putf("Syntax: SF <adjacent bbs call>\n");
}

void c_autopath(char *arg, const cmdrow &)
{
    if (*arg)
        autofwd(arg, 1);
    else
        putf("Syntax: AUTOPATH [<options>] <boxcall>\n");
}

// DUDADADO, FS, FILESERVER: one file-server command, or without an argument
// DudaDado mode (unless FSPATH is "off": then the server says so).
void c_fs(char *arg, const cmdrow &)
{
    char cmdmode[] = "cmdmode";
    fs_command(!*arg && upcase(cfg.fspath[0]) != 'O' ? cmdmode : arg);
}

// TELL only while the box answers or passes on requests (TELLMODE not 0).
void c_tell(char *arg, const cmdrow &row)
{
    if (cfg.tellmode)
        send_tell(arg);
    else
        cmd_later(row);
}

void c_impdel(char *, const cmdrow &)
{
    if (curtask->inkind == IO_FILE && ses().infile)
        s_fsetopt(ses().infile, SO_DELCLOSE);
}

void c_cmdlist(char *, const cmdrow &)
{
    const cmdtable &t = cmd_table();
    for (int i = 0; i < t.n && !stopcheck(); i++)
        putf("(%2d) %s\n", i + 1, t.words[i]);
}

// The rows that show a text file, or search it with the pattern given: the
// file of each row.
void c_showfile(char *arg, const cmdrow &row)
{
    static const struct {
        const char *word, *path;
    } files[] = {
        {"CRONTAB", "crontab.qvl"},        {"CONVAT", "convat.qvl"},           {"REJECT", "reject.qvl"},
        {"CONVERT", "convert.qvl"},        {"SLOG", "trace/syslog.qvl"},       {"SWAPLOG", "trace/swap.qvl"},
        {"ERLOG", "trace/eraselog.qvl"},   {"UNKNOWN", "trace/unknown.qvl"},   {"PWLOG", "trace/pwlog.qvl"},
        {"SFHOLD", "trace/sfhold.qvl"},    {"RLOG", "trace/rejlog.qvl"},
    };
    for (const auto &f : files)
        if (!strcmp(f.word, row.word)) {
            parse_opts(arg);
            showfile(f.path, arg);
            return;
        }
}

// PARAMETER: the lines of init.qvl that hold the pattern, letter case
// ignored unless the option I is switched off.
void c_parameter(char *arg, const cmdrow &)
{
    uint32_t keep = parse_opts(arg);
    grep("init.qvl", arg + blankcount(arg), ses().optset | (keep & opt('I')));
}

// WLOG [options] <call> [pattern]: the quality log of a box, or its lines
// that match the pattern. Only a call (letters and digits) becomes part of
// the path.
void c_wlog(char *arg, const cmdrow &)
{
    parse_opts(arg);
    char call[10];
    char *rest = get_word(arg, call, 9);
    if (!is_mailboxname(call)) {
        putf("Syntax: WLOG <call>\n");
        return;
    }
    std::string path = lower_ascii(std::string("fwd/wlog/r_") + call + ".qvl");
    showfile(path.c_str(), rest);
}

// F>: the session goes on as a user store-and-forward session with the
// forward machine, and ends with it. It gets what a login at the forward call
// gets: sysop rights only on the box's own channels; the forward machine asks
// the user's store-and-forward password itself.
void c_fwdlogin(char *, const cmdrow &)
{
    session_t &s = ses();
    s.fwdmode = 2;
    if (!local_sysop_session())
        s.sysop = 0;
    fwdmainloop();
    s.quit = 1;
}

constexpr uint8_t R = RF_R, T = RF_T, C = RF_C, P = RF_P;

constexpr cmdrow rows[] = {
    {"ALTER", 0, nullptr, c_alter},
    {"DIR", 0, nullptr, c_dir},
    {"LIST", 0, nullptr, c_dir},
    {"SEND", T | P, nullptr, c_send},
    {"SA", T | P, nullptr, c_send},
    {"SB", T | P, nullptr, c_send},
    {"SP", T | P, nullptr, c_send},
    {"READ", 0, nullptr, c_read},
    {"TALK", T | C, nullptr, c_convers},
    {"WRITE", T | C, nullptr, c_convers},
    {"WALL", R | T | C, nullptr, c_wall},
    {"ERASE", P, nullptr, c_change},
    {"FORWARD", 0, nullptr, c_change},
    {"TRANSFER", R | T | P, nullptr, c_change},
    {"REPLY", T | P, nullptr, c_reply},
    {"HELP", T, nullptr, c_help},
    {"?", T, nullptr, c_help},
    {"HEADER", 0, nullptr, c_read},
    {"KOPF", 0, nullptr, c_read},
    {"CHECK", 0, nullptr, c_check},
    {"CD", 0, nullptr, c_cd},
    {"QUIT", T | C, nullptr, c_quit},
    {"CT", T | C, nullptr, c_ct},
    {"QT", T | C, nullptr, c_qt},
    {"BYE", T | C, nullptr, c_bye},
    {"MSG", T | C, nullptr, c_convers},
    {"MYBBS", T, nullptr, c_mybbs},
    {"NEXT", T, nullptr, c_next},
    {"NH", T, nullptr, c_mybbs},
    {"USERS", 0, nullptr, c_users},
    {"TIME", 0, nullptr, c_time},
    {"DATE", 0, nullptr, c_time},
    {"AKTUELL", 0, nullptr, c_aktuell},
    {"PATH", 0, nullptr, [](char *arg, const cmdrow &) { showpath(arg, 1); }},
    {"CONVERS", T | C, nullptr, c_convers},
    {"CHAT", T | C, nullptr, c_convers},
    {"UNERASE", P, nullptr, c_change},
    {"SETLIFETIME", 0, nullptr, c_change},
    {"LT", 0, nullptr, c_change},
    {"STATUS", 0, nullptr, c_status},
    {"LOG", 0, nullptr, c_log},
    {"INFO", 0, nullptr, c_info},
    {"VERSION", 0, nullptr, c_version},
    {"BIDLIST", 0, nullptr, [](char *arg, const cmdrow &) { mbbid(arg); }},
    {"PS", 0, nullptr, c_ps},
    {"SEMAPHORES", 0, nullptr, c_semaphores},
    {"MEM", 0, nullptr, c_mem},
    {"PW", T | C, nullptr, c_pw},
    {"SYSOP", T | P, nullptr, c_sysop},
    {"PRIV", T | C | P, nullptr, [](char *arg, const cmdrow &) { priv_check(arg); }},
    {"WHOAMI", 0, nullptr, c_whoami},
    {"QUOTA", 0, nullptr, c_quota},
    {"PURGE", T | P, nullptr, [](char *arg, const cmdrow &) { purgecmd(arg); }},
    {"PARAMETER", 0, nullptr, c_parameter},
    {"FIND", 0, nullptr, [](char *arg, const cmdrow &) { showpath(arg, 2); }},
    // Lines that terminal programs send: recognised and ignored.
    {"#OK#", 0, nullptr, c_ignored},
    {"BIN-RX", 0, nullptr, c_ignored},
    {"BIN-TX", 0, nullptr, c_ignored},
    {"(BIN-RX):", 0, nullptr, c_ignored},
    {"(BIN-TX):", 0, nullptr, c_ignored},
    {"(YAPP-RX):", 0, nullptr, c_ignored},
    {"(YAPP-TX):", 0, nullptr, c_ignored},
    {"(DIDADIT-RX):", 0, nullptr, c_ignored},
    {"(DIDADIT-TX):", 0, nullptr, c_ignored},
    {"<GP>:", 0, nullptr, c_ignored},
    {"(WPP)", 0, nullptr, c_ignored},
    {"CRONTAB", 0, nullptr, c_showfile},
    {"CONVAT", 0, nullptr, c_showfile},
    {"REJECT", 0, nullptr, c_showfile},
    {"CONVERT", 0, nullptr, c_showfile},
    {"NAME", T, nullptr, c_name},
    {"EXIT", T | C, nullptr, c_quit},
    {"F>", T, nullptr, c_fwdlogin},
    {"FINGER", 0, nullptr, c_users},
    {"SLOG", 0, nullptr, c_showfile},
    {"SWAPLOG", 0, nullptr, c_showfile},
    {"ERLOG", 0, nullptr, c_showfile},
    {"UNKNOWN", 0, nullptr, c_showfile},
    {"SLEEP", T, nullptr, c_sleep},
    {"SF", 0, nullptr, c_sf},
    {"MAN", T, nullptr, c_help},
    {"COMMENT", T | P, nullptr, c_reply},
    {"FOLLOWUP", T | P, nullptr, c_reply},
    {"LOGOUT", T | C, nullptr, c_quit},
    {"PWLOG", 0, nullptr, c_showfile},
    {"CP", R | T | P, nullptr, c_change},
    {"SFHOLD", 0, nullptr, c_showfile},
    {"FWDCHECK", 0, nullptr, [](char *arg, const cmdrow &) { fwdcheck(arg); }},
    // The tail: a row exists only in the programs with its feature.
    {"MD2", T | C | P, &features_t::mdpw, [](char *, const cmdrow &) { md_sysop(2); }},
    {"MD5", T | C | P, &features_t::mdpw, [](char *, const cmdrow &) { md_sysop(5); }},
    {"RLOG", 0, nullptr, c_showfile},
    {"DUDADADO", R | T | C, &features_t::dudadado, c_fs},
    {"FS", R | T | C, &features_t::dudadado, c_fs},
    {"FILESERVER", R | T | C, &features_t::dudadado, c_fs},
    {"MAILSERVER", R | T, &features_t::mailserver, [](char *arg, const cmdrow &) { mailsv_cmd(arg); }},
    {"CHECKCOUNT", 0, nullptr, [](char *, const cmdrow &) { put_ms<64>((long)checkcount()); }},
    {"AUTOPATH", 0, &features_t::autofwd, c_autopath},
    {"RUNUTILS", 0, &features_t::runutils, [](char *arg, const cmdrow &) { runutil_list(arg); }},
    {"TELL", 0, nullptr, c_tell},
    {"PING", 0, nullptr, [](char *arg, const cmdrow &) { send_ping(arg); }},
    {"UNREAD", 0, nullptr, c_change},
    {"IMPDEL", T, nullptr, c_impdel},
    {"CMDLIST", 0, nullptr, c_cmdlist},
    {"WLOG", 0, nullptr, c_wlog},
};
constexpr int FIXED_ROWS = 88;
static_assert(std::string_view(rows[FIXED_ROWS - 1].word) == "FWDCHECK" && sizeof rows / sizeof *rows <= CMD_MAX,
              "rows 1 to 88 are the same in every program");
} // namespace

void cmd_maketable(const features_t &f, cmdtable &t)
{
    t.n = 0;
    for (const cmdrow &r : rows)
        if (!r.feature || f.*r.feature) {
            t.words[t.n] = r.word;
            t.rows[t.n++] = &r;
        }
    t.words[t.n] = nullptr;
}

const cmdtable &cmd_table()
{
    // Rebuilt at every use: cheap, and right even when a test changes the feature set.
    static cmdtable t;
    static const features_t none{};
    cmd_maketable(features ? *features : none, t);
    return t;
}

int cmd_lookup(const char **cursor) { return kwlookup(cmd_table().words, cursor, 0); }
