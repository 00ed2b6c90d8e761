// The ALTER command: one keyword of the keyword table (users/alterkw.h) changes
// or shows one setting of the session's user record, which is saved after
// every keyword. Also the display of a user's settings (ALTER alone, ALTER
// <call>, USERS <call>) and the option-letter masks of the listings.
//
// Restrictions: in the answer to a TELL request only a few keywords run, and
// only to show; a session without password while USERPW is 2 or more may not
// change what protects the account or steers mail.
#include "users/alter.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <strings.h>

#include "base/config.h"
#include "base/datetime.h"
#include "base/fileutil.h"
#include "base/texts.h"
#include "base/utils.h"
#include "kernel/session.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "link/termio.h"
#include "users/alterkw.h"
#include "users/cmd.h"
#include "users/login.h"
#include "users/passwd.h"

namespace {
// Keywords in the order of the full table.
enum kw_t {
    // The order is part of the contract. lookup() returns the index in alter_keywords_all plus 1,
    // so each constant must stand at its keyword's place in that table, with K_NONE taking 0.
    // K_IDIR to K_PS must also stay adjacent and in this order, because run_keyword() passes k -
    // K_IDIR to altermask() as the mask number.
    K_NONE, K_COMMAND, K_SPEECH, K_FORWARD, K_HELPLEVEL, K_LINES, K_DEFAULT, K_NAME, K_PROMPT, K_REJECT, K_TTYPW,
    K_PW, K_LF, K_UMLAUT, K_IDIR, K_UDIR, K_ILIST, K_ULIST, K_IREAD, K_UREAD, K_CHECK, K_PS, K_STATUS, K_QUOTA,
    K_NOPURGE, K_PWLINE, K_READLOCK, K_ECHO, K_MYBBS, K_DELETE, K_FDELAY, K_FHOLD, K_RLIMIT, K_UFWD, K_BINMODE,
    K_PACLEN, K_FBBCHECKMODE, K_LOGINPWTYPE, K_SFPWTYPE, K_NEWCALL, K_DIRFORMAT, K_AWAY, K_QTH, K_ZIP,
    K_AWAYENDTIME, K_NOTIFICATION, K_HTTPSURFACE
};
// Stops the build when a keyword is added to the table or to the enum alone. Two swapped entries
// pass this check, so the order has to be compared by hand.
static_assert(K_HTTPSURFACE == ALTER_KEYWORDS);

const features_t &feat()
{
    // Stands in while the features pointer is null, so that callers can read a flag without a test
    // of their own.
    static const features_t none{};
    return features ? *features : none;
}

// The keyword under *cursor (the cursor moves past it), K_NONE for none.
kw_t lookup(const char **cursor)
{
    // The table searched depends on the features, so a row number in it is no fixed identity for a
    // keyword. kwlookup() counts rows from 1 and returns 0 for no match.
    const char *const *table = alter_keywords(feat());
    int row = kwlookup(table, cursor, 0);
    if (!row)
        return K_NONE;
    // The matched row is turned into a kw_t by its text: the same word is looked for in the full
    // table. A word at index 2 there gives 3, which is K_FORWARD, whatever row it had in the table
    // searched.
    for (int i = 0; i < ALTER_KEYWORDS; i++)
        if (!strcmp(alter_keywords_all[i], table[row - 1]))
            return (kw_t)(i + 1);
    return K_NONE;
}

bool in_list(kw_t k, std::initializer_list<kw_t> list)
{
    for (kw_t x : list)
        if (x == k)
            return true;
    return false;
}

// Shown only (with an emptied argument) in the answer to a TELL request.
bool tell_shows(kw_t k)
{
    // mbalter() also uses this list for a session without password, after pwless_refused() has
    // been tested. K_FORWARD and K_MYBBS are in both lists, so such a session is refused them
    // before their argument would be emptied.
    return in_list(k, {K_SPEECH, K_FORWARD, K_UMLAUT, K_QUOTA, K_ECHO, K_MYBBS, K_FDELAY, K_BINMODE});
}

// A session without password login while USERPW is 2 or more: it may change
// only the settings that do not need one.
bool pwless(const session_t &s) { return cfg.userpw >= 2 && !s.pwok && !s.sysop; }

// Refused to a session without password while USERPW is 2 or more.
bool pwless_refused(kw_t k)
{
    // A keyword that is in none of the three lists runs for a session without password with the
    // argument as typed. A new keyword that guards the account or steers mail therefore has to be
    // added here.
    return in_list(k, {K_FORWARD, K_DEFAULT, K_TTYPW, K_PW, K_IDIR, K_UDIR, K_ILIST, K_ULIST, K_IREAD, K_UREAD,
                       K_CHECK, K_PS, K_STATUS, K_NOPURGE, K_PWLINE, K_READLOCK, K_MYBBS, K_DELETE, K_FHOLD,
                       K_RLIMIT, K_UFWD, K_PACLEN, K_FBBCHECKMODE, K_LOGINPWTYPE, K_SFPWTYPE, K_NEWCALL, K_AWAY,
                       K_AWAYENDTIME, K_NOTIFICATION, K_HTTPSURFACE});
}

// Of the rest, these would store an emptied argument; without password they
// show the stored value instead (a login command or a reject list set by
// somebody else acts on the owner's next login or mail). The other keywords
// that have no showing form (name, QTH, ZIP, help level, paging, line feeds,
// directory layout) keep what was typed: they only change how the box
// presents itself, and the first-login questions need them.
bool pwless_shows(kw_t k) { return in_list(k, {K_COMMAND, K_PROMPT, K_REJECT}); }

// Text that does not start with a number gives 0, and so does an empty argument. Where a missing
// argument must differ from a typed 0, the caller has to test *arg itself.
int16_t num16(const char *arg) { return (int16_t)strtol(arg, nullptr, 10); }

// A yes/no setting: a given argument makes it (when allowed) "not 0". The
// record is packed: the field goes in and out by value.
template <class T> T flag_of(T flag, bool allowed, const char *arg)
{
    // With allowed false or no argument the old value comes back, so callers can assign the result
    // and print it: one path both sets and shows. "5" is stored as 1, "0" as 0.
    return allowed && *arg ? (T)(num16(arg) != 0) : flag;
}

// Excludes both special forms of the field: empty for no password and "\1" for disabled. The cast
// keeps characters above 127 from counting as negative.
bool has_pw(const user_t &u) { return (unsigned char)u.pw[0] > 1; }

void sysop_only() { putf("Sysop only.\n"); }

// NAME, QTH, ZIP: a text typed all in capitals or starting small becomes
// "Abcd"; a deliberately mixed one stays as typed.
void capitalise(char *text)
{
    // upper equals n when all characters are capitals. "BERLIN" and "berlin" both become "Berlin",
    // while "McDonald" starts with a capital and has small letters too, so it is returned
    // unchanged.
    size_t n = strlen(text), upper = 0;
    for (size_t i = 0; i < n; i++)
        upper += text[i] >= 'A' && text[i] <= 'Z';
    if (!n || !((text[0] >= 'a' && text[0] <= 'z') || upper == n))
        return;
    for (size_t i = 0; i < n; i++)
        if (text[i] >= 'A' && text[i] <= 'Z')
            text[i] = (char)(text[i] - 'A' + 'a');
    text[0] = upcase(text[0]);
}

// NEWCALL and NOTIFICATION: a call that replaces or follows the record's own.
// 0 removed, 1 stored, -1 invalid.
template <size_t N> int set_callfield(user_t &u, char (&field)[N], char *arg)
{
    // The argument is upper-cased in place before the comparison, so the record's own call is
    // recognised however it was typed. Entering one's own call clears the field just as an empty
    // argument does.
    arg += blankcount(arg);
    strupr_ascii(arg);
    if (!*arg || !strcmp(arg, u.call)) {
        field[0] = 0;
        return 0;
    }
    char c[8];
    // The length has to be tested before the copy: six characters and the terminator fit into c.
    if (strlen(arg) > 6)
        return -1;
    strcpy(c, arg);
    if (!call_ok(c))
        return -1;
    setfield(field, c);
    return 1;
}

void show_ufwd(const user_t &u)
{
    // The field has three forms: empty is passive, the single character "\1" is off, and anything
    // else is a connect path. k_ufwd() writes them and show_long() reads them the same way.
    if (!u.ufwd[0])
        putf("User-FWD: PASSIVE.\n");
    else if (!strcmp(u.ufwd, "\1"))
        putf("User-FWD: OFF.\n");
    else
        putf("User-FWD connect path set to \"%s\"\n", u.ufwd);
}

void k_ufwd(user_t &u, char *arg)
{
    // The fixed words come before the length test, because "OFF" with its 3 characters would
    // otherwise fail the minimum of 5 for a path. An empty argument ends in the syntax line.
    if (!strcasecmp(arg, "PASSIV") || !strcasecmp(arg, "PASSIVE"))
        u.ufwd[0] = 0;
    else if (!strcasecmp(arg, "OFF"))
        setfield(u.ufwd, "\1");
    else if (strlen(arg) < 5 || strlen(arg) > 39 || strchr(arg, '.'))
        putf("Syntax: ALTER UFWD <path>|PASSIVE|OFF\n");
    else {
        // A connect path is stored only while this box is the user's home; PASSIVE and OFF are
        // accepted regardless.
        if (!home_is_here(u.mybbs))
            putf("MYBBS is not set to %s\n", cfg.boxaddress);
        else
            setfield(u.ufwd, arg);
    }
    // Runs after refusals too, so the user sees which setting is in force now.
    show_ufwd(u);
}

// The process list shows the command text: whatever line brought the
// password here, it shows the line with the password masked.
void mask_taskcmd()
{
    if (!curtask)
        return;
    char text[sizeof curtask->command + 8];
    // pw_mask() works on a copy, cut to the size of the command field, and settaskcmd() puts the
    // result back into the task.
    snprintf(text, sizeof curtask->command, "%s", curtask->command);
    pw_mask(text);
    settaskcmd(text);
}

void k_pw(session_t &s, user_t &u, char *arg, const char *call)
{
    // Done before any check, so that a refused or overlong password is masked in the process list
    // as well.
    mask_taskcmd();
    // Needs neither USERPW nor sysop rights. It leaves the mark "\1" in the field, and the next
    // branch then turns away everybody but a sysop, so a user cannot undo it alone.
    if (!strcasecmp(arg, "disable")) {
        setfield(u.pw, "\1");
        u.loginpwtype = u.sfpwtype = u.pwline = 0;
    } else if (!((cfg.userpw && strcmp(u.pw, "\1")) || s.sysop))
        sysop_only();
    else if (!*arg || !strcasecmp(arg, "off")) {
        // An empty argument means the same as "off": this keyword has no form that merely shows
        // the setting. The password types and PWLINE go back to 0 with the password, so a later
        // one does not inherit them.
        u.pw[0] = 0;
        u.loginpwtype = u.sfpwtype = u.pwline = 0;
        put_ms<131>();
        pwlog(call, s.uplink, "Password removed.");
    } else {
        // The mark must go before strcat(), or it would become the first character of the new
        // password.
        if (!strcmp(u.pw, "\1"))   // only a sysop gets here with the mark set
            u.pw[0] = 0;
        // A password grows over several commands: the argument is appended to what is stored. The
        // sum may reach 39 characters, so with 30 stored, 9 more are taken and 10 are refused with
        // the old password intact.
        int old = (int)strlen(u.pw);
        if (strlen(arg) + (size_t)old > 39)
            put_ms<130>();
        else {
            strcat(u.pw, arg);
            int now = (int)strlen(u.pw);
            putf("Using %s-PW for login, %s-PW for S&F. ", pwtype_name(u.loginpwtype), pwtype_name(u.sfpwtype));
            put_ms<132>(now);
            char line[60];
            // Only the lengths go into the log, not the text of the password.
            snprintf(line, sizeof line, "pw appended (len %d -> %d)", old, now);
            pwlog(call, s.uplink, line);
        }
    }
    if (!strcmp(u.pw, "\1"))
        putf("Password disabled.\n");
}

void k_pwtype(user_t &u, const char *arg, bool login)
{
    if (!has_pw(u)) {
        putf("Error: no password set.\n");
        return;
    }
    // The field is a single byte, so a reference into the packed record is possible here; wider
    // fields have to be copied. Login and S&F share the code below through it.
    uint8_t &type = login ? u.loginpwtype : u.sfpwtype;
    int t = pwtype_of(arg);
    // An inactive type is stored without removing the password, and an unknown one leaves the
    // stored type as it was.
    if (t == PWT_INACTIVE) {
        putf(login ? "AX25-login-password inactive.\n" : "S&F-password inactive.\n");
        type = PWT_INACTIVE;
    } else if (t == PWT_UNKNOWN)
        putf(feat().mdpw ? "Syntax: ALTER LOGINPWTYPE DRUMAK | MD2 | MD5 | INACTIVE\n"
                         : "Syntax: ALTER LOGINPWTYPE DRUMAK | INACTIVE\n");
    else {
        type = (uint8_t)t;
        putf(login ? "Password-type for AX25-logins set to %s.\n" : "Password-type for S&F set to %s.\n",
             pwtype_name(t));
    }
}

void k_paclen(session_t &s, user_t &u, const char *arg)
{
    if (!s.sysop && !cfg.paclen) {
        sysop_only();
        return;
    }
    int n = num16(arg);
    // Four ways to pass: no argument (show only), a value in the configured range, 0 when the
    // maximum is 256, and 0 to 256 for a sysop. With a range of 64 to 256 a user may enter 0 but
    // not 32; with 64 to 128 a user's 0 is refused too.
    bool ok = !*arg || (n >= cfg.minpaclen && n <= cfg.maxpaclen) || (n == 0 && cfg.maxpaclen == 256) ||
              (s.sysop && n >= 0 && n <= 256);
    if (ok) {
        // A missing argument also reads as n = 0, so without this test showing the value would
        // overwrite it.
        if (*arg)
            u.paclen = (int16_t)n;
        putf("Paclen %i\n", u.paclen);
        return;
    }
    putf("Valid range for Paclen is %i-%i.\n", cfg.minpaclen, cfg.maxpaclen);
    if (cfg.maxpaclen == 256)
        putf("Disable with 0.\n");
}

void k_binmode(user_t &u, const char *arg)
{
    // Without this feature the word YAPP ends in the syntax line like any unknown word.
    bool yapp = feat().yapp;
    if (!strcasecmp(arg, "AUTOBIN"))
        u.binmode = 0;
    else if (yapp && !strcasecmp(arg, "YAPP"))
        u.binmode = 1;
    else if (*arg) {
        putf(yapp ? "Syntax: ALTER BINMODE AUTOBIN | YAPP\n" : "Syntax: ALTER BINMODE AUTOBIN\n");
        return;
    }
    // A stored 1 is reported as AutoBIN while the YAPP feature is missing; the record keeps its
    // value.
    putf("Binary parts of mails will be sent using the %s protocol.\n", yapp && u.binmode == 1 ? "YAPP" : "AutoBIN");
}

void k_quota(session_t &s, user_t &u, const char *arg, const char *call)
{
    // The value is in kB and is kept in bytes: a value or a sum too large
    // for that stops at the largest one instead of wrapping round.
    constexpr uint64_t MAXBYTES = UINT32_MAX;
    if (s.sysop && *arg) {
        // The display below adds the session's traffic to the stored bytes when the session's own
        // call is shown. Clearing both counters makes the new value the whole sum there.
        s.txbytes = s.rxbytes = 0;
        uint64_t kb = 0;
        // The loop ends at the first character that is no digit, or once kb has passed MAXBYTES.
        // That bound keeps the 64-bit product from overflowing however many digits are typed.
        for (const char *p = arg; *p >= '0' && *p <= '9' && kb <= MAXBYTES; p++)
            kb = kb * 10 + (uint64_t)(*p - '0');
        // The cap is 4294967295 / 1024 = 4194303 kB, so an entry of 5000000 is stored as 4194303
        // and the multiplication by 1024 still fits 32 bits.
        kb = std::min(kb, MAXBYTES / 1024);
        put_ms<152>((long)kb);
        u.todaybytes = (uint32_t)(kb * 1024);
        return;
    }
    uint64_t bytes = u.todaybytes;
    // The running session's traffic is added on top of the stored bytes only for its own call; for
    // another user's record the stored value stands alone. The sum is 64 bits wide and is limited
    // when printed.
    if (!strcasecmp(call, s.call))
        bytes += (uint64_t)s.txbytes + s.rxbytes;
    put_ms<153>((long)(std::min(bytes, MAXBYTES) / 1024));
    if (cfg.userquota)
        put_ms<154>((int)cfg.userquota);
}

void k_mybbs(session_t &s, user_t &u, char *arg)
{
    parse_opts(arg);
    strupr_ascii(arg);
    char address[40];
    // The first word is the address, at most 39 characters; a number after it is the time, 0 when
    // none follows.
    char *rest = get_word(arg + blankcount(arg), address, 39);
    uint32_t time = (uint32_t)strtoul(rest + blankcount(rest), nullptr, 10);
    // Without an address, or for a TELL request, the stored MYBBS is shown. Otherwise
    // setownmybbs() does the change, with its second argument false when option L was given, and a
    // result of 0 brings the error text.
    if (address[0] && s.userjob != UJ_TELL) {
        if (!setownmybbs(address, !(s.optset & (1u << ('L' - 'A'))), time))
            put_ms<124>();
    } else if (u.mybbs[0])
        put_ms<122>(u.mybbs);
    else
        put_ms<123>();
}

void k_lf(user_t &u, const char *arg)
{
    int n = num16(arg);
    if (n < -1 || n > 5) {
        put_ms<135>();
        return;
    }
    // "No linefeeds at all" is typed as -1 but kept as 6, one past the largest count a user can
    // enter. show_long() turns the 6 back into -1.
    u.lf = (int16_t)(n == -1 ? 6 : n);
    if (u.lf == 0)
        put_ms<136>();
    else if (u.lf == 1)
        put_ms<137>(n);
    else if (u.lf == 6)
        putf("Really no linefeeds.\n");
    else
        put_ms<138>(n);
}

void k_away(user_t &u, const char *arg)
{
    // A text over 79 characters also switches the away function off, so an older message does not
    // stay active in its place.
    if (strlen(arg) > 79) {
        putf("Away message too long.\n");
        u.away = 0;
    } else if (!*arg)
        return;
    else if (!strcmp(arg, "0") || !strcasecmp(arg, "OFF")) {
        putf("Away function disabled.\n");
        u.away = 0;
    } else {
        setfield(u.awaytext, arg);
        putf("Away function enabled with this message:\n%s\n", arg);
        u.away = 1;
        // A new message drops the end time of the previous one. AWAYENDTIME therefore has to be
        // given after AWAY, and it is refused while away is off.
        u.awayendtime = 0;
    }
}

void k_awayend(user_t &u, char *arg)
{
    if (!u.away)
        putf("Away is disabled, no away endtime set.\n");
    else if (!*arg)
        return;
    else if (!strcmp(arg, "0") || !strcasecmp(arg, "OFF")) {
        putf("Away endtime disabled.\n");
        u.awayendtime = 0;
    } else {
        // 0 in this field means no end time, so a date that parse_date() turns into 0 clears an
        // earlier one and prints no confirmation.
        u.awayendtime = parse_date(arg);
        if (u.awayendtime)
            putf("Away endtime set: %s\n", datestr(u.awayendtime, 2));
    }
}

// NAME, QTH, ZIP: a text of at most max characters, capitalised.
template <size_t N> bool k_text(char (&field)[N], uint8_t &set, char *arg)
{
    // N comes from the type of the field, so the limit follows the size in the record and leaves
    // room for the terminator. A text that is too long changes neither the field nor its flag.
    if (strlen(arg) > N - 1)
        return false;
    capitalise(arg);
    setfield(field, arg);
    // Set for an empty text as well: the flag records that the question was answered, not that
    // there is a text.
    set = 1;
    return true;
}

// One keyword on the record; sets `deleted` when the record was given up.
void run_keyword(kw_t k, char *arg, char *call, bool showonly, bool &deleted)
{
    // Works on the session's own copy of the record, which mbalter() has loaded and saves
    // afterwards. Cases therefore change u and print the result, and leaving one early with break
    // does not skip the save.
    session_t &s = *cursession;
    user_t &u = s.user;
    int n = num16(arg);
    switch (k) {
    case K_NONE: {
        char c[8];
        // An argument that is no keyword is tried as a call. The comma expression copies it only
        // after the length test, since c holds 7 characters and the terminator.
        if (strlen(arg) < sizeof c && (strcpy(c, arg), call_ok(c)))
            showuser(c, 1);
        else
            put_ms<121>();
        break;
    }
    case K_COMMAND:
        // Upper-casing comes first so that the test for a leading Q also catches a small q.
        strupr_ascii(arg);
        if (showonly)
            put_ms<127>(u.command);
        else if (strlen(arg) > 20)
            put_ms<125>();
        else if (arg[0] == 'Q')
            put_ms<126>();
        else {
            setfield(u.command, arg);
            put_ms<127>(u.command);
        }
        break;
    case K_SPEECH: {
        strupr_ascii(arg);
        // No argument and a language that is not found both end as "?", which lists the languages
        // instead of storing one.
        const char *lang = *arg ? msg_calllang(arg) : "?";
        if (lang[0] == '?' || s.userjob == UJ_TELL) {
            put_ms<150>();
            msg_showlang();
        } else {
            setfield(u.speech, lang);
            s.msgver = 0;
            put_ms<149>(u.speech);
        }
        break;
    }
    case K_FORWARD:
    case K_MYBBS: k_mybbs(s, u, arg); break;
    case K_HELPLEVEL:
        if (n < 0 || n > 2)
            put_ms<133>();
        else {
            u.helplevel = (int16_t)n;
            put_ms<134>(n);
        }
        break;
    case K_LINES:
        // A missing argument counts as 0 and turns paging off. Values from 1 to 3 and negative
        // ones are refused, so the smallest page is 4 lines.
        if (n == 0) {
            u.lines = 0;
            put_ms<139>();
        } else if (n > 3) {
            u.lines = (int16_t)n;
            put_ms<140>(n);
        } else
            put_ms<141>();
        break;
    case K_DEFAULT:
        // Stricter than the general check in mbalter(): a login with password or sysop rights is
        // needed here even when USERPW is below 2.
        if (!s.pwok && !s.sysop) {
            sysop_only();
            break;
        }
        put_ms<142>();
        if (ask_yn(ms_text<143>()) == 1) {
            put_ms<144>();
            // The call lives in the record that userdefault() is about to fill, so it is handed
            // over from a copy.
            char own[sizeof u.call];
            memcpy(own, u.call, sizeof own);
            userdefault(own, &u);
            u.status = 0;
        }
        break;
    case K_NAME:
        if (!k_text(u.name, u.nameset, arg))
            put_ms<145>();
        else
            put_ms<146>(u.name);
        break;
    case K_PROMPT:
        if (showonly)
            put_ms<129>();
        else if (strlen(arg) > 20)
            put_ms<128>();
        else {
            setfield(u.prompt, *arg ? arg : cfg.defprompt);
            put_ms<129>();
        }
        break;
    case K_REJECT:
        strupr_ascii(arg);
        if (showonly)
            put_ms<148>(u.reject[0] ? u.reject + 1 : "");
        else if (strlen(arg) > 76)
            put_ms<147>();
        else {
            // The list is kept with a blank at each end: "ABC DEF" is stored as " ABC DEF ". The
            // displays start at u.reject + 1 to leave out the first blank.
            snprintf(u.reject, sizeof u.reject, " %s ", arg);
            put_ms<148>(arg);
        }
        break;
    case K_TTYPW:
        // A user may change or clear a TTYPW that exists, but the first one has to be set by a
        // sysop. Clearing it therefore gives up the right to set a new one.
        if (!s.sysop && !u.ttypw[0])
            sysop_only();
        else if (strlen(arg) >= 9)
            putf("TTYPW may only have up to 8 characters.\n");
        else {
            setfield(u.ttypw, arg);
            putf(*arg ? "TTYPW ok.\n" : "TTYPW disabled.\n");
        }
        // Reached after refusals as well, so the typed password is masked in the process list
        // either way.
        mask_taskcmd();
        break;
    case K_PW: k_pw(s, u, arg, call); break;
    case K_LF: k_lf(u, arg); break;
    case K_UMLAUT:
    case K_HTTPSURFACE: break;
    case K_IDIR:
    case K_UDIR:
    case K_ILIST:
    case K_ULIST:
    case K_IREAD:
    case K_UREAD:
    case K_CHECK:
    case K_PS:
        if (*arg && cmd_refused(UJ_TELL))
            break;
        strupr_ascii(arg);
        // The difference is the mask number 0 to 7, for example 6 for K_CHECK. With an empty
        // argument altermask() leaves the mask alone and shows it.
        altermask(arg, k - K_IDIR);
        break;
    case K_STATUS:
        if (!s.sysop) {
            sysop_only();
            break;
        }
        if (*arg)
            u.status = (int16_t)n;
        put_ms<151>(u.call, (int)u.status);
        break;
    case K_QUOTA: k_quota(s, u, arg, call); break;
    case K_NOPURGE:
        // Users may change this themselves when bit 1 (value 2) of the NOPURGE configuration is
        // set; otherwise they just see the value.
        u.nopurge = flag_of(u.nopurge, s.sysop || (cfg.nopurge & 2), arg);
        putf(u.nopurge ? "NOPURGE 1 (purge disabled)\n" : "NOPURGE 0 (purge enabled)\n");
        break;
    case K_PWLINE:
        if (!has_pw(u)) {
            putf("Error: no password set.\n");
            break;
        }
        u.pwline = flag_of(u.pwline, true, arg);
        putf("PWLINE %d\n", u.pwline);
        break;
    case K_READLOCK:
        if (*arg) {
            if (n < 0 || n > 2) {
                putf("Syntax: ALTER READLOCK 0..2\n");
                break;
            }
            if (s.sysop || cfg.readlock)
                u.readlock = (uint8_t)n;
            else
                sysop_only();
        }
        putf("READLOCK %d\n", u.readlock);
        break;
    case K_ECHO:
        u.echo = flag_of(u.echo, true, arg);
        putf(u.echo ? "ECHO 1 (ON).\n" : "ECHO 0 (OFF).\n");
        break;
    case K_DELETE:
        // Sysops only, and not for the sysop's own call, whose record the running session uses.
        if (s.sysop && strcmp(u.call, s.call)) {
            putf("%s deleted.\n", u.call);
            // The emptied call is what gives the record up. It is printed first because it is gone
            // afterwards, and `deleted` tells mbalter() to clear the user cache after saving.
            u.call[0] = 0;
            deleted = true;
        }
        break;
    case K_FDELAY:
        if (*arg && s.userjob != UJ_TELL) {
            // The cast turns negative numbers into large ones, so one comparison covers both ends:
            // -1 becomes 65535 and is refused like 61.
            if ((uint16_t)n > 60) {
                putf("Syntax: FDELAY 0..60\n");
                break;
            }
            u.fdelay = (int16_t)n;
        }
        putf("FDELAY %d min\n", u.fdelay);
        break;
    case K_FHOLD:
    case K_RLIMIT:
        if (k == K_FHOLD) {
            u.fhold = flag_of(u.fhold, s.sysop, arg);
            putf("FHOLD %d\n", u.fhold);
        } else {
            u.rlimit = flag_of(u.rlimit, s.sysop, arg);
            putf("RLIMIT %d\n", u.rlimit);
        }
        break;
    case K_UFWD: k_ufwd(u, arg); break;
    case K_BINMODE: k_binmode(u, arg); break;
    case K_PACLEN: k_paclen(s, u, arg); break;
    case K_FBBCHECKMODE:
        u.fbbcheckmode = flag_of(u.fbbcheckmode, true, arg);
        putf(u.fbbcheckmode ? "FBBCheckmode 1 (ON).\n" : "FBBCheckmode 0 (OFF).\n");
        break;
    case K_LOGINPWTYPE:
    case K_SFPWTYPE: k_pwtype(u, arg, k == K_LOGINPWTYPE); break;
    case K_NEWCALL:
        switch (set_callfield(u, u.newcall, arg)) {
        case 0: putf("New call removed.\n"); break;
        case 1:
            putf("New call %s stored.\n", u.newcall);
            trace(1, 0, "mbalter", "%s newcall %s", u.call, u.newcall);
            break;
        default: putf("New call invalid.\n");
        }
        break;
    case K_NOTIFICATION:
        switch (set_callfield(u, u.notification, arg)) {
        case 0: putf("Notification disabled.\n"); break;
        case 1: putf("Notification enabled for call %s.\n", u.notification); break;
        default: putf("Notification call invalid.\n");
        }
        break;
    case K_DIRFORMAT:
        if (n < 0 || n > 1)
            putf("Syntax: ALTER DIRFORMAT 0|1\n");
        else {
            u.dirformat = (uint8_t)n;
            putf("Dirformat %d saved.\n", n);
        }
        break;
    case K_AWAY: k_away(u, arg); break;
    case K_QTH:
    case K_ZIP: {
        bool qth = k == K_QTH;
        if (qth ? k_text(u.qth, u.qthset, arg) : k_text(u.zip, u.zipset, arg))
            putf("%s set: %s\n", qth ? "QTH" : "Zip-Code", qth ? u.qth : u.zip);
        else
            putf("%s too long\n", qth ? "QTH" : "Zip-Code");
        break;
    }
    case K_AWAYENDTIME: k_awayend(u, arg); break;
    }
}
} // namespace

