// init.qvl: the configuration of the box as lines of a keyword and a value.
//
// At every start (and on the sysop's reload) the block gets its defaults, the
// file is read line by line (unknown keywords are reported with their line
// number, counted from 0), and the whole block is written back in a fixed
// order under section comments, so that the file always lists every setting;
// the old file is kept as init.bak. A newer qvl.ini in the home replaces
// init.qvl before reading. Keywords of optional features exist only in the
// builds that have the feature; in the file, a line that some program of ours
// writes but this one does not read (another build's feature, "tcpiptrace")
// is passed over without a report, so the box never complains about its own
// file.
//
// Line syntax: "keyword value", "keyword=value"; ';' starts a comment in file
// lines, a line beginning with '[' is skipped. Numbers read as leading
// decimal digits (nothing readable is 0) and are kept in 16 bits; letter
// values are option masks, saved as upper-case letters in alphabetical order.
#include "base/config.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <unistd.h>

#include "base/datetime.h"
#include "base/fileutil.h"
#include "base/utils.h"
#include "kernel/features.h"
#include "kernel/sema.h"
#include "kernel/trace.h"

config_t cfg;
uint32_t inittime;
int16_t disable_held = -1;

namespace {
enum kind_t : uint8_t {
    K_NUM,      // 16-bit number
    K_U32,      // 32-bit unsigned number
    K_TEXT,     // text as given, cut to its limit
    K_UPTEXT,   // upper-cased text
    K_PATH,     // lower case, '/' separators, no trailing '/', directory made
    K_LETTERS,  // option letters
    K_CALLS,    // up to four own calls
    K_IGNORE,   // accepted, neither reported nor applied
};
enum feat_t : uint8_t { F_ALL, F_AUTOFWD, F_DUDADADO, F_MAILSERVER, F_FBBCHECK };

struct keyword_t {
    const char *key;    // as looked up
    kind_t kind;
    void *field;
    uint8_t limit;      // longest text taken
    feat_t feat;
};

// The keywords in lookup order (the order decides between equal abbreviations).
const keyword_t keywords[] = {
    {"BOXADRESS", K_UPTEXT, cfg.boxaddress, 39, F_ALL},
    {"BOXADDRESS", K_UPTEXT, cfg.boxaddress, 39, F_ALL},
    {"BOXHEADER", K_TEXT, cfg.boxheader, 44, F_ALL},
    {"SYSOPCALL", K_UPTEXT, cfg.sysopcall, 6, F_ALL},
    {"SYSOPBELL", K_NUM, &cfg.sysopbell, 0, F_ALL},
    {"INFOLIFE", K_NUM, &cfg.infolife, 0, F_ALL},
    {"USERLIFE", K_NUM, &cfg.userlife, 0, F_ALL},
    {"OLDESTFWD", K_NUM, &cfg.oldestfwd, 0, F_ALL},
    {"OLDESTBEACON", K_NUM, &cfg.oldestbeacon, 0, F_ALL},
    {"TRACELEVEL", K_NUM, &cfg.tracelevel, 0, F_ALL},
    {"FWDTRACE", K_NUM, &cfg.fwdtrace, 0, F_ALL},
    {"USERPATH", K_PATH, cfg.userpath, 28, F_ALL},
    {"INFOPATH", K_PATH, cfg.infopath, 28, F_ALL},
    {"FWDSSID", K_NUM, &cfg.fwdssid, 0, F_ALL},
    {"USERQUOTA", K_NUM, &cfg.userquota, 0, F_ALL},
    {"USVSENSE", K_NUM, &cfg.usvsense, 0, F_ALL},
    {"WATCHDOG", K_NUM, &cfg.watchdog, 0, F_ALL},
    {"MAXLOGINS", K_NUM, &cfg.maxlogins, 0, F_ALL},
    {"DISABLE", K_NUM, &cfg.disable, 0, F_ALL},
    {"DEFPROMPT", K_TEXT, cfg.defprompt, 20, F_ALL},
    {"DEFHELP", K_NUM, &cfg.defhelp, 0, F_ALL},
    {"DEFLINES", K_NUM, &cfg.deflines, 0, F_ALL},
    {"DEFLF", K_NUM, &cfg.deflf, 0, F_ALL},
    {"DEFSWAPLF", K_NUM, &cfg.defswaplf, 0, F_ALL},
    {"DEFCMD", K_UPTEXT, cfg.defcmd, 20, F_ALL},
    {"DEFSPEECH", K_IGNORE, nullptr, 0, F_ALL},
    {"DEFIDIR", K_LETTERS, &cfg.defidir, 0, F_ALL},
    {"DEFUDIR", K_LETTERS, &cfg.defudir, 0, F_ALL},
    {"DEFILIST", K_LETTERS, &cfg.defilist, 0, F_ALL},
    {"DEFULIST", K_LETTERS, &cfg.defulist, 0, F_ALL},
    {"MAILBEACON", K_NUM, &cfg.mailbeacon, 0, F_ALL},
    {"PURGEHOUR", K_IGNORE, nullptr, 0, F_ALL},
    {"DEFIREAD", K_LETTERS, &cfg.defiread, 0, F_ALL},
    {"DEFUREAD", K_LETTERS, &cfg.defuread, 0, F_ALL},
    {"DEFCHECK", K_LETTERS, &cfg.defcheck, 0, F_ALL},
    {"DEFPS", K_LETTERS, &cfg.defps, 0, F_ALL},
    {"READLOCK", K_NUM, &cfg.readlock, 0, F_ALL},
    {"NEXTBID", K_IGNORE, nullptr, 0, F_ALL},
    {"NEXTFILE", K_IGNORE, nullptr, 0, F_ALL},
    {"SCROLLDELAY", K_IGNORE, nullptr, 0, F_ALL},
    {"TIMESLOT", K_IGNORE, nullptr, 0, F_ALL},
    {"DOSINPUT", K_NUM, &cfg.dosinput, 0, F_ALL},
    {"HADRSTORE", K_IGNORE, nullptr, 0, F_ALL},
    {"USERPW", K_NUM, &cfg.userpw, 0, F_ALL},
    {"REMERASE", K_NUM, &cfg.remerase, 0, F_ALL},
    {"ERASELOG", K_NUM, &cfg.eraselog, 0, F_ALL},
    {"CREATEBOARD", K_NUM, &cfg.createboard, 0, F_ALL},
    {"MAXBIDS", K_U32, &cfg.maxbids, 0, F_ALL},
    {"FWDTIMEOUT", K_NUM, &cfg.fwdtimeout, 0, F_ALL},
    {"USRTIMEOUT", K_NUM, &cfg.usrtimeout, 0, F_ALL},
    {"MYCALL", K_CALLS, cfg.mycall, 9, F_ALL},
    {"NOPURGE", K_NUM, &cfg.nopurge, 0, F_ALL},
    {"SAVEBROKEN", K_NUM, &cfg.savebroken, 0, F_ALL},
    {"BIDOFFSET", K_NUM, &cfg.bidoffset, 0, F_ALL},
    {"CALLFORMAT", K_NUM, &cfg.callformat, 0, F_ALL},
    {"PACLEN", K_NUM, &cfg.paclen, 0, F_ALL},
    {"MINPACLEN", K_NUM, &cfg.minpaclen, 0, F_ALL},
    {"MAXPACLEN", K_NUM, &cfg.maxpaclen, 0, F_ALL},
    {"ALTBOARDINFO", K_NUM, &cfg.altboardinfo, 0, F_ALL},
    {"TIMEOUTWARNING", K_NUM, &cfg.timeoutwarning, 0, F_ALL},
    {"NOUNKNOWNROUTE", K_NUM, &cfg.nounknownroute, 0, F_ALL},
    {"ASKLOGIN", K_NUM, &cfg.asklogin, 0, F_ALL},
    {"SMOOTHHEADER", K_NUM, &cfg.smoothheader, 0, F_ALL},
    {"SFONLY", K_NUM, &cfg.sfonly, 0, F_ALL},
    {"M_FILTER", K_TEXT, cfg.m_filter, 50, F_ALL},
    {"OLDUMAIL", K_NUM, &cfg.oldumail, 0, F_ALL},
    {"LTQUERY", K_NUM, &cfg.ltquery, 0, F_ALL},
    {"DEFSTATUS", K_NUM, &cfg.defstatus, 0, F_ALL},
    {"TELLMODE", K_NUM, &cfg.tellmode, 0, F_ALL},
    {"NOPOPSMTP", K_IGNORE, nullptr, 0, F_ALL},
    {"HTTPACCOUNT", K_IGNORE, nullptr, 0, F_ALL},
    {"DEFHTTPSURFACE", K_IGNORE, nullptr, 0, F_ALL},
    {"HTTPGUESTFIRST", K_IGNORE, nullptr, 0, F_ALL},
    {"HTTPTTYPW", K_IGNORE, nullptr, 0, F_ALL},
    {"HTTPROBOTS", K_IGNORE, nullptr, 0, F_ALL},
    {"UNSECURETTYPW", K_IGNORE, nullptr, 0, F_ALL},
    {"HOLDTIME", K_NUM, &cfg.holdtime, 0, F_ALL},
    {"DEFREA", K_NUM, &cfg.defrea, 0, F_ALL},
    {"DEFHOLD", K_NUM, &cfg.defhold, 0, F_ALL},
    {"AUTOFWDTIME", K_NUM, &cfg.autofwdtime, 0, F_AUTOFWD},
    {"SUMMERTIME", K_NUM, &cfg.summertime, 0, F_ALL},
    {"CRTSAVE", K_NUM, &cfg.crtsave, 0, F_ALL},
    {"PCISUTC", K_NUM, &cfg.pcisutc, 0, F_ALL},
    {"STIMEOFFSET", K_NUM, &cfg.stimeoffset, 0, F_ALL},
    {"FSPATH", K_TEXT, cfg.fspath, 100, F_DUDADADO},
    {"FSBMAIL", K_NUM, &cfg.fsbmail, 0, F_DUDADADO},
    {"MAILLISTSERV", K_NUM, &cfg.maillistserv, 0, F_MAILSERVER},
    {"MAILLISTSENDER", K_NUM, &cfg.maillistsender, 0, F_MAILSERVER},
    {"DEFFBBCHECKMODE", K_NUM, &cfg.deffbbcheckmode, 0, F_FBBCHECK},
};
constexpr int NKEYWORDS = (int)(sizeof keywords / sizeof keywords[0]);

bool in_build(feat_t f)
{
    switch (f) {
    case F_ALL: return true;
    case F_AUTOFWD: return features && features->autofwd;
    case F_DUDADADO: return features && features->dudadado;
    case F_MAILSERVER: return features && features->mailserver;
    case F_FBBCHECK: return features && features->fbbcheckmode;
    }
    return false;
}

// This build's keywords: the names for kwlookup and the row behind each.
const char *build_names[NKEYWORDS + 1];
const keyword_t *build_rows[NKEYWORDS];

void build_table()
{
    int n = 0;
    for (const keyword_t &k : keywords)
        if (in_build(k.feat)) {
            build_names[n] = k.key;
            build_rows[n++] = &k;
        }
    build_names[n] = nullptr;
}

// How a saved line writes its value.
enum save_t : uint8_t {
    S_SECTION,  // the comment line itself
    S_SIGNED,
    S_UNSIGNED,
    S_NONZERO,  // signed, only when not 0
    S_U32,
    S_TEXT,
    S_LETTERS,
    S_CALLS,
    S_FIXED,    // a fixed value, whatever the file said
};

struct saveline_t {
    const char *text;   // keyword, or the section comment
    save_t how;
    const void *field;
    feat_t feat;
    int fixed;
};

// The saved file, in its order.
const saveline_t savelines[] = {
    {"; --- mailbox ---", S_SECTION, nullptr, F_ALL, 0},
    {"boxaddress", S_TEXT, cfg.boxaddress, F_ALL, 0},
    {"boxheader", S_TEXT, cfg.boxheader, F_ALL, 0},
    {"sysopcall", S_TEXT, cfg.sysopcall, F_ALL, 0},
    {"callformat", S_NONZERO, &cfg.callformat, F_ALL, 0},
    {"savebroken", S_SIGNED, &cfg.savebroken, F_ALL, 0},
    {"infopath", S_TEXT, cfg.infopath, F_ALL, 0},
    {"userpath", S_TEXT, cfg.userpath, F_ALL, 0},
    {"fspath", S_TEXT, cfg.fspath, F_DUDADADO, 0},
    {"fsbmail", S_SIGNED, &cfg.fsbmail, F_DUDADADO, 0},
    {"remerase", S_UNSIGNED, &cfg.remerase, F_ALL, 0},
    {"maxbids", S_U32, &cfg.maxbids, F_ALL, 0},
    {"bidoffset", S_NONZERO, &cfg.bidoffset, F_ALL, 0},
    {"; --- packet interface ---", S_SECTION, nullptr, F_ALL, 0},
    {"mycall", S_CALLS, cfg.mycall, F_ALL, 0},
    {"fwdssid", S_UNSIGNED, &cfg.fwdssid, F_ALL, 0},
    {"; --- timers ---", S_SECTION, nullptr, F_ALL, 0},
    {"infolife", S_UNSIGNED, &cfg.infolife, F_ALL, 0},
    {"userlife", S_UNSIGNED, &cfg.userlife, F_ALL, 0},
    {"oldestfwd", S_UNSIGNED, &cfg.oldestfwd, F_ALL, 0},
    {"oldestbeacon", S_UNSIGNED, &cfg.oldestbeacon, F_ALL, 0},
    {"fwdtimeout", S_UNSIGNED, &cfg.fwdtimeout, F_ALL, 0},
    {"usrtimeout", S_UNSIGNED, &cfg.usrtimeout, F_ALL, 0},
    {"autofwdtime", S_UNSIGNED, &cfg.autofwdtime, F_AUTOFWD, 0},
    {"holdtime", S_UNSIGNED, &cfg.holdtime, F_ALL, 0},
    {"; --- logging ---", S_SECTION, nullptr, F_ALL, 0},
    {"tracelevel", S_UNSIGNED, &cfg.tracelevel, F_ALL, 0},
    {"fwdtrace", S_UNSIGNED, &cfg.fwdtrace, F_ALL, 0},
    {"tcpiptrace", S_FIXED, nullptr, F_ALL, 0},
    {"eraselog", S_UNSIGNED, &cfg.eraselog, F_ALL, 0},
    {"; --- system ---", S_SECTION, nullptr, F_ALL, 0},
    {"disable", S_SIGNED, &cfg.disable, F_ALL, 0},
    {"sfonly", S_SIGNED, &cfg.sfonly, F_ALL, 0},
    {"usvsense", S_SIGNED, &cfg.usvsense, F_ALL, 0},
    {"watchdog", S_SIGNED, &cfg.watchdog, F_ALL, 0},
    {"timeslot", S_FIXED, nullptr, F_ALL, 2},
    {"dosinput", S_SIGNED, &cfg.dosinput, F_ALL, 0},
    {"summertime", S_SIGNED, &cfg.summertime, F_ALL, 0},
    {"sysopbell", S_UNSIGNED, &cfg.sysopbell, F_ALL, 0},
    {"crtsave", S_UNSIGNED, &cfg.crtsave, F_ALL, 0},
    {"pcisutc", S_SIGNED, &cfg.pcisutc, F_ALL, 0},
    {"stimeoffset", S_SIGNED, &cfg.stimeoffset, F_ALL, 0},
    {"scrolldelay", S_FIXED, nullptr, F_ALL, 1},
    {"; --- user constraints ---", S_SECTION, nullptr, F_ALL, 0},
    {"paclen", S_SIGNED, &cfg.paclen, F_ALL, 0},
    {"minpaclen", S_SIGNED, &cfg.minpaclen, F_ALL, 0},
    {"maxpaclen", S_SIGNED, &cfg.maxpaclen, F_ALL, 0},
    {"mailbeacon", S_SIGNED, &cfg.mailbeacon, F_ALL, 0},
    {"altboardinfo", S_SIGNED, &cfg.altboardinfo, F_ALL, 0},
    {"timeoutwarning", S_SIGNED, &cfg.timeoutwarning, F_ALL, 0},
    {"nounknownroute", S_SIGNED, &cfg.nounknownroute, F_ALL, 0},
    {"asklogin", S_SIGNED, &cfg.asklogin, F_ALL, 0},
    {"smoothheader", S_SIGNED, &cfg.smoothheader, F_ALL, 0},
    {"userquota", S_SIGNED, &cfg.userquota, F_ALL, 0},
    {"maxlogins", S_SIGNED, &cfg.maxlogins, F_ALL, 0},
    {"userpw", S_SIGNED, &cfg.userpw, F_ALL, 0},
    {"readlock", S_SIGNED, &cfg.readlock, F_ALL, 0},
    {"createboard", S_SIGNED, &cfg.createboard, F_ALL, 0},
    {"nopurge", S_UNSIGNED, &cfg.nopurge, F_ALL, 0},
    {"ltquery", S_UNSIGNED, &cfg.ltquery, F_ALL, 0},
    {"m_filter", S_TEXT, cfg.m_filter, F_ALL, 0},
    {"; --- server ---", S_SECTION, nullptr, F_ALL, 0},
    {"maillistserv", S_SIGNED, &cfg.maillistserv, F_MAILSERVER, 0},
    {"maillistsender", S_SIGNED, &cfg.maillistsender, F_MAILSERVER, 0},
    {"tellmode", S_UNSIGNED, &cfg.tellmode, F_ALL, 0},
    {"oldumail", S_UNSIGNED, &cfg.oldumail, F_ALL, 0},
    {"defswaplf", S_UNSIGNED, &cfg.defswaplf, F_ALL, 0},
    {"; --- user defaults ---", S_SECTION, nullptr, F_ALL, 0},
    {"defstatus", S_UNSIGNED, &cfg.defstatus, F_ALL, 0},
    {"deffbbcheckmode", S_UNSIGNED, &cfg.deffbbcheckmode, F_FBBCHECK, 0},
    {"defprompt", S_TEXT, cfg.defprompt, F_ALL, 0},
    {"defcmd", S_TEXT, cfg.defcmd, F_ALL, 0},
    {"defhelp", S_UNSIGNED, &cfg.defhelp, F_ALL, 0},
    {"deflines", S_UNSIGNED, &cfg.deflines, F_ALL, 0},
    {"deflf", S_UNSIGNED, &cfg.deflf, F_ALL, 0},
    {"defidir", S_LETTERS, &cfg.defidir, F_ALL, 0},
    {"defudir", S_LETTERS, &cfg.defudir, F_ALL, 0},
    {"defilist", S_LETTERS, &cfg.defilist, F_ALL, 0},
    {"defulist", S_LETTERS, &cfg.defulist, F_ALL, 0},
    {"defiread", S_LETTERS, &cfg.defiread, F_ALL, 0},
    {"defuread", S_LETTERS, &cfg.defuread, F_ALL, 0},
    {"defcheck", S_LETTERS, &cfg.defcheck, F_ALL, 0},
    {"defps", S_LETTERS, &cfg.defps, F_ALL, 0},
    {"defrea", S_UNSIGNED, &cfg.defrea, F_ALL, 0},
    {"defhold", S_UNSIGNED, &cfg.defhold, F_ALL, 0},
    {"defhttpsurface", S_FIXED, nullptr, F_ALL, 1},
};

// The usual decimal reading: optional sign, leading digits, 0 when none.
int64_t readnum(const char *p)
{
    bool neg = *p == '-';
    if (*p == '-' || *p == '+')
        p++;
    int64_t v = 0;
    while (*p >= '0' && *p <= '9') {
        v = v * 10 + (*p++ - '0');
        if (v > 0xFFFFFFFFll)
            v = 0xFFFFFFFFll;
    }
    return neg ? -v : v;
}

uint32_t letters_of(const char *p)
{
    uint32_t mask = 0;
    for (; *p; p++) {
        char c = upcase(*p);
        if (c >= 'A' && c <= 'Z')
            mask |= 1u << (c - 'A');
    }
    return mask;
}

void copy_text(char *field, const char *value, int limit)
{
    snprintf(field, (size_t)limit + 1, "%s", value);
}

void set_boxcall()
{
    size_t n = strcspn(cfg.boxaddress, ".");
    if (n > 6)
        n = 6;
    memcpy(cfg.boxcall, cfg.boxaddress, n);
    cfg.boxcall[n] = 0;
    strrepl1(cfg.boxcall, '-', 0);
}

bool boxcall_valid()
{
    char c[sizeof cfg.boxcall];
    memcpy(c, cfg.boxcall, sizeof c);
    return call_ok(c) != 0;
}

void set_path(char *field, const char *value, int limit)
{
    char p[64];
    copy_text(p, value, limit);
    for (char *c = p; *c; c++)
        *c = *c == '\\' ? '/' : (*c >= 'A' && *c <= 'Z') ? (char)(*c + 32) : *c;
    size_t len = strlen(p);
    if (len && p[len - 1] == '/')
        p[--len] = 0;
    if (!len)
        return;   // "/" alone would put the store at the root of the disk
    strcpy(field, p);
    xmkdir(field);
}

void set_calls(const char *value)
{
    memset(cfg.mycall, 0, sizeof cfg.mycall);
    char work[256];
    snprintf(work, sizeof work, "%s", value);
    strupr_ascii(work);
    char *state = nullptr;
    char *w = strtok_r(work, " ", &state);
    for (int i = 0; i < 4 && w; i++, w = strtok_r(nullptr, " ", &state))
        copy_text(cfg.mycall[i], w, 9);   // a longer word is cut, its rest dropped
}

void range_fault(const char *text) { trace(2, 0, "mbinitbef", "%s", text); }

// The corrections and side effects of the values that have them.
void after_set(void *field, int fromfile)
{
    if (field == cfg.boxaddress) {
        set_boxcall();
        if (!fromfile && boxcall_valid())
            cfg.disable = 0;
    } else if (field == cfg.boxheader) {
        rline_make(1);
    } else if (field == &cfg.callformat) {
        if ((uint16_t)cfg.callformat > 2)
            cfg.callformat = 0;
        if (!boxcall_valid()) {
            range_fault("box callformat wrong, not saved");
            cfg.callformat = 2;
        }
    } else if (field == &cfg.bidoffset) {
        if ((uint16_t)cfg.bidoffset > 3)
            cfg.bidoffset = 0;
    } else if (field == &cfg.maxbids) {
        if (cfg.maxbids < 131072)
            cfg.maxbids = 131072;
    } else if (field == &cfg.infolife || field == &cfg.userlife || field == &cfg.oldestfwd) {
        if (*(int16_t *)field == 0)
            *(int16_t *)field = 999;
    } else if (field == &cfg.oldestbeacon) {
        if (cfg.oldestbeacon == 0 || (uint16_t)cfg.oldestbeacon > 1000)
            cfg.oldestbeacon = 1;
    } else if (field == &cfg.summertime) {
        if (cfg.summertime != 0 && cfg.summertime != 1) {
            range_fault("summertime only 0 or 1, set to 1");
            cfg.summertime = 1;
        }
    } else if (field == &cfg.paclen) {
        if (cfg.paclen != 0 && (cfg.paclen < 40 || cfg.paclen > 255)) {
            range_fault("paclen only between 40-255 or 0");
            cfg.paclen = 0;
        }
    } else if (field == &cfg.minpaclen) {
        if (cfg.minpaclen < 40) {
            range_fault("minpaclen too small, now 40");
            cfg.minpaclen = 40;
        }
    } else if (field == &cfg.maxpaclen) {
        if (cfg.maxpaclen > 256) {
            range_fault("maxpaclen too big, now 256");
            cfg.maxpaclen = 256;
        }
        if (cfg.maxpaclen <= cfg.minpaclen) {
            range_fault("maxpaclen <= minpaclen, now 256");
            cfg.maxpaclen = 256;
        }
    } else if (field == &cfg.ltquery) {
        if ((uint16_t)cfg.ltquery > 2)
            cfg.ltquery = 0;
    } else if (field == &cfg.tellmode) {
        if ((uint16_t)cfg.tellmode > 2)
            cfg.tellmode = 2;
    }
}

void apply(const keyword_t &k, const char *value, int fromfile)
{
    switch (k.kind) {
    case K_NUM: *(int16_t *)k.field = (int16_t)(uint16_t)readnum(value); break;
    case K_U32: {
        int64_t v = readnum(value);
        *(uint32_t *)k.field = v < 0 ? 0 : (uint32_t)v;
        break;
    }
    case K_TEXT: copy_text((char *)k.field, value, k.limit); break;
    case K_UPTEXT:
        copy_text((char *)k.field, value, k.limit);
        strupr_ascii((char *)k.field);
        break;
    case K_PATH: set_path((char *)k.field, value, k.limit); break;
    case K_LETTERS: *(uint32_t *)k.field = letters_of(value); break;
    case K_CALLS: set_calls(value); break;
    case K_IGNORE: return;
    }
    after_set(k.field, fromfile);
}

void defaults()
{
    strcpy(cfg.boxaddress, BOXADDRESS_DEFAULT);
    set_boxcall();
    strcpy(cfg.boxheader, BOXHEADER_DEFAULT);
    strcpy(cfg.sysopcall, SYSOPCALL_DEFAULT);
    strcpy(cfg.infopath, "info");
    strcpy(cfg.userpath, "user");
    strcpy(cfg.fspath, "off");
    cfg.fsbmail = 1;
    cfg.remerase = 1;
    cfg.maxbids = 8388608;
    cfg.fwdssid = 8;
    cfg.infolife = cfg.userlife = 999;
    cfg.oldestfwd = 30;
    cfg.oldestbeacon = 1;
    cfg.fwdtimeout = 60;
    cfg.tracelevel = 1;
    cfg.disable = 1;
    cfg.watchdog = 6;
    cfg.dosinput = 1;
    // The PC clock runs on the host's zone: the clock settings describe that zone.
    int32_t stdoffset;
    bool summer;
    host_zone(stdoffset, summer);
    cfg.pcisutc = stdoffset == 0 && !summer;
    cfg.stimeoffset = (int16_t)(stdoffset / 3600);
    cfg.summertime = summer;
    cfg.scrolldelay = 1;
    cfg.minpaclen = 40;
    cfg.maxpaclen = 256;
    cfg.mailbeacon = 1;
    cfg.timeoutwarning = 1;
    cfg.userpw = 1;
    cfg.createboard = 1;
    strcpy(cfg.m_filter, "off");
    cfg.tellmode = 2;
    cfg.defswaplf = 2;
    strcpy(cfg.defprompt, "(%b)-->");
    strcpy(cfg.defcmd, "D");
    cfg.defhelp = 2;
    cfg.defidir = letters_of("ADEKLMWYZ");
    cfg.defudir = letters_of("ADKLMTWYZ");
    cfg.defilist = cfg.defulist = letters_of("ABDJQTWXY");
    cfg.defiread = cfg.defuread = letters_of("ABDEILMPRTUWYZ");
    cfg.defcheck = letters_of("ABDEJLMWXY");
}

// Writes one saved line; false on a write error.
bool save_line(FILE *f, const saveline_t &s)
{
    int r = 0;
    if (s.field == &cfg.disable && disable_held >= 0)
        return fprintf(f, "%s %d\n", s.text, disable_held) >= 0;
    switch (s.how) {
    case S_SECTION: r = fprintf(f, "%s\n", s.text); break;
    case S_SIGNED: r = fprintf(f, "%s %d\n", s.text, *(const int16_t *)s.field); break;
    case S_UNSIGNED: r = fprintf(f, "%s %u\n", s.text, (unsigned)*(const uint16_t *)s.field); break;
    case S_NONZERO:
        if (*(const int16_t *)s.field)
            r = fprintf(f, "%s %d\n", s.text, *(const int16_t *)s.field);
        break;
    case S_U32: r = fprintf(f, "%s %lu\n", s.text, (unsigned long)*(const uint32_t *)s.field); break;
    case S_TEXT: r = fprintf(f, "%s %s\n", s.text, (const char *)s.field); break;
    case S_LETTERS: {
        char l[27];
        int n = 0;
        uint32_t mask = *(const uint32_t *)s.field;
        for (int b = 0; b < 26; b++)
            if (mask & (1u << b))
                l[n++] = (char)('A' + b);
        l[n] = 0;
        r = fprintf(f, "%s %s\n", s.text, l);
        break;
    }
    case S_CALLS:
        r = fprintf(f, "%s", s.text);
        for (int i = 0; i < 4 && r >= 0; i++)
            if (cfg.mycall[i][0])
                r = fprintf(f, " %s", cfg.mycall[i]);
        if (r >= 0)
            r = fprintf(f, "\n");
        break;
    case S_FIXED: r = fprintf(f, "%s %d\n", s.text, s.fixed); break;
    }
    return r >= 0;
}

// The own routing line, rebuilt and entered as the box's own address.
void own_rline() { update_hadr(rline_make(1), -1, 0); }

// True when the line's keyword is one that a Quorvel program writes into the
// file although this program does not read it: "tcpiptrace", and the lines of
// the features other programs have. A home used by one program and then by
// another reads without a complaint; the rewrite drops what this one lacks.
bool written_by_a_program(const char *line)
{
    size_t n = strcspn(line, " =");
    for (const saveline_t &s : savelines)
        if (s.how != S_SECTION && strlen(s.text) == n && !strncasecmp(line, s.text, n))
            return true;
    return false;
}
} // namespace

