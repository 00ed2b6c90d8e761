// The user database: lookup, creation and write-back of user records, the
// one-record cache, the reorganisation (REORG L and P), the DIR USERS and USERS
// listings, and the conversions from the older file formats.
//
// Files (home directory): users4.qvl (640-byte records, record 0 "DUMMY"),
// userh2.qvl (65536 u32 slots), users4.bak and userh2.bak (the files before the
// last rebuild), the work files users.$$$, userhash.$$$ and users4.$$$, a
// rebuilt pair waiting under users.rdy and userhash.rdy, and the old users.qvl
// and userhash.qvl. All are created with mode 0600: the records hold the
// users' passwords, which the challenges need in clear.
//
// A rebuilt pair replaces the old one as a pair (`pair_commit`, base/fileutil):
// once both new files wait under their ready names, the records and then the
// hash take the live names, and the first open of a run finishes a swap that
// a crash cut short or drops a rebuild that never got that far. So a crash
// never loses a user and never leaves a hash beside records it does not index.
#include "users/user.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/config.h"
#include "base/datetime.h"
#include "base/fileutil.h"
#include "base/texts.h"
#include "base/utils.h"
#include "kernel/features.h"
#include "kernel/sema.h"
#include "kernel/session.h"
#include "kernel/startup.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "link/termio.h"
#include "store/purge.h"

int reorgneeded;
uint32_t last_userreorg;
bool userfault;
void (*userswap_stage_hook)(int stage);