int mbalter(const char *keyword, char *argument, char *call)
{
    settaskfn("mbalter");
    session_t &s = *cursession;
    user_t &u = s.user;
    // Loads into the session's own record, so u and s.user are the same object from here on, and
    // altermask() finds the user in s.user too.
    if (!loaduser(call, &u, 1))
        return 0;
    char *arg = argument + blankcount(argument);
    if (!keyword && !*arg) {
        showuser(call, 1);
        return 1;
    }
    kw_t k;
    // A caller may pass the keyword apart from its argument; then the argument is the value alone
    // and must not be searched for a keyword.
    if (keyword)
        k = lookup(&keyword);
    else {
        // lookup() moves a const pointer, while the argument must stay writable for the
        // upper-casing and cutting later. The distance moved is therefore carried over to arg.
        const char *cursor = arg;
        k = lookup(&cursor);
        arg += cursor - arg;
    }
    // Allows "keyword=value". Without a keyword the '=' stays, as the argument is then tried as a
    // call.
    if (k != K_NONE && *arg == '=')
        arg += 1 + blankcount(arg + 1);
    bool showonly = false;
    if (s.userjob == UJ_TELL) {
        if (k != K_NONE && !tell_shows(k)) {
            // A keyword refused in a TELL request raises the error count by 5 and returns before
            // anything is run or saved.
            s.errcount = (uint8_t)(s.errcount + 5);
            put_ms<121>();
            return 1;
        }
        *arg = 0;
    } else if (pwless(s)) {
        // Has to come before the tests below: emptying the argument is not harmless for all
        // keywords, as an empty one removes the password or the TTYPW.
        if (pwless_refused(k)) {
            put_ms<168>();
            return 1;
        }
        showonly = pwless_shows(k);
        if (k == K_NONE || tell_shows(k))
            *arg = 0;
    }
    bool deleted = false;
    run_keyword(k, arg, call, showonly, deleted);
    // Saves even if the keyword only showed something. A TELL request leaves the stored record
    // untouched, and the cache is cleared after the save, when the emptied call has been written.
    if (s.userjob != UJ_TELL) {
        saveuser(&u);
        if (deleted)
            ucache_clear();
    }
    return 1;
}

