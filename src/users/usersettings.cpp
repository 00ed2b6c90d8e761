// What the box learns about users outside their own ALTER commands: the home
// BBS (from the user, a login, an M line or a WP record) with its rules of
// age and confirmation, the NEWCALL chain, and accessors that read or update
// one field of any user's record for the message store and forwarding.
//
// Each accessor works on a record copy of its own: loading and saving may
// wait, and another task's accessor may run meanwhile. A valid call without
// a record gets a new default record, as the original box did.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "forward/hadr.h"
#include "base/config.h"
#include "base/datetime.h"
#include "base/texts.h"
#include "base/utils.h"
#include "forward/wprec.h"
#include "kernel/session.h"
#include "kernel/task.h"
#include "kernel/taskmem.h"
#include "kernel/trace.h"
#include "store/bid.h"
#include "store/msgfile.h"
#include "users/alter.h"
#include "users/import.h"
#include "link/termio.h"
#include "users/login.h"

namespace {
constexpr uint32_t WEEK = 604800;

// Loads a valid call (upper-cased) into u, making its record when there is none.
bool scratch_load(const char *call, user_t &u)
{
    char c[8];
    if (!call || strlen(call) >= sizeof c)
        return false;
    strcpy(c, call);
    return call_ok(c) && loaduser(c, &u, 1);
}

// The box part of an address: its first n characters up to the first '.'.
void boxpart(const char *address, size_t n, char *out)
{
    size_t len = strcspn(address, ".");
    if (len > n)
        len = n;
    memcpy(out, address, len);
    out[len] = 0;
}

// Stores an address as home BBS; one too long for the field keeps its box.
void store_home(user_t &u, const char *address)
{
    if (strlen(address) >= sizeof u.mybbs)
        boxpart(address, 8, u.mybbs);
    else
        setfield(u.mybbs, address);
}

// A header field (name, QTH, zip) unless the user set it himself.
template <size_t N> void set_fromheader(const char *call, char (user_t::*field)[N], uint8_t user_t::*set,
                                        const char *text)
{
    user_t u;
    if (!text || !*text || !scratch_load(call, u))
        return;
    if ((u.*field)[0] && u.*set)
        return;
    setfield(u.*field, text);
    saveuser(&u);
}

// The warning to a user whose confirmed home BBS was this box and who is now
// said to live elsewhere.
void mybbs_warning(const char *call, const char *newbox, const char *address, const char *origin, const char *bid,
                   uint32_t time)
{
    char line[100], text[600];
    snprintf(line, sizeof line, "SP %s < %s Warning: MYBBS set to %s", call, cfg.boxcall, newbox);
    snprintf(text, sizeof text,
             "Your home-bbs was set to %s.\nOrigin: %s ID: %s Date: %s\n\nPlease check if this is correct!\n",
             address, origin, bid ? bid : "", datestr(time, 2));
    genmail(line, text);
}

// Passes a home-BBS change on to the partners as a WP record.
void announce(const user_t &u, const char *bid, const char *origin, int hops, const char *name)
{
    wprec *w = (wprec *)t_malloc(sizeof(wprec), "wpa");
    if (!w)
        return;
    memset(w, 0, sizeof *w);
    const session_t *s = cursession;
    const char *login = s ? s->call : "";
    setfield(w->call, u.call);
    setfield(w->bid, bid);
    setfield(w->home, u.mybbs);
    setfield(w->spare, "?");
    // An E/M line names no origin: the box that passed it on is the source.
    setfield(w->source, origin && *origin ? origin : login);
    w->time = u.mybbstime;
    w->hops = (int16_t)(hops + 1);
    setfield(w->zip, u.zip);
    setfield(w->qth, u.qth);
    if (name && *name)
        setfield(w->name, name);
    else if (origin && !strcasecmp(origin, login) && u.nameset && u.name[0])
        setfield(w->name, u.name);
    else
        setfield(w->name, "?");
    add_wpm(w);
    t_free(w);
}
} // namespace

// --- home BBS ------------------------------------------------------------------------------
int set_mybbs(char *call, char *address, uint32_t time, const char *bid, const char *origin, int hops,
              const char *name)
{
    settaskfn("set_mybbs");
    uint32_t now = now_utc();
    char c[8];
    if (!call || strlen(call) >= sizeof c || (strcpy(c, call), !call_ok(c))) {
        trace(1, 0, "set_mybbs", "call %s", call ? call : "");
        return 0;
    }
    char a[256];
    snprintf(a, sizeof a, "%s", address ? address : "");
    strupr_ascii(a);
    if (addr_kind(a) != 1) {
        trace(0, 0, "set_mybbs", "hadr %s@%s", c, a);
        return 0;
    }
    char b[16] = "";
    if (bid) {
        snprintf(b, sizeof b, "%s", bid);
        strupr_ascii(b);
        if (strlen(bid) < 10 || strlen(bid) > 12) {
            trace(2, 0, "set_mybbs", "BID %s", bid);
            return 0;
        }
    }
    user_t u;
    if (!loaduser(c, &u, 1))
        return 0;
    if (u.mybbstime > now)
        u.mybbstime = now;
    if (time > now)
        time = now;
    if (time && time <= u.mybbstime && u.mybbsok)
        return 0;   // older news
    char newbox[8], oldbox[8];
    boxpart(a, 6, newbox);
    boxpart(u.mybbs, 6, oldbox);
    bool change = !(time && !strcmp(newbox, oldbox) && now - u.mybbstime < WEEK);
    bool warn = time && u.mybbsok && !strcasecmp(oldbox, cfg.boxcall) && strcasecmp(newbox, cfg.boxcall);
    if (warn && strlen(u.pw) > 3)
        change = false;   // a user with a password says himself where he lives
    if (change) {
        u.mybbstime = time ? time : now;
        store_home(u, a);
        u.mybbsok = 1;
        if (strcasecmp(newbox, cfg.boxcall) && strlen(u.ufwd) > 1)
            u.ufwd[0] = 0;
        saveuser(&u);
    }
    if (warn)
        mybbs_warning(c, newbox, a, origin ? origin : "", bid ? b : nullptr, time);
    if (bid && change)
        announce(u, b, origin, hops, name);
    return change;
}