namespace {
const char USERFILE[] = "users4.qvl";
const char HASHFILE[] = "userh2.qvl";
const char RECWORK[] = "users.$$$";
const char HASHWORK[] = "userhash.$$$";
const char CONVWORK[] = "users4.$$$";
const char RECREADY[] = "users.rdy";
const char HASHREADY[] = "userhash.rdy";
const char OLDUSERS[] = "users.qvl";
const char OLDHASH[] = "userhash.qvl";

int recfd = -1, hashfd = -1;
bool firstopen = true;
user_t cache;   // empty call: nothing cached

bool exists(const char *path)
{
    struct stat st;
    return stat(path, &st) == 0;
}

off_t fsize(int fd)
{
    struct stat st;
    return fstat(fd, &st) == 0 ? st.st_size : 0;
}

int open_private(const char *path, const char *mode)
{
    int fd = s_open(path, mode);
    if (fd >= 0)
        fchmod(fd, 0600);
    return fd;
}

bool read_rec(int fd, uint32_t n, user_t *u)
{
    return pread(fd, u, USERSIZE, (off_t)n * USERSIZE) == USERSIZE;
}

bool write_rec(int fd, uint32_t n, const user_t *u)
{
    return pwrite(fd, u, USERSIZE, (off_t)n * USERSIZE) == USERSIZE;
}

bool read_slot(int fd, uint16_t slot, uint32_t *v)
{
    uint8_t b[4];
    if (pread(fd, b, 4, (off_t)slot * 4) != 4)
        return false;
    *v = (uint32_t)b[0] | (uint32_t)b[1] << 8 | (uint32_t)b[2] << 16 | (uint32_t)b[3] << 24;
    return true;
}

bool write_slot(int fd, uint16_t slot, uint32_t v)
{
    uint8_t b[4] = {(uint8_t)v, (uint8_t)(v >> 8), (uint8_t)(v >> 16), (uint8_t)(v >> 24)};
    return pwrite(fd, b, 4, (off_t)slot * 4) == 4;
}

void upcall(char *call)
{
    for (char *p = call; *p; p++)
        if (*p >= 'a' && *p <= 'z')
            *p = (char)(*p - 'a' + 'A');
}

uint16_t slot_of(const char *call) { return strcrc(call); }

// Compares the record's call (within its field) with a call.
bool same_call(const user_t &u, const char *call) { return strncmp(u.call, call, sizeof u.call) == 0 && strlen(call) < sizeof u.call; }

// False when the data did not reach the disk.
bool sync_close(int &fd)
{
    if (fd < 0)
        return true;
    bool ok = fsync(fd) == 0;
    ok = s_close(fd) == 0 && ok;
    fd = -1;
    return ok;
}

// The live pair and its rebuild; a conversion writes its records as users4.$$$.
const filepair userpair{USERFILE, RECWORK, RECREADY, HASHFILE, HASHWORK, HASHREADY};
const filepair convpair{USERFILE, CONVWORK, RECREADY, HASHFILE, HASHWORK, HASHREADY};

void swap_stage(int stage)
{
    if (userswap_stage_hook)
        userswap_stage_hook(stage);
}

// Text fields with their widths, for the checks and the cleaning of the reorganisation.
struct textfield {
    size_t off, size;
};
const textfield textfields[] = {
    {offsetof(user_t, call), 7},          {offsetof(user_t, name), 15},     {offsetof(user_t, qth), 31},
    {offsetof(user_t, zip), 9},           {offsetof(user_t, mybbs), 40},    {offsetof(user_t, digi), 10},
    {offsetof(user_t, newcall), 7},       {offsetof(user_t, prompt), 21},   {offsetof(user_t, speech), 4},
    {offsetof(user_t, pw), 40},           {offsetof(user_t, reject), 80},   {offsetof(user_t, command), 21},
    {offsetof(user_t, ufwd), 40},         {offsetof(user_t, ttypw), 9},     {offsetof(user_t, restext), 9},
    {offsetof(user_t, notification), 7},  {offsetof(user_t, awaytext), 80},
};

bool texts_fit(const user_t &u)
{
    for (auto &f : textfields)
        if (!memchr((const char *)&u + f.off, 0, f.size))
            return false;
    return true;
}

// NUL-fills every text behind its end; an over-long text is ended at its last byte.
void clean_texts(user_t &u)
{
    for (auto &f : textfields) {
        char *t = (char *)&u + f.off;
        size_t n = strnlen(t, f.size);
        if (n == f.size)
            n = f.size - 1;
        memset(t + n, 0, f.size - n);
    }
    memset(u.reserved, 0, sizeof u.reserved);
}

bool values_in_range(const user_t &u, uint32_t now)
{
    const uint8_t flags[] = {u.qthset, u.zipset, u.mybbsok, u.res538, u.nopurge, u.nameset, u.rlimit, u.pwline,
                             u.echo,   u.dirformat, u.res433, u.away, u.res519, u.res520, u.fbbcheckmode};
    for (uint8_t f : flags)
        if (f > 1)
            return false;
    return u.fhold >= 0 && u.fhold <= 1 && u.helplevel >= 0 && u.helplevel <= 2 && u.lf >= 0 && u.lf <= 6 &&
           u.fdelay >= 0 && u.fdelay <= 60 && u.status >= 0 && u.status <= 15 && u.readlock <= 2 && u.paclen >= 0 &&
           u.paclen <= 256 && u.binmode <= 4 && u.httpsurface <= 2 && u.mybbstime <= now && u.lastlogin <= now &&
           u.lastcheck <= now && u.lastquit <= now && u.loadtime <= now;
}

// A record loaded for use whose texts run past their fields or whose settings
// lie outside their ranges: the texts are ended as the reorganisation ends
// them, a numeric setting out of its range takes the new-user value and a
// time in the future becomes now. A session so never works on a damaged record. True when
// something was repaired.
bool repair(user_t &u, uint32_t now)
{
    bool changed = !texts_fit(u);
    if (changed)
        clean_texts(u);
    // The yes/no flags stay: any value other than 0 reads as yes. The record
    // is packed: its fields are read and written by value.
    user_t d{};
    bool have_defaults = false;
    auto bad = [&](int value, int hi) {
        if (value >= 0 && value <= hi)
            return false;
        if (!have_defaults)
            userdefault(u.call, &d), have_defaults = true;
        changed = true;
        return true;
    };
    if (bad(u.fhold, 1))
        u.fhold = d.fhold;
    if (bad(u.helplevel, 2))
        u.helplevel = d.helplevel;
    if (bad(u.lf, 6))
        u.lf = d.lf;
    if (bad(u.fdelay, 60))
        u.fdelay = d.fdelay;
    if (bad(u.status, 15))
        u.status = d.status;
    if (bad(u.readlock, 2))
        u.readlock = d.readlock;
    if (bad(u.paclen, 256))
        u.paclen = d.paclen;
    if (bad(u.binmode, 4))
        u.binmode = d.binmode;
    if (bad(u.httpsurface, 2))
        u.httpsurface = d.httpsurface;
    uint32_t times[] = {u.mybbstime, u.lastlogin, u.lastcheck, u.lastquit, u.loadtime};
    for (uint32_t &t : times)
        if (t > now) {
            t = now;
            changed = true;
        }
    u.mybbstime = times[0], u.lastlogin = times[1], u.lastcheck = times[2], u.lastquit = times[3];
    u.loadtime = times[4];
    return changed;
}

// A damaged chain locks its calls out until the user file is rebuilt, and
// the full reorganisation that a purge starts for counted faults does not
// rebuild it: the rebuild (REORG L) is started here, unless one is on its
// way or ran within the hour (a file it could not mend is not read again at
// every lookup). While a purge or reorganisation runs the fault is only
// counted; the first lookup after it asks again.
void ask_rebuild()
{
    constexpr uint32_t AGAIN = 3600;
    static int tid = -1;
    reorgneeded++;
    userfault = true;
    uint32_t now = now_utc();
    if (lock_test("purgereorg") || (tid >= 0 && tasktab[tid]) || (last_userreorg && now - last_userreorg < AGAIN))
        return;
    trace(1, 0, "loaduser", "user file rebuild started");
    tid = newtask(TF_SESSION | TF_BACKGROUND, 0, reorg, "l");
}

bool first_word_is_call(const char *mybbs)
{
    char w[41];
    size_t n = 0;
    while (mybbs[n] && mybbs[n] != '.' && mybbs[n] != ' ' && n < 40) {
        w[n] = mybbs[n];
        n++;
    }
    w[n] = 0;
    return addr_kind(w) == 1;
}
} // namespace