bool alter_refused(const char *keyword)
{
    const char *cursor = keyword;
    // The same decision as in mbalter(), for callers that need it before running the command. It
    // is false without a session, and the local cursor leaves the caller's pointer in place.
    return cursession && pwless(*cursession) && pwless_refused(lookup(&cursor));
}

// --- option masks ------------------------------------------------------------------------
// The eight masks lie side by side in the record; the record is packed, so
// they are copied, never referenced.
static_assert(offsetof(user_t, ps) == offsetof(user_t, idir) + 7 * sizeof(uint32_t));
namespace {
// Masks are 4 bytes each, counted from idir. A number outside 0 to 7 is led to the last one, PS,
// so that no copy reaches beyond the eight masks.
size_t optmask_at(int kind) { return offsetof(user_t, idir) + (size_t)(kind >= 0 && kind < 8 ? kind : 7) * 4; }
} // namespace

uint32_t optmask(const user_t &u, int kind)
{
    uint32_t mask;
    memcpy(&mask, (const char *)&u + optmask_at(kind), sizeof mask);
    return mask;
}

void optmask_set(user_t &u, int kind, uint32_t mask) { memcpy((char *)&u + optmask_at(kind), &mask, sizeof mask); }

const char *optletters(uint32_t mask)
{
    // One buffer for all calls: a result is overwritten by the next call, so two of them cannot be
    // used in one print. Bit 0 is 'A', so a mask of 5 gives "AC".
    static char buf[33];
    int n = 0;
    for (int i = 0; i < 32; i++)
        if (mask & (1u << i))
            buf[n++] = (char)('A' + i);
    buf[n] = 0;
    return buf;
}

