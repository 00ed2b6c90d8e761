// Message entry: parse, adjust, decide, answer, complete the header, save.
// Every new message passes here (see send.h); the FBB receiver runs the same
// decision per proposal through `update_mail` and `wantmail`.
//
// Reads: reject.qvl (through `searchreject`), the BID database, the board
// tree, the user records of addressees. Writes: the BID database and
// trace/rejlog.qvl for refused messages, board directories for new boards
// (under TMP when `createboard` says so), and mails the box sends itself
// (new call, away reply, notification) through `genmail`.
#include "store/send.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "base/config.h"
#include "base/datetime.h"
#include "base/fileutil.h"
#include "base/texts.h"
#include "base/utils.h"
#include "forward/fwdconfig.h"
#include "kernel/sema.h"
#include "kernel/session.h"
#include "kernel/startup.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "link/termio.h"
#include "store/bid.h"
#include "store/convert.h"
#include "store/listfile.h"
#include "store/msgfile.h"
#include "store/reject.h"
#include "store/savemail.h"
#include "store/tree.h"
#include "users/cmd.h"
#include "users/import.h"
#include "users/login.h"
#include "users/user.h"

namespace {
session_t &ses() { return *cursession; }

// A valid call sign, the text itself unchanged.
bool is_call(const char *text)
{
    char call[8];
    if (!text || strlen(text) >= sizeof call)
        return false;
    strcpy(call, text);
    return call_ok(call);
}

bool known_partner() { return ses().fwdmode == 1; }
bool user_session() { return ses().fwdmode == 0; }
// A user session, or a user's store-and-forward session (no known partner).
bool user_or_sf() { return ses().fwdmode == 0 || ses().fwdmode == 2; }
bool on_channel(const char *name) { return !strcasecmp(ses().uplink, name); }
bool partner_letter(char letter) { return (ses().options >> (letter - 'A')) & 1; }
bool smtp_or_nntp() { return on_channel("SMTP") || on_channel("NNTP"); }

// One answer line to a forward partner: the word, and " - " with the reason
// upper-cased when there is one (or always, with always set).
void fwd_answer(const char *word, const char *reason, bool always)
{
    if (!reason || (!*reason && !always)) {
        fwdputs(word, "");
        return;
    }
    char up[REASON_LEN + 4] = " - ";
    snprintf(up + 3, sizeof up - 3, "%s", reason);
    strupr_ascii(up);
    fwdputs(word, up);
}

// Refusals end an import: the rest of the file must not run as commands.
void end_import(const char *what, const char *reason)
{
    trace(3, 0, "mbsend", "%s, %s", what, reason ? reason : "");
}

// One input line of at most max characters into buf (max + 1 bytes); false at the end of input.
bool read_line(char *buf, int max)
{
    buf[0] = 0;
    if (!get_line(buf, max + 1, 1))
        return false;
    buf[strcspn(buf, "\r\n")] = 0;
    return true;
}

// --- the accept decision on the header (with a reason buffer only) ----------------------
struct decision {
    bool tocall;
    char rejaction;
};

char refuse(char *why, const char *text, char answer = 'R')
{
    if (why)
        snprintf(why, REASON_LEN + 1, "%s", text);
    return answer;
}

// A one-letter board from a user without board rights, not from a known partner.
char one_letter_board(char *why)
{
    session_t &s = ses();
    if (strlen(s.toboard) != 1 || board_rights() || known_partner())
        return 0;
    if (user_session()) {
        put_ms<1>(s.to);
        return refuse(why, "");
    }
    return refuse(why, "board not wanted");
}

// 0: go on with the board preparation.
char decide(char *why, const decision &d)
{
    session_t &s = ses();
    bool sysop = s.sysop != 0;
    bool importing = import_session() != 0;
    // Only a message that needed an own BID when none was left has none.
    if (!s.bid[0])
        return refuse(why, "no own BID left today", 'L');
    if (bidseek(s.bid))
        return refuse(why, "BID already received", '-');
    if (bidintmp(s.bid))
        return refuse(why, "already receiving BID", '=');
    if (strcmp(s.from, s.call) && !importing && (s.fwdmode == 2 || (s.fwdmode == 0 && !sysop)))
        return refuse(why, "only from login call");
    if (!s.from[0])
        return refuse(why, "no sender");
    if (s.type == 'T')
        return refuse(why, "NTS not supported");
    if (s.type == 'A' && user_session() && !sysop && !importing)
        return refuse(why, "SA not allowed");
    if (!s.to[0])
        return refuse(why, "destination missing");
    waitevent(EV_TURN);
    if (d.tocall && user_session() && !on_channel("Import") && !s.at[0]) {
        char mybbs[40] = "";
        user_mybbs(s.to, mybbs, 0);
        if (!mybbs[0])
            return refuse(why, "user unknown");
    }
    if (cfg.userpw >= 2 && !(cfg.holdtime && strchr("HLP", d.rejaction) && d.rejaction) && user_or_sf() &&
        !s.pwok && !sysop) {
        char fwdlist[sizeof s.fwdlist];
        memcpy(fwdlist, s.fwdlist, sizeof fwdlist);
        int route = weiterleiten(0, s.to);
        memcpy(s.fwdlist, fwdlist, sizeof fwdlist);
        if (route != 2)
            return refuse(why, "only local messages");
    }
    waitevent(EV_TURN);
    if (!known_partner() && s.type == 'B' && quotacheck())
        return refuse(why, "user quota exceeded", 'L');
    if (diskfull())
        return refuse(why, "disk is full", 'L');
    waitevent(EV_TURN);
    // Bulletins wait while the reorganisation holds the store or the box is disabled.
    while ((lock_test("sendlock") || cfg.disable) && !d.tocall) {
        settaskcmd("wait sendlock");
        wdelay(2330);
    }
    if (d.rejaction == 'G' && ((strcmp(s.to, cfg.sysopcall) && strcmp(s.to, "SYSOP")) || s.at[0]) &&
        strcmp(s.call, cfg.boxcall))
        return refuse(why, "only message to SYSOP without AX25PW");
    if (d.rejaction == 'R')
        return refuse(why, "not wanted");
    waitevent(EV_TURN);
    if (s.type != 'B' && s.at[0] && addr_kind(s.at) != 1 && strcmp(s.to, "SYSOP"))
        return refuse(why, "invalid address");
    if (s.type == 'B' && d.tocall)
        return refuse(why, "bulletin to user");
    waitevent(EV_TURN);
    if (!is_call(s.from))
        return refuse(why, "invalid source call");
    if (!strcmp(s.toboard, "SYSOP")) {
        char at[40];
        setfield(at, s.at);
        expand_hadr(at, 3);
        if (!at[0] || !strcasecmp(at, cfg.boxaddress)) {
            setfield(s.to, cfg.sysopcall);
            setfield(s.toboard, cfg.sysopcall);
            s.type = 'P';
            s.usermail = 1;
        }
    }
    waitevent(EV_TURN);
    if (char a = one_letter_board(why))
        return a;
    if (cfg.nounknownroute && known_partner() && s.type != 'B' && weiterleiten(0, s.to) == 0) {
        add_unknown();
        return refuse(why, "unknown @region");
    }
    return 0;
}

// The board the message goes to.
char prepare(char *why)
{
    session_t &s = ses();
    int16_t cvtlt = 0;
    bool convert_it = !s.usermail;
    if (!convert_it) {
        char mybbs[40] = "";
        user_mybbs(s.to, mybbs, 0);
        convert_it = mybbs[0] && !strcasecmp(mybbs, cfg.boxaddress);
    }
    if (convert_it)
        convert(s.toboard, &cvtlt);
    if (why)
        if (char a = one_letter_board(why))
            return a;
    if (!testmaildirectory())
        return refuse(why, "board not wanted");
    waitevent(EV_TURN);
    // Only names that passed the board lookup or the name check of
    // testmaildirectory become a directory.
    if (!lookupboard(s.toboard, board_rights()) || xmkdir(s.boarddir)) {
        trace(2, 0, "wantmail", "mkdir %s error", s.boarddir);
        return refuse(why, "invalid board name");
    }
    if (cvtlt > 0)
        s.efflt = cvtlt;
    setlifetime(0);
    if (s.type == 'B' && addr_kind(s.at) == 2 && user_or_sf())
        convat(s.at);
    return '+';
}
} // namespace