// Walks the chain of the call's hash slot: 1 found (the record in u, its number
// in *at), 0 end of the chain, -1 a damaged chain (traced under `who`).
static int walk_chain(const char *call, int rfd, int hfd, int maxhops, const char *who, bool yield, user_t *u, uint32_t *at)
{
    uint16_t slot = slot_of(call);
    uint32_t n;
    if (!read_slot(hfd, slot, &n))
        return 0;
    for (int hops = 0; n; hops++) {
        if (hops > maxhops) {
            trace(2, 0, who, "loop %08X %08X %s", n, slot, call);
            return -1;
        }
        if (!read_rec(rfd, n, u)) {
            trace(2, 0, who, "read %08X %08X %s %d", n, slot, call, hops);
            return -1;
        }
        if (same_call(*u, call)) {
            if (at)
                *at = n;
            return 1;
        }
        n = u->next;
        if (yield)
            waitevent(EV_TURN);
    }
    return 0;
}

// --- cache -----------------------------------------------------------------

int ucache_get(const char *call, user_t *u)
{
    if (!cache.call[0] || !same_call(cache, call))
        return 0;
    *u = cache;
    return 1;
}

void ucache_put(const user_t *u) { cache = *u; }

void ucache_clear() { memset(&cache, 0, sizeof cache); }

// --- records ---------------------------------------------------------------

void userdefault(const char *call, user_t *u)
{
    uint32_t loadtime = u->loadtime, recno = u->recno, next = u->next;
    memset(u, 0, sizeof *u);
    u->loadtime = loadtime;
    u->recno = recno;
    u->next = next;
    snprintf(u->call, sizeof u->call, "%s", call);
    snprintf(u->prompt, sizeof u->prompt, "%s", cfg.defprompt);
    snprintf(u->speech, sizeof u->speech, "%s", msg_calllang(call));
    snprintf(u->command, sizeof u->command, "%s", cfg.defcmd);
    u->helplevel = cfg.defhelp;
    u->lines = cfg.deflines;
    u->lf = cfg.deflf;
    u->status = cfg.defstatus;
    u->fhold = cfg.defhold;
    u->paclen = cfg.paclen;
    u->readlock = (uint8_t)cfg.defrea;
    u->httpsurface = 1;
    u->idir = cfg.defidir;
    u->udir = cfg.defudir;
    u->ilist = cfg.defilist;
    u->ulist = cfg.defulist;
    u->iread = cfg.defiread;
    u->uread = cfg.defuread;
    u->check = cfg.defcheck;
    u->ps = cfg.defps;
    if (features && features->fbbcheckmode)
        u->fbbcheckmode = (uint8_t)cfg.deffbbcheckmode;
    ucache_clear();
}

int newuser(user_t *u, int rfd, int hfd)
{
    uint16_t slot = slot_of(u->call);
    uint32_t head;
    if (!read_slot(hfd, slot, &head)) {
        trace(2, 0, "newuser", "read hash %s", u->call);
        return 0;
    }
    u->next = head;
    u->recno = (uint32_t)(fsize(rfd) / USERSIZE);
    // The record first, then the slot: a crash in between leaves an unused
    // record at the end, never a slot pointing past it.
    if (!write_rec(rfd, u->recno, u)) {
        trace(2, 0, "newuser", "write data %s", u->call);
        return 0;
    }
    if (!write_slot(hfd, slot, u->recno)) {
        trace(2, 0, "newuser", "write hash %s", u->call);
        return 0;
    }
    return 1;
}