void altermask(const char *letters, int kind)
{
    static const char *const names[] = {"Info-Dir", "User-Dir", "Info-List", "User-List",
                                        "Info-Read", "User-Read", "Check", "PS"};
    session_t &s = *cursession;
    // Cleared before the range check, so also for a number that names no mask.
    s.optset = s.optkeep = 0;
    if (kind < 0 || kind > 7)
        return;
    uint32_t mask = optmask(s.user, kind);
    // 'A' is bit 0, 'C' gives 4. The remainder keeps the shift below 32 for characters that are no
    // letters.
    auto bit = [](char c) { return 1u << ((unsigned char)(c - 'A') % 32); };
    size_t len = strlen(letters);
    // One letter alone, or any sign, edits the stored mask; several letters without a sign replace
    // it. "A", "+A" and "A+" add A, "-A" and "A-" remove it, and "ABC" leaves exactly A, B and C.
    // Just one letter is handled in the signed form: "A-B" removes A and ignores the B.
    if (len == 1 || strchr(letters, '-') || strchr(letters, '+')) {
        uint32_t add = 0, remove = 0;
        if ((letters[0] == '-' || letters[0] == '+') && letters[1])
            (letters[0] == '-' ? remove : add) = bit(letters[1]);
        else if (letters[0] != '-' && letters[0] != '+')
            (letters[1] == '-' ? remove : add) = bit(letters[0]);
        mask = (mask & ~remove) | add;
    } else if (len) {
        mask = 0;
        for (const char *p = letters; *p; p++)
            if (*p >= 'A' && *p <= 'Z')
                mask |= bit(*p);
    }
    // With no letters the mask is written back unchanged, and the lines below then serve as the
    // display.
    optmask_set(s.user, kind, mask);
    put_ms<119>(optletters(mask), names[kind]);
    put_ms<120>();
}