// --- answers --------------------------------------------------------------------------
void putok()
{
    if (ses().fwdmode)
        fwdputs("OK", "");
}

void putno(const char *reason)
{
    session_t &s = ses();
    if (on_channel("Import") && s.fwdmode != 3)
        end_import("bad import file", reason);
    if (s.fwdmode)
        fwd_answer("NO", reason, true);
    else if (reason && *reason)
        putf("No, %s\n", reason);
}

void putrej(const char *reason)
{
    session_t &s = ses();
    if (on_channel("Import") && s.fwdmode != 3)
        end_import("bad import file", reason);
    if (s.fwdmode)
        fwd_answer("REJ", reason, false);
}

void putlater(const char *reason)
{
    session_t &s = ses();
    if ((on_channel("Import") && s.fwdmode != 3) || on_channel("Mailsv"))
        end_import("failed to import", reason);
    if (s.fwdmode)
        fwd_answer("LATER", reason, false);
}

// --- the decision ---------------------------------------------------------------------
char wantmail(char *reason)
{
    settaskfn("wantmail");
    session_t &s = ses();
    decision d;
    d.tocall = is_call(s.to);
    d.rejaction = searchreject();
    char why[REASON_LEN + 1] = "";
    char answer = reason ? decide(why, d) : 0;
    // An erase or home-BBS record is handed to save_em, never stored: no
    // board is looked up or made for it.
    if (!answer)
        answer = is_emrecord() ? '+' : prepare(reason ? why : nullptr);
    if (reason)
        snprintf(reason, REASON_LEN + 1, "%s", why);
    if (answer == 'R') {
        if (s.bid[0] && !bidseek(s.bid))
            bidrein(s.bid, s.to);
        rejlog(reason ? why : "-");
    }
    if (s.fwdmode && !partner_letter('R')) {
        if (answer == '=' || answer == 'L')
            answer = partner_letter('F') ? '=' : '-';
        else if (answer == 'R')
            answer = '-';
    } else if (!s.fwdmode && answer != '+')
        answer = '-';
    return answer;
}

