// The configuration: one program-wide block of the values of init.qvl, each
// field named after its keyword. init_defaults fills it at every start (and
// on the sysop's reload); mbinitbef applies one "keyword value" line, from the
// file or typed by the sysop; parsave writes the whole block back.
#pragma once
#include <cstdint>

struct config_t {
    // --- mailbox
    char boxaddress[40];      // upper case, at most 39 characters
    char boxcall[7];          // the part of boxaddress before the first '.', without SSID
    char boxheader[61];       // at most 44 characters are taken
    char sysopcall[7];
    int16_t callformat;       // 0 classic calls, 1 extended patterns, 2 either
    int16_t savebroken;
    char infopath[29];        // root of the boards, lower case, '/' separators
    char userpath[29];        // root of the user mailboxes
    char fspath[101];         // feature dudadado: DudaDado areas, "off" none
    int16_t fsbmail;          // feature dudadado
    int16_t remerase;
    uint32_t maxbids;
    int16_t bidoffset;
    // --- packet interface
    char mycall[4][10];       // the own calls, empty = unused
    int16_t fwdssid;
    // --- timers (days, minutes or hours as the keyword says)
    int16_t infolife, userlife, oldestfwd, oldestbeacon, fwdtimeout, usrtimeout, autofwdtime, holdtime;
    // --- logging
    int16_t tracelevel, fwdtrace, eraselog;
    // --- system
    int16_t disable, sfonly, usvsense;
    int16_t watchdog;         // 1 printer pulse, 2 software watchdog, 4 "#W" lines
    int16_t dosinput;
    int16_t summertime;       // 1: European summer time applies
    int16_t sysopbell, crtsave;
    int16_t pcisutc;          // the PC clock runs on UTC
    int16_t stimeoffset;      // hours local standard time is ahead of UTC
    int16_t scrolldelay;      // fixed 1: read but not applied
    // --- user constraints
    int16_t paclen, minpaclen, maxpaclen, mailbeacon, altboardinfo, timeoutwarning, nounknownroute, asklogin,
        smoothheader, userquota, maxlogins, userpw, readlock, createboard, nopurge, ltquery;
    char m_filter[51];
    // --- server
    int16_t maillistserv, maillistsender, tellmode, oldumail, defswaplf;
    // --- user defaults
    int16_t defstatus, deffbbcheckmode;
    char defprompt[21];
    char defcmd[21];
    int16_t defhelp, deflines, deflf;
    uint32_t defidir, defudir, defilist, defulist, defiread, defuread, defcheck, defps;
    int16_t defrea, defhold;
};

extern config_t cfg;
// The placeholders of a fresh init.qvl. A box that still holds one is not
// set up: with the default box address it takes no callers, and with the
// default box header it makes no mail of its own (`genmail`).
inline constexpr char BOXADDRESS_DEFAULT[] = "MYCALL.#BAY.DEU.EU";
inline constexpr char SYSOPCALL_DEFAULT[] = "N0CALL";   // a valid call that is plainly a placeholder
inline constexpr char BOXHEADER_DEFAULT[] = "Quorvel";
// -1, or the value of `disable` that a job closing the box for a while (REORG
// X) puts back when it ends: init.qvl is saved with this value meanwhile, so
// that a crash in the middle never leaves the box closed after a restart.
extern int16_t disable_held;
extern uint32_t inittime;             // when the defaults were last set
constexpr int hadrlevel = 2;          // home-address learning depth

void cfg_clear();        // all values zero (start of the scheduler)
void init_defaults();    // defaults, the init file, the own calls
// Applies one line "keyword [=] value"; 1 handled (or nothing to do), 0 unknown.
int mbinitbef(char *line, int fromfile);
void parsave();          // writes init.qvl back
// The keywords of this build in lookup order (upper case, null-terminated).
const char *const *init_keywords();