// --- the settings of a user ---------------------------------------------------------------
namespace {
// A language code no language file has (a call without a listed prefix gets
// "??") shows the language whose texts the user reads instead.
std::string language_shown(const char *code)
{
    // A known code is shown as it is. Otherwise the entry behind msg_langindex() is named, or "GB"
    // when there is none, with a note that the user did not choose it.
    if (msg_langexists(code))
        return code;
    const langentry *l = msg_lang(msg_langindex(code));
    return std::string(l ? l->code : "GB") + " (not chosen)";
}

void show_long(const user_t &u, bool rights)
{
    const session_t &s = *cursession;
    put_ms<97>(u.reject[0] ? u.reject + 1 : "");
    put_ms<98>(u.prompt);
    put_ms<99>(u.command);
    put_ms<100>(u.name);
    putf("QTH...........(A QT).%s\n", u.qth);
    putf("ZIP-Code.......(A Z).%s\n", u.zip);
    put_ms<101>(language_shown(u.speech));
    put_ms<102>((int)u.lines);
    put_ms<103>((int)u.helplevel);
    // The reverse of k_lf(): the stored 6 is shown as the -1 the user typed.
    if (u.lf == 6)
        putf("Linefeeds..(A LF).-1\n");
    else
        put_ms<104>((int)u.lf);
    // Mask numbers 0 to 6 use the texts 105 to 111, so Check, number 6, uses 111. PS, number 7,
    // has no numbered text and is printed after the loop.
    for (int kind = 0; kind < 7; kind++)
        put_string(ms_fmt_of<105, 111>(105 + kind, optletters(optmask(u, kind))));
    putf("PS-Options.(A PS).%s\n", optletters(u.ps));
    if (rights)
        putf("FHold.........(A FH).%-20dFWD-Delay..(A FD).%d min\n", u.fhold, u.fdelay);
    else
        putf("FWD-Delay.....(A FD).%d min\n", u.fdelay);
    putf("User-Forward..(A UF).%s\n", !u.ufwd[0] ? "passive" : !strcmp(u.ufwd, "\1") ? "off" : u.ufwd);
    if (u.dirformat)
        putf("Dirformat.....(A DI).%d\n", u.dirformat);
    if (u.paclen && (cfg.paclen || s.sysop))
        putf("Paclen........(A PA).%i\n", u.paclen);
    // What follows is for the owner and sysops: status, password data, away state and the like.
    if (!rights)
        return;
    putf("Status........(A ST).%-20dNo-Purge...(A NO).%d\n", u.status, u.nopurge);
    // Passwords appear as lengths only; -1 stands for the disabled mark, which would otherwise
    // count as a password of length 1.
    putf("Passwordlen...(A PW).%-20dTTYPWlen..(A TTY).%d\n", !strcmp(u.pw, "\1") ? -1 : (int)strlen(u.pw),
         (int)strlen(u.ttypw));
    if (has_pw(u)) {
        if (feat().mdpw)
            putf("Login-pwtype..(A LO).%-20sS&F-pwtype.(A SF).%s\n", pwtype_name(u.loginpwtype),
                 pwtype_name(u.sfpwtype));
        putf("PW-Line......(A PWL).%d\n", u.pwline);
    }
    putf("Readlock.....(A REA).%-20d", u.readlock);
    // Without the FBB check mode the line still ends here.
    if (feat().fbbcheckmode)
        putf("FBBCheckmode (A FBB).%d\n", u.fbbcheckmode);
    else
        putf("\n");
    // Both names are padded to 8 characters so that the next column stays in line.
    putf("Binmode........(A B).%s", feat().yapp && u.binmode == 1 ? "Yapp    " : "AutoBIN ");
    putf("            HTTP-Surface.........%d\n", u.httpsurface);
    putf("Away...........(A A).%-20d", u.away);
    if (u.away && u.awayendtime)
        putf("Awayend.(A AWAYE).%s\n", datestr(u.awayendtime, 2));
    else
        putf("\n");
    if (u.away && u.awaytext[0])
        putf("Away Message: %s\n", u.awaytext);
    if (u.notification[0] || s.sysop)
        putf("Notification.(A NOT).%s\n", u.notification[0] ? u.notification : "off");
}
} // namespace