int loaduser(char *call, user_t *u, int create)
{
    settaskfn("loaduser");
    upcall(call);
    if (ucache_get(call, u))
        return 1;
    if (strlen(call) >= sizeof u->call) {
        u->recno = 0;
        return 0;
    }
    us_open();
    uint32_t at = 0;
    int r = walk_chain(call, recfd, hashfd, 500, "loaduser", false, u, &at);
    bool found = r == 1, broken = r < 0;
    if (broken)
        ask_rebuild();
    if (!found && !broken && create) {
        memset(u, 0, sizeof *u);
        userdefault(call, u);
        found = newuser(u, recfd, hashfd) == 1;
    }
    us_close();
    if (found) {
        uint32_t now = now_utc();
        bool moved = r == 1 && u->recno != at;   // it is written back where it was read
        if (moved)
            u->recno = at;
        if (repair(*u, now) || moved)
            trace(2, 0, "loaduser", "damaged %s %08X", call, u->recno);
        u->loadtime = now;
        ucache_put(u);
        return 1;
    }
    if (broken || !create)
        memset(u, 0, sizeof *u), snprintf(u->call, sizeof u->call, "%s", call);
    u->recno = 0;
    return 0;
}

void saveuser(user_t *u)
{
    if (!u->recno || u->loadtime <= last_userreorg)
        return;
    ucache_put(u);
    us_open();
    if ((off_t)u->recno * USERSIZE < fsize(recfd) &&   // never past the end of the file
        !write_rec(recfd, u->recno, u))
        trace(2, 0, "saveuser", "write %s %08X errno=%d", u->call, u->recno, errno);
    us_close();
}

// --- opening -----------------------------------------------------------------

void us_open()
{
    if (firstopen)
        pair_finish(userpair, swap_stage);
    usersfile_newformat();
    if (recfd < 0) {
        userhashconvert();
        struct stat st;
        if (stat(USERFILE, &st) != 0 || st.st_size == 0) {
            if (!firstopen)
                trace(4, 0, "us_open", "users not available");
            unlink(HASHFILE);
            int fd = open_private(USERFILE, "sw+b");
            user_t dummy{};
            userdefault("DUMMY", &dummy);
            if (fd < 0 || !write_rec(fd, 0, &dummy))
                trace(4, 0, "us_open", "can't create");
            s_close(fd);
            trace(2, 0, "us_open", "new users4.qvl created");
        }
        recfd = open_private(USERFILE, "sr+b");
        if (recfd < 0)
            trace(4, 0, "us_open", "user open errno=%d", errno);
    }
    if (hashfd < 0) {
        userhashconvert();
        hashfd = open_private(HASHFILE, "sr+b");
        if (hashfd < 0) {
            if (firstopen)
                hashfd = open_private(HASHFILE, "sw+b");
            if (hashfd < 0)
                trace(4, 0, "us_open", "hash fopen errno=%d", errno);
        }
    }
    firstopen = false;
}

void us_close()
{
    if (recfd >= 0)
        s_close(recfd);
    if (hashfd >= 0)
        s_close(hashfd);
    recfd = hashfd = -1;
}

void hashinit(int fd, uint32_t n)
{
    if (fd < 0)
        trace(4, 0, "hashinit", "hash not open");
    off_t len = fsize(fd);
    if (len == (off_t)n * 2)
        return;
    static const uint8_t zero[16384] = {};
    off_t end = lseek(fd, 0, SEEK_END);
    for (uint32_t i = 0; i < n / 8192; i++, end += sizeof zero)
        if (pwrite(fd, zero, sizeof zero, end) != (ssize_t)sizeof zero)
            break;
}

namespace {
// Whether the open pair is sound: whole records, every slot within the file,
// and every chain leads through records of its own slot to its end, each
// record met once. A record of no chain (a crash between its write and its
// slot's) is no fault: it is never found.
bool pair_sound(int rfd, int hfd)
{
    off_t size = fsize(rfd);
    if (size < USERSIZE || size % USERSIZE)
        return false;
    uint32_t nrec = (uint32_t)(size / USERSIZE);
    struct link_t {
        uint16_t slot;
        uint32_t next;
    };
    std::vector<link_t> links(nrec);
    std::vector<uint8_t> seen(nrec, 0);
    user_t u;
    for (uint32_t n = 1; n < nrec; n++) {
        if (!read_rec(rfd, n, &u))
            return false;
        char call[sizeof u.call + 1] = {};
        memcpy(call, u.call, sizeof u.call);
        links[n] = {slot_of(call), u.next};
    }
    std::vector<uint8_t> slots(4 * USERHASH_SLOTS);
    if (pread(hfd, slots.data(), slots.size(), 0) != (ssize_t)slots.size())
        return fsize(hfd) == 0 && nrec == 1;
    for (uint32_t k = 0; k < USERHASH_SLOTS; k++) {
        const uint8_t *b = &slots[4 * k];
        for (uint32_t n = (uint32_t)b[0] | (uint32_t)b[1] << 8 | (uint32_t)b[2] << 16 | (uint32_t)b[3] << 24; n;
             n = links[n].next) {
            if (n >= nrec || seen[n] || links[n].slot != k)
                return false;
            seen[n] = 1;
        }
    }
    return true;
}
} // namespace