// --- the header -----------------------------------------------------------------------
void update_mail()
{
    settaskfn("update_mail");
    session_t &s = ses();
    bool own_at = !s.at[0] || is_boxcall(s.at);
    if (s.type == 'P' && (s.fwdmode == 0 || own_at)) {
        char newcall[8];
        if (get_newcall(s.to, newcall)) {
            trace(0, 0, "update_mail", "%s new call %s ($%s)", s.to, newcall, s.bid);
            if (s.fwdmode) {
                if (route_known()) {
                    char line[100], text[200];
                    snprintf(line, sizeof line, "SP %s < %s New call: %s -> %s", s.from, cfg.boxcall, s.to, newcall);
                    snprintf(text, sizeof text, "The new callsign of %s is %s.\nYour msg $%s will be sent to %s.\n",
                             s.to, newcall, s.bid, newcall);
                    genmail(line, text);
                }
            } else {
                putf("New call: %s -> %s\n", s.to, newcall);
            }
            setfield(s.to, newcall);
            setfield(s.toboard, newcall);
            s.at[0] = 0;
            setfield(s.bid, newbid());
        }
    }
    if (s.fwdmode && own_at) {
        s.at[0] = 0;
        if (weiterleiten(0, s.to) == 1) {
            bidrein(s.bid, "DUMMY");
            setfield(s.bid, newbid());
            trace(0, 0, "update_mail", "new adr %s@%s $%s", s.to, s.at, s.bid);
        }
    }
    if (s.type != 'P' || !is_call(s.to) || stristr(s.subject, "is marked as away"))
        return;
    user_t u{};
    char call[8];
    setfield(call, s.to);
    if (!loaduser(call, &u, 1))
        return;
    char line[100];
    static char text[700];
    if (u.away && (!u.awayendtime || u.awayendtime > now_utc())) {
        snprintf(line, sizeof line, "SP %s < %s %s is marked as away", s.from, cfg.boxcall, s.to);
        snprintf(text, sizeof text,
                 "Note: This is an automatic reply to your msg \"%s\".\n%s is currently marked as away at %s.\n\n%s\n",
                 s.subject, s.to, cfg.boxcall, u.awaytext);
        genmail(line, text);
    }
    if (u.notification[0]) {
        snprintf(line, sizeof line, "SP %s < %s %s received new mail", u.notification, cfg.boxcall, s.to);
        snprintf(text, sizeof text,
                 "Note: This is an automatic message generated by %s,\nbecause %s has enabled mail notification "
                 "to your callsign %s.\n\nThe title of %s's new mail is:\n%s\n",
                 cfg.boxcall, s.to, u.notification, s.to, s.subject);
        genmail(line, text);
    }
}