void showuser(const char *call, int longform)
{
    settaskfn("showuser");
    const session_t &s = *cursession;
    char c[8];
    // The copy may be cut, which does no harm: the length of the call itself is tested before
    // loading, so a longer name is reported as unknown and not taken for its first 7 characters.
    snprintf(c, sizeof c, "%s", call ? call : "");
    // A record of its own, so that looking at another user does not replace the one in the
    // session, which mbalter() still saves after showing a call.
    user_t u;
    if (!call || strlen(call) >= sizeof c || !loaduser(c, &u, 0)) {
        put_ms<118>(call ? call : "");
        return;
    }
    put_ms<95>(c);
    if (u.newcall[0] || s.sysop)
        putf("New callsign..(A NE).%s\n", u.newcall[0] ? u.newcall : "none");
    if (u.mybbs[0])
        put_ms<96>(u.mybbsok ? '@' : '?', u.mybbs);
    else
        put_ms<96>(' ', "not set");
    if (u.mybbstime)
        putf(" (%s)", datestr(u.mybbstime, 12));
    putf("\n");
    // The long form shows the protected part when the call is the session's own or the viewer is a
    // sysop; the short form prints the name alone.
    if (longform)
        show_long(u, !strcmp(c, s.call) || s.sysop);
    else
        put_ms<113>(u.name);
    // A zero time means it has not happened. Without a login, text 94 takes the place of the date,
    // and the check and quit times are left out.
    if (u.lastlogin) {
        if (u.lastcheck)
            put_ms<114>(datestr(u.lastcheck, 12));
        if (u.lastquit)
            put_ms<115>(datestr(u.lastquit, 12));
        put_ms<116>(datestr(u.lastlogin, 12));
        if (u.digi[0])
            putf("  via %s", u.digi);
    } else
        put_ms<116>(ms_text<94>());
    putf("\n");
    put_ms<117>(u.logins, u.storedcount, u.readcount, u.sentcount);
}