void userinit()
{
    settaskfn("userinit");
    if (sizeof(user_t) != USERSIZE)
        trace(4, 0, "user_t", "size %d", (int)sizeof(user_t));
    firstopen = true;
    us_open();
    if (recfd < 0)
        trace(4, 0, "userinit", "not open");
    hashinit(hashfd, 2 * USERHASH_SLOTS);
    bool sound = pair_sound(recfd, hashfd);
    us_close();
    if (!sound) {
        // A damaged pair would lock its users out at every lookup: it is rebuilt
        // from the records that are whole, before anyone logs in.
        trace(2, 0, "userinit", "user file damaged, rebuilt");
        bool locked = lock_set("purgereorg");
        reorguser(0);
        last_userreorg = 0;   // nothing was loaded before this start-up rebuild
        if (locked)
            lock_clr("purgereorg");
    }
}

// --- reorganisation ------------------------------------------------------------

uint32_t udrin(const char *call, int rfd, int hfd)
{
    user_t u;
    uint32_t n = 0;
    return walk_chain(call, rfd, hfd, 200, "udrin", true, &u, &n) == 1 ? n : 0;
}

namespace {
// Rebuilds the pair from the records of `from` (the user file, or a
// conversion's work file) and puts the new pair in place.
void rebuild_users(const char *from, int stale)
{
    trace(1, 0, "reorg", "userlist");
    pair_finish(userpair, swap_stage);
    for (const char *f : {"users4.bak", "userh2.bak", RECWORK, HASHWORK})
        unlink(f);
    int src = s_open(from, "lrb");
    if (src < 0) {
        trace(2, 0, "reorg", "%s not open", from);
        return;
    }
    if (dfree(".", 0) < (uint32_t)(fsize(src) / 1024 + 1000)) {
        trace(2, 0, "reorg", "disk full");
        s_close(src);
        return;
    }
    uint32_t days = cfg.userlife > 0 ? (uint32_t)cfg.userlife : 999;
    uint32_t D = 2 * days < 180 ? 180 : 2 * days;
    int nrec = open_private(RECWORK, "lw+b");
    int nhash = open_private(HASHWORK, "lw+b");
    if (nrec < 0 || nhash < 0) {
        trace(2, 0, "reorg", "work files not open");
        s_close(src);
        if (nrec >= 0)
            s_close(nrec);
        if (nhash >= 0)
            s_close(nhash);
        return;
    }
    hashinit(nhash, 2 * USERHASH_SLOTS);
    user_t u{};
    if (!read_rec(src, 0, &u))
        memset(&u, 0, sizeof u);
    userdefault("DUMMY", &u);
    // Every write of the new pair is checked: one that fails drops the
    // rebuild, and the old pair stays as it is.
    bool written = fsize(nhash) == 4 * (off_t)USERHASH_SLOTS && write_rec(nrec, 0, &u);

    uint32_t now = now_utc();
    unsigned long count = 0, errors = 0, deleted = 0, nread = 0;
    for (uint32_t n = 1; written && read_rec(src, n, &u); n++) {
        waitevent(EV_TURN);
        nread++;
        u.reserved[0] = 0;
        if (stale && !u.name[0] && !u.pw[0] && !u.ttypw[0]) {
            // A nameless user who never confirmed a home BBS, or whose home BBS is
            // very old, is forgotten; one with a password never is.
            uint32_t age = now > u.mybbstime ? now - u.mybbstime : 0;
            if ((!u.mybbsok && age > D * 86400) || age > 2 * D * 86400)
                continue;
        }
        if (u.mybbstime > now + 2529000) {
            u.mybbs[0] = 0;
            u.mybbstime = 0;
            errors++;
        }
        if (!u.call[0]) {
            deleted++;
            continue;
        }
        char call[8] = {};
        bool callfits = memchr(u.call, 0, sizeof u.call) != nullptr;
        if (callfits)
            memcpy(call, u.call, sizeof u.call);
        if (!callfits || !memchr(u.ttypw, 0, sizeof u.ttypw) || !call_ok(call)) {
            errors++;
            continue;
        }
        if (memchr(u.mybbs, 0, sizeof u.mybbs) && u.mybbs[0] && !first_word_is_call(u.mybbs)) {
            u.mybbs[0] = 0;
            u.mybbsok = 0;
            errors++;
        }
        if (!texts_fit(u) || !values_in_range(u, now)) {
            if (errors < 100)
                trace(1, 0, "reorg", "data error %s", u.call);
            errors++;
        }
        clean_texts(u);
        if (udrin(u.call, nrec, nhash)) {
            trace(1, 0, "reorg", "double %s", u.call);
            errors++;
            continue;
        }
        if (!(written = newuser(&u, nrec, nhash) == 1))
            break;
        count++;
        if (nread % 5000 == 0) {
            char text[40];
            snprintf(text, sizeof text, "%lu:%s", nread, u.call);
            settaskcmd(text);
            trace(0, 0, "reorg", "%s", text);
        }
    }
    trace(1, 0, "reorg", "%lu user, %lu errors, %lu deleted", count, errors, deleted);
    s_close(src);
    written = sync_close(nrec) && written;
    written = sync_close(nhash) && written;
    if (!written) {
        trace(2, 0, "reorg", "user file not written errno=%d, the old one stays", errno);
        unlink(RECWORK);
        unlink(HASHWORK);
        return;
    }
    us_close();
    swap_stage(0);
    if (pair_commit(userpair, swap_stage) == 0)
        userfault = false;
    ucache_clear();
    last_userreorg = now_utc();
}
} // namespace