// --- the road of one message ----------------------------------------------------------------
void drop_text()
{
    char line[300];
    while (read_line(line, 299)) {
        line[strcspn(line, "\r\n")] = 0;
        if (char *z = strchr(line, 26)) {
            unget_line(z + 1);   // the partner's next line may follow it
            break;
        }
        if (ses().fwdmode == 3 && !strcmp(line, "/EX"))
            break;
    }
}

namespace {
// An E or M record from a partner or a forward-file import: the record is in
// its send line (and subject); a text behind it is read to its end mark.
int em_record()
{
    session_t &s = ses();
    char line[90];
    if (!s.subject[0] && read_line(line, 80))
        setfield(s.subject, line);
    if (!strchr(s.subject, 26) && !(s.fwdmode == 3 && strstr(s.subject, "/EX")))
        drop_text();
    save_em();
    return 1;
}

// The lifetime question. False: the input ended.
bool ask_lifetime()
{
    session_t &s = ses();
    char line[90];
    for (;;) {
        putf("\nLifetime (1-999) #");
        if (!read_line(line, 80))
            return false;
        const char *p = line[0] == '#' ? line + 1 : line;
        while (*p == ' ')
            p++;
        if (!strcmp(p, "0")) {
            s.lifetime = 0;
            return true;
        }
        s.lifetime = (int16_t)atoi(p);
        if (s.lifetime > 0 && s.lifetime <= 999) {
            setlifetime(0);
            return true;
        }
    }
}

// The subject question. False: abandoned or the input ended.
bool ask_subject()
{
    session_t &s = ses();
    char line[90];
    do {
        put_ms<4>();
        if (!read_line(line, 80))
            return false;
        putf("\n");
        if (strchr(line, 26) || strchr(line, 24))
            return false;
    } while (strlen(line) < 2);
    setfield(s.subject, line);
    return true;
}

// Tells where the message goes.
void route_report(int route)
{
    session_t &s = ses();
    bool own = is_boxcall(s.at) != 0;
    if (route != 2 || own) {
        if (route == 0)
            put_ms<3>();
        else if (route != 2 && !smtp_or_nntp()) {
            put_ms<12>(s.at);
            put_ms<14>();
            if (strlen(s.fwdlist) > 37)
                putf(":\n");
            putf("%s\n", s.fwdlist);
        }
    } else {
        put_ms<2>();
    }
}
} // namespace

int mbsend(char *arguments, int command)
{
    settaskfn("mbsend");
    session_t &s = ses();
    waitevent(EV_SWITCH);
    mbsend_parse(arguments, 1);
    if (!s.usermail && user_session()) {
        board_complete(s.to);
        if (!s.to[0])
            return 0;
        setfield(s.toboard, s.to);
    }
    update_mail();
    waitevent(EV_TURN);
    char reason[REASON_LEN + 1] = "";
    char answer = wantmail(reason);
    bool ok = false;
    switch (answer) {
    case '+':
        // No task switch from the check to the slot: two sessions never both take one BID.
        if (!bidintmp(s.bid)) {
            bidtmpset(s.bid, 0);
            putok();
            ok = true;
        } else {
            putno("");
        }
        break;
    case '-':
        putno(reason);
        break;
    case 'R':
        putrej(reason);
        break;
    default:   // '=' and 'L'
        putlater(reason);
        break;
    }
    if (!ok) {
        if (s.fwdmode == 3)
            drop_text();
        return 0;
    }
    if (is_emrecord()) {
        bidtmpclear(0);
        return em_record();
    }
    int route = weiterleiten(1, s.toboard);
    if (command)
        setfield(s.board, s.boardpath);
    if (s.fwdmode) {
        char line[90];
        if (read_line(line, 80))
            setfield(s.subject, line);
        if (fpara()->options & fwdopt('E'))
            fwdputs("OK", "");
    } else {
        route_report(route);
        if (via_radio() && !s.lifetime && ((cfg.ltquery == 1 && s.type == 'B') || cfg.ltquery == 2) &&
            !ask_lifetime()) {
            bidtmpclear(0);
            return 0;
        }
        if (!s.subject[0] && !ask_subject()) {
            bidtmpclear(0);
            return 0;
        }
        if (!smtp_or_nntp()) {
            put_ms<5>(s.to);
            if (s.at[0])
                putf("@ %s ", s.at);
            put_ms<6>(user_namefield(s.to, 1));
        }
    }
    waitevent(EV_TURN);
    wantmail(nullptr);
    int stored = savemail();
    bidtmpclear(0);
    waitevent(EV_TURN);
    return stored < 0 ? -1 : 1;
}