const char *const *init_keywords()
{
    build_table();
    return build_names;
}

void cfg_clear() { memset(&cfg, 0, sizeof cfg); }

int mbinitbef(char *line, int fromfile)
{
    char *p = line;
    while (*p == ' ')
        p++;
    if (!*p || *p == ';' || *p == '[')
        return 1;
    if (fromfile) {
        if (char *c = strchr(p, ';'))
            *c = 0;
        for (char *c = p; *c; c++)
            if ((unsigned char)*c < ' ')
                *c = ' ';
    }
    build_table();
    const char *cur = p;
    int row = kwlookup(build_names, &cur, 0);
    if (*cur == '=')
        cur++;
    while (*cur == ' ')
        cur++;
    rtrim(line);
    if (!*cur)
        return 1;
    if (!row)
        return fromfile && written_by_a_program(p) ? 1 : 0;
    apply(*build_rows[row - 1], cur, fromfile);
    return 1;
}

void parsave()
{
    if (!boxcall_valid() && access("init.qvl", F_OK) == 0) {
        trace(2, 0, "parsave", "BOXADDR not specified, not saved");
        return;
    }
    const char *work = "init.$$$";
    if (FILE *f = s_fopen(work, "swt")) {
        s_fsetopt(f, SO_DELDEATH);
        bool ok = true;
        for (const saveline_t &s : savelines)
            if (in_build(s.feat) && !(ok = save_line(f, s)))
                break;
        if (ok && fflush(f))
            ok = false;
        int err = errno;
        if (s_fclose(f) && ok) {
            ok = false;
            err = errno;
        }
        if (!ok) {
            trace(2, 0, "mbparsave", "errno=%d", err);
            filedel(work);
            return;
        }
        if (file_replace(work, "init.qvl")) {
            trace(2, 0, "mbparsave", "errno=%d", errno);
            filedel(work);
        }
    } else
        trace(2, 0, "mbparsave", "fopen errno=%d", errno);
    own_rline();
}

void init_defaults()
{
    cfg_clear();
    defaults();
    uint32_t ini = regfile_time("qvl.ini");
    if (ini && ini > filetime("init.qvl"))
        filemove("qvl.ini", "init.qvl");
    if (FILE *f = s_fopen("init.qvl", "srt")) {
        char line[255];
        for (int n = 0; fgets(line, sizeof line, f); n++) {
            if (!strchr(line, '\n')) {
                // An overlong line is cut; its rest is no line of its own.
                int c;
                while ((c = fgetc(f)) != EOF && c != '\n')
                    ;
            }
            rtrim(line);
            if (!mbinitbef(line, 1))
                trace(1, 0, "ini", "line %d: %s", n, line);
        }
        s_fclose(f);
    }
    parsave();
    if (boxcall_valid()) {
        if (!cfg.mycall[0][0])
            snprintf(cfg.mycall[0], sizeof cfg.mycall[0], "%s-8", cfg.boxcall);
        if (!cfg.mycall[1][0])
            snprintf(cfg.mycall[1], sizeof cfg.mycall[1], "%s-7", cfg.boxcall);
    }
    // The link layer reads the own calls afresh in every pass: nothing to tell it.
    own_rline();
    inittime = now_utc();   // last: the configuration is complete from now on
}