void reorguser(int stale)
{
    settaskfn("reorguser");
    rebuild_users(USERFILE, stale);
}

// --- conversions ---------------------------------------------------------------

namespace {
// Field places of the old 512-byte record: (old offset, new offset, size).
struct move_t {
    uint16_t from, to, size;
};
const move_t oldmoves[] = {
    {0, 0, 7},       {7, 7, 15},      {47, 126, 21},   {68, 147, 4},    {72, 151, 40},   {112, 191, 80},
    {192, 271, 21},  {213, 292, 2},   {215, 300, 2},   {217, 302, 1},   {218, 303, 1},   {219, 304, 4},
    {223, 308, 4},   {227, 312, 4},   {231, 320, 4},   {235, 324, 4},   {239, 328, 4},   {243, 294, 4},
    {247, 104, 1},   {248, 336, 32},  {280, 298, 2},   {282, 519, 1},   {283, 105, 4},   {287, 410, 9},
    {296, 316, 4},   {300, 332, 4},   {304, 423, 2},   {306, 109, 10},  {316, 425, 1},   {317, 427, 1},
    {318, 428, 1},   {319, 419, 2},   {321, 421, 2},   {323, 426, 1},   {324, 368, 40},  {364, 408, 1},
    {365, 409, 1},   {366, 119, 7},   {373, 429, 2},   {375, 431, 1},   {376, 432, 1},   {377, 433, 1},
    {418, 434, 1},   {500, 632, 4},   {504, 636, 4},
};
constexpr int OLDSIZE = 512;

void convert_old(const uint8_t *old, user_t *u)
{
    memset(u, 0, sizeof *u);
    uint8_t *nu = (uint8_t *)u;
    for (auto &m : oldmoves)
        memcpy(nu + m.to, old + m.from, m.size);
    // The home BBS: the second text when set, else the first (both 40 bytes wide).
    const char *second = (const char *)old + 378, *first = (const char *)old + 22;
    const char *bbs = second[0] ? second : first;
    size_t n = strnlen(bbs, 39);
    memcpy(u->mybbs, bbs, n);
    strcpy(u->qth, "?");
    strcpy(u->zip, "?");
    clean_texts(*u);
}
} // namespace