// --- E and M records ------------------------------------------------------------------
int is_emrecord()
{
    session_t &s = ses();
    return (s.fwdmode == 1 || s.fwdmode == 3) && (!strcmp(s.to, "M") || !strcmp(s.to, "E"));
}

void save_em()
{
    settaskfn("save_em");
    session_t &s = ses();
    if (!s.bid[0] || bidseek(s.bid) || strlen(s.subject) > 75)
        return;
    strupr_ascii(s.subject);
    if (s.fwdmode == 3)
        if (char *ex = strstr(s.subject, "/EX"))
            *ex = 0;
    if (!strcmp(s.to, "M")) {
        char *blank = strchr(s.subject, ' ');
        if (!blank)
            return;
        uint32_t t = (uint32_t)strtoul(blank + 1, nullptr, 10);
        bidrein(s.bid, "E/M");
        uint32_t now = now_utc();
        if (t <= now && now - t >= 2529000)
            return;
        *blank = 0;
        set_mybbs(s.from, s.subject, t, s.bid, "", 0, "");
    } else if (!strcmp(s.to, "E")) {
        remerase("THEBOX", s.bid, s.from, s.subject, s.call, s.from, 0, "");
    }
}

// --- free space and lifetimes -----------------------------------------------------------
int diskfull()
{
    session_t &s = ses();
    bool personal = s.usermail || s.type == 'P';
    uint32_t need = personal ? 500 : 1000;
    // Before the first message the root directory may not exist yet: then the
    // file system of the home, where it will be made, counts.
    const char *root = personal ? cfg.userpath : cfg.infopath;
    uint32_t kb = dfree(isdir(root) ? root : ".", 0);
    if (kb >= need)
        return 0;
    if (!cfg.disable)
        trace(2, 0, "diskfull", "disabled, disk full");
    cfg.disable = 1;
    if (s.fwdmode)
        fwdtrace_line("disk is full", "", 'S');
    return 1;
}

int16_t setlifetime(int16_t value)
{
    session_t &s = ses();
    int16_t L = s.lifetime;
    if (L && (L < s.efflt || (!value && s.sysop)))
        s.efflt = L;
    else if (value && value < s.efflt)
        s.efflt = value;
    if (s.efflt < s.minlt)
        s.efflt = s.minlt;
    return s.efflt;
}

int board_rights() { return ses().sysop || import_session(); }

// --- boards that do not exist yet --------------------------------------------------------
int testmaildirectory()
{
    settaskfn("testmaildirectory");
    session_t &s = ses();
    if (lookupboard(s.toboard, board_rights()))
        return 1;
    for (const char *p = s.toboard; *p; p++)
        if (!((*p >= 'A' && *p <= 'Z') || (*p >= 'a' && *p <= 'z') || (*p >= '0' && *p <= '9') || *p == '_' ||
              *p == '-'))
            return 0;
    if (!s.toboard[0])
        return 0;
    int policy = cfg.createboard;
    if (user_or_sf() && policy > 1)
        policy = 0;
    if (policy == 2)
        return 0;
    if (treefind("TMP") < 0 && mkboard("", "TMP", 0))
        return 0;
    if (policy == 1)
        return mkboard("TMP", s.toboard, 0) == 0;
    setfield(s.toboard, "TMP");
    return 1;
}