int setownmybbs(const char *address, int verify, uint32_t time)
{
    settaskfn("setownmybbs");
    session_t &s = *cursession;
    char a[40], c[8];
    snprintf(a, sizeof a, "%s", address ? address : "");
    snprintf(c, sizeof c, "%s", s.user.call);
    char bid[16] = "";
    if (verify) {
        a[strcspn(a, "-")] = 0;
        if (addr_kind(a) != 1)
            return 0;
        expand_hadr(a, hadrlevel);
        char box[40];
        boxpart(a, sizeof box - 1, box);
        if (!strcasecmp(box, c))
            return 0;
        setfield(bid, newbid());
    }
    int stored = set_mybbs(c, a, time, verify ? bid : nullptr, s.call, 0, nullptr);
    loaduser(c, &s.user, 0);
    // The answer tells what became of the address: one that set_mybbs turned
    // away (as typed with -L, a call with an SSID is no call-sign address;
    // or a given time older than the stored one) was not set.
    if (!stored)
        return 0;
    put_ms<92>(a);
    if (verify)
        put_ms<93>();
    showpath(a, 0);
    return 1;
}

int get_newcall(const char *call, char *out)
{
    settaskfn("get_newcall");
    if (!call || strlen(call) > 6)
        return 0;
    char start[8];
    strcpy(start, call);
    strupr_ascii(start);
    strcpy(out, start);
    int steps = 0;
    for (; steps < 20; steps++) {
        user_t u;
        if (!scratch_load(out, u) || !u.newcall[0])
            break;
        snprintf(out, 7, "%s", u.newcall);
        if (!strcmp(out, start)) {
            trace(2, 0, "get_newcall", "loop %s", start);
            strcpy(out, start);
            return 0;
        }
    }
    if (steps == 0 || steps == 20) {
        strcpy(out, start);
        return 0;
    }
    return 1;
}

// --- one field of a user's record --------------------------------------------------------------
void user_ttypw(const char *call, char *out)
{
    out[0] = 0;
    user_t u;
    if (scratch_load(call, u) && !(u.status & 2))
        snprintf(out, sizeof u.ttypw, "%s", u.ttypw);
}

int user_nopurge(const char *call)
{
    user_t u;
    return scratch_load(call, u) ? u.nopurge : 0;
}

int user_fwdwait(const char *call)
{
    const session_t *s = cursession;
    user_t u;
    if (!s || !scratch_load(call, u))
        return 0;
    int wait = (!s->sysop && !s->usermail) ? u.fhold * 60 : 0;
    return s->fwdmode ? wait : wait + u.fdelay;
}

const char *user_ufwd(const char *call)
{
    static char path[sizeof user_t::ufwd];
    user_t u;
    setfield(path, scratch_load(call, u) ? u.ufwd : "");
    return path;
}

int user_readlock(const char *call)
{
    user_t u;
    return scratch_load(call, u) ? u.readlock : 0;
}

int mailbox_readlock(const char *owner)
{
    const session_t *s = cursession;
    if (!s || !strcmp(owner, s->call))
        return 0;
    return std::max(user_readlock(owner), (int)s->user.rlimit);
}

void user_incstored(const char *call)
{
    user_t u;
    if (scratch_load(call, u)) {
        u.storedcount++;
        saveuser(&u);
    }
}

void user_incsent(const char *call)
{
    user_t u;
    if (scratch_load(call, u)) {
        u.sentcount++;
        saveuser(&u);
    }
}

int user_mybbs(const char *call, char *buffer, int mode)
{
    user_t u;
    if (!call || !*call || !scratch_load(call, u))
        return 0;
    if (!buffer[0])
        memcpy(buffer, u.mybbs, sizeof u.mybbs), buffer[sizeof u.mybbs - 1] = 0;
    else if (mode && (!u.mybbs[0] || (mode == 2 && !u.mybbsok))) {
        store_home(u, buffer);
        u.mybbsok = 0;
        u.mybbstime = now_utc();
        saveuser(&u);
    }
    return u.mybbsok;
}

void user_setname(const char *call, const char *text) { set_fromheader(call, &user_t::name, &user_t::nameset, text); }
void user_setqth(const char *call, const char *text) { set_fromheader(call, &user_t::qth, &user_t::qthset, text); }
void user_setzip(const char *call, const char *text) { set_fromheader(call, &user_t::zip, &user_t::zipset, text); }

const char *user_namefield(const char *call, int bracketed)
{
    static char buf[24];
    buf[0] = 0;
    user_t u;
    if (scratch_load(call, u) && u.name[0])
        snprintf(buf, sizeof buf, bracketed ? "(%s) " : "%s ", u.name);
    return buf;
}

int user_mybbshere(const char *call, uint32_t *lastlogin)
{
    if (lastlogin)
        *lastlogin = 0;
    user_t u;
    if (!scratch_load(call, u))
        return 0;
    if (lastlogin)
        *lastlogin = u.lastlogin;
    return u.mybbsok && home_is_here(u.mybbs);
}

bool home_is_here(const char *address)
{
    char box[9];
    boxpart(address, 8, box);
    return !strcasecmp(box, cfg.boxcall);
}