void usersfile_newformat()
{
    if (!features || !features->users4convert || exists(USERFILE))
        return;
    int in = s_open(OLDUSERS, "srb");
    int out = open_private(CONVWORK, "swb");
    bool had_old = in >= 0, failed = had_old && out < 0;
    if (in >= 0 && out >= 0) {
        trace(2, 0, "user", "start converting");
        long converted = 0;
        uint8_t old[OLDSIZE];
        user_t u;
        for (off_t pos = 0; pread(in, old, OLDSIZE, pos) == OLDSIZE; pos += OLDSIZE) {
            convert_old(old, &u);
            if (pwrite(out, &u, USERSIZE, (off_t)converted * USERSIZE) != USERSIZE) {
                failed = true;
                break;
            }
            converted++;
        }
        if (!failed)
            trace(2, 0, "user", "%ld users converted", converted);
    }
    if (in >= 0)
        s_close(in);
    if (!sync_close(out) || failed) {
        // Half a conversion never becomes the user file: users.qvl stays for the next start.
        int e = errno;
        unlink(CONVWORK);
        trace(4, 0, "user", "users.qvl not converted errno=%d", e);
    }
    // The converted records become the user file only with their hash, through
    // the rebuild: a crash before that leaves the old file to convert again.
    // Without a task switch nothing else can run meanwhile, so the rebuild
    // then goes on also when the lock is held.
    bool locked;
    while (!(locked = lock_set("purgereorg")) && t_canswitch())
        wdelay(100);
    bool first = firstopen;
    rebuild_users(CONVWORK, 0);
    firstopen = first;
    unlink(CONVWORK);
    if (had_old && !exists(USERFILE))
        trace(4, 0, "user", "users.qvl not converted");
    last_userreorg = 0;   // nothing was loaded before this start-up rebuild
    if (locked)
        lock_clr("purgereorg");
}

void userhashconvert()
{
    struct stat oldst, newst;
    if (stat(OLDHASH, &oldst) != 0)
        return;
    if (stat(HASHFILE, &newst) == 0 && newst.st_mtime >= oldst.st_mtime)
        return;
    trace(1, 0, "user", "converting format userhash.qvl->userh2.qvl");
    int oh = s_open(OLDHASH, "srb");
    int nh = open_private(HASHWORK, "swb");
    int orec = s_open(USERFILE, "srb");
    int nrec = open_private(CONVWORK, "swb");
    bool ok = oh >= 0 && nh >= 0 && orec >= 0 && nrec >= 0;
    if (ok) {
        s_setopt(nh, SO_DELDEATH);
        s_setopt(nrec, SO_DELDEATH);
        uint8_t in[2];
        for (uint32_t k = 0; k < USERHASH_SLOTS; k++) {
            uint32_t v = 0;
            if (pread(oh, in, 2, (off_t)k * 2) == 2)
                v = (uint32_t)in[0] | (uint32_t)in[1] << 8;
            if (!write_slot(nh, (uint16_t)k, v)) {
                ok = false;
                break;
            }
        }
        user_t u;
        for (uint32_t n = 0; ok && read_rec(orec, n, &u); n++) {
            if (u.next == 0) {
                u.next = u.oldnext;
                u.recno = u.oldrecno;
            }
            ok = write_rec(nrec, n, &u);
        }
    }
    for (int *fd : {&oh, &orec})
        if (*fd >= 0)
            s_close(*fd);
    ok = sync_close(nh) && ok;   // a pair not whole on disk is never committed
    ok = sync_close(nrec) && ok;
    bool done = ok && pair_commit(convpair, swap_stage) == 0;
    if (!done)
        trace(2, 0, "user", "hash conversion failed");
    unlink(CONVWORK);
    unlink(HASHWORK);
    if (done && exists(HASHFILE))   // the old hash is converted: it must not count as newer again
        utimensat(AT_FDCWD, HASHFILE, nullptr, 0);
}

// --- listings ----------------------------------------------------------------------

void userdir(const char *filter, int local)
{
    settaskfn("userdir");
    putf("Directory of all %sknown user-calls:\n", local ? "locally " : "");
    int fd = s_open(USERFILE, "lrb");
    if (fd < 0)
        return;
    int onLine = 0;
    user_t u;
    for (uint32_t n = 1; read_rec(fd, n, &u); n++) {
        waitevent(EV_TURN);
        if (stopcheck())
            break;
        char call[8] = {};
        memcpy(call, u.call, sizeof u.call);
        if (!call[0] || !strstr(call, filter) || (local && !u.lastlogin))
            continue;
        putf("%-7s", call);
        if (++onLine == 11) {
            putf("\n");
            onLine = 0;
        }
    }
    if (onLine)
        putf("\n");
    s_close(fd);
}

namespace {
// Cuts "KEY=value" out of the argument (key and value blanked) into val (11 characters).
bool filterarg(char *arg, const char *key, char *val)
{
    char *p = strstr(arg, key);
    if (!p)
        return false;
    char *v = p + strlen(key);
    size_t n = 0;
    while (v[n] && v[n] != ' ')
        n++;
    snprintf(val, 12, "%.*s", (int)(n > 11 ? 11 : n), v);
    memset(p, ' ', (size_t)(v - p) + n);
    return true;
}

bool has_ci(const char *text, const char *part)
{
    if (!*part)
        return true;
    std::string t(text), q(part);
    for (auto &c : t)
        c = upcase(c);
    for (auto &c : q)
        c = upcase(c);
    return t.find(q) != std::string::npos;
}

std::string field(const char *f, size_t size) { return std::string(f, strnlen(f, size)); }
} // namespace

void usersearch(char *argument)
{
    settaskfn("usersearch");
    strupr_ascii(argument);
    char fc[12] = "", fn[12] = "", fq[12] = "", fz[12] = "", fat[12] = "", fv[12] = "", fs[12] = "", fl[12] = "";
    bool hasc = filterarg(argument, "C=", fc);
    filterarg(argument, "N=", fn);
    filterarg(argument, "Q=", fq);
    filterarg(argument, "Z=", fz);
    filterarg(argument, "@=", fat);
    filterarg(argument, "V=", fv);
    filterarg(argument, "S=", fs);
    bool hasl = filterarg(argument, "L=", fl);
    if (!hasc) {
        const char *p = argument;
        while (*p == ' ')
            p++;
        snprintf(fc, sizeof fc, "%.11s", p);
        rtrim(fc);
    }
    uint32_t since = hasl ? parse_date(fl) : 0;
    uint32_t opt = cursession ? cursession->optset : 0;
    auto on = [&](char c) { return (opt & (1u << (c - 'A'))) != 0; };
    if (!on('C'))
        putf("Call   Mybbs   Name         QTH          ZIP    Logs Last via     PTHRSUNAFS\n");
    int fd = s_open(USERFILE, "lrb");
    if (fd < 0)
        return;
    unsigned nread = 0, found = 0;
    uint32_t now = now_utc();
    user_t u;
    for (uint32_t n = 1; read_rec(fd, n, &u); n++) {
        nread++;
        if (nread % 32 == 0) {
            waitevent(EV_TURN);
            if (stopcheck())
                break;
        }
        std::string call = field(u.call, sizeof u.call);
        if (call.empty())
            continue;
        std::string bbs = field(u.mybbs, sizeof u.mybbs);
        std::string bbshead = bbs.substr(0, bbs.find('.'));
        bool pw = u.pw[0] != 0, tty = u.ttypw[0] != 0;
        if ((on('L') && !u.logins) || (on('O') && u.logins) || (on('U') && !bbs.empty()) ||
            (on('N') && bbs.empty()) || (on('M') && !u.mybbsok) || (on('P') && !pw) ||
            (on('Q') && !u.newcall[0]) || (on('T') && !tty) || (on('H') && u.helplevel != 0) ||
            (on('S') && !u.status) || (on('R') && !u.readlock) || (on('W') && !u.ufwd[0]) ||
            (on('Y') && !u.nopurge) || (on('D') && !u.fhold) || (on('I') && !u.rlimit))
            continue;
        if (call.find(fc) == std::string::npos || !has_ci(field(u.name, sizeof u.name).c_str(), fn) ||
            !has_ci(field(u.qth, sizeof u.qth).c_str(), fq) || !has_ci(field(u.zip, sizeof u.zip).c_str(), fz) ||
            !has_ci(field(u.digi, sizeof u.digi).c_str(), fv) || bbshead.find(fat) == std::string::npos ||
            field(u.speech, sizeof u.speech).find(fs) == std::string::npos || (hasl && u.lastlogin < since))
            continue;
        found++;
        if (!on('C')) {
            putf("%-6s %c%-6.6s ", call.c_str(), u.mybbsok ? '@' : '?', bbshead.c_str());
            putf("%-12.12s %-12.12s %-5.5s %5ld %4s %-7.7s ", field(u.name, sizeof u.name).c_str(),
                 field(u.qth, sizeof u.qth).c_str(), field(u.zip, sizeof u.zip).c_str(), (long)u.logins,
                 u.lastlogin ? durstr((int32_t)(now - u.lastlogin), 1) : "", field(u.digi, sizeof u.digi).c_str());
            int pwstate = !pw ? 0 : (u.pw[0] == 1 && !u.pw[1]) ? 2 : 1;
            putf("%u%u%u%u%u%u%u%u%u%s\n", pwstate, tty ? 1u : 0u, (unsigned)u.helplevel, (unsigned)u.readlock,
                 u.status ? 1u : 0u, u.ufwd[0] ? 1u : 0u, (unsigned)u.nopurge, (unsigned)u.away,
                 (unsigned)u.fhold, field(u.speech, sizeof u.speech).c_str());
        }
        if (on('F'))
            break;
    }
    s_close(fd);
    putf("%u users, %u found.\n", nread, found);
}
