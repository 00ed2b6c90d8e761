// File semaphores, the table of open files and the named locks.
//
// A file semaphore counts the holders of one file name per mode (short and
// long read, append, write). Readers never hold anybody up; short appenders
// and writers are waited for in steps of about half a second; a long writer
// refuses everybody and a long appender every other appender or writer, at
// once, so that tasks keeping a file open across many waits are not waited
// for. Names compare whole, ignoring ASCII letter case, with '\' equal to '/'.
//
// The open-file table records descriptor, semaphore, mode, owner task and
// stream of every open made here; s_closeall closes a dying task's files,
// deletes those marked for it and releases its named locks. The tables change
// only between waits of one task, so they need no locking.
#include "kernel/sema.h"

#include <algorithm>
#include <cerrno>
#include <string>

#include "base/fileutil.h"
#include "kernel/session.h"
#include "kernel/startup.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "link/termio.h"
#include "platform/files.h"

namespace {
struct sema_t {
    std::string name;       // empty = free entry
    uint8_t counts[6];      // holders per mode number
    uint8_t option;         // 0, SO_DELDEATH, SO_DELCLOSE
};

struct handle_t {
    int fd = -1;
    int16_t sema = -1;      // -1 = free entry
    int16_t mode = 0;
    int16_t owner = -1;
    FILE *stream = nullptr; // null for a low-level handle
};

struct lock_t {
    std::string name;       // empty = free entry
    int16_t owner = -1;
};

sema_t sematab[SEMA_MAX];
handle_t handles[NFILE];
lock_t locktab[LOCK_MAX];
int fopens, fopens_max, hopens, hopens_max;

const char *const modenames[6] = {"Rd", "LRd", "Ap", "LAp", "Wr", "LWr"};

char fold(char c)
{
    if (c == '\\')
        return '/';
    return (c >= 'A' && c <= 'Z') ? (char)(c - 'A' + 'a') : c;
}

bool samename(const std::string &a, const char *b)
{
    size_t n = a.size();
    for (size_t i = 0; i < n; i++)
        if (!b[i] || fold(a[i]) != fold(b[i]))
            return false;
    return b[n] == 0;
}

int findsema(const char *path)
{
    for (int i = 0; i < SEMA_MAX; i++)
        if (!sematab[i].name.empty() && samename(sematab[i].name, path))
            return i;
    return -1;
}

bool held(const sema_t &s, int mode) { return s.counts[mode] != 0; }

void setfail(int v)
{
    if (cursession)
        cursession->semafail = (int16_t)v;
}

// Releases one count of a mode; the entry goes when no count is left.
void s_clr(int idx, int mode)
{
    if (idx < 0 || idx >= SEMA_MAX || sematab[idx].name.empty()) {
        trace(3, 0, "s_clr", "%d: no such handle", idx);
        return;
    }
    sema_t &s = sematab[idx];
    if (!s.counts[mode])
        trace(2, 0, "s_clr", "%s: mode %d not set", s.name.c_str(), mode);
    else
        s.counts[mode]--;
    if (std::all_of(s.counts, s.counts + 6, [](uint8_t c) { return c == 0; })) {
        s.name.clear();
        s.option = 0;
    }
}

// A mode string opens for reading only: 'r' without '+'.
bool pure_read(const char *mode) { return mode[1] == 'r' && mode[2] != '+'; }

int findstream(const FILE *f)
{
    for (int i = 0; i < NFILE; i++)
        if (handles[i].sema >= 0 && handles[i].stream == f)
            return i;
    return -1;
}

int findfd(int fd)
{
    for (int i = 0; i < NFILE; i++)
        if (handles[i].sema >= 0 && handles[i].fd == fd)
            return i;
    return -1;
}

// The opening steps shared by s_fopen and s_open: the checks, the read-only
// reset and the semaphore. The semaphore index, or -1 (nothing held).
int open_begin(const char *path, const char *mode, const char *name, int &m)
{
    if (!path || !*path) {
        trace(2, 0, name, "fname empty");
        return -1;
    }
    m = s_fmode(mode);
    if (!pure_read(mode))
        resetreadonly(path);
    int idx = sema_set(path, m);
    setfail(idx < 0);
    return idx;
}

// Records an opened file; a full table or a descriptor already recorded
// closes it again, releases its count and ends the task.
bool open_record(int idx, int m, int fd, FILE *f, const char *path, const char *name)
{
    int slot = -1;
    for (int i = 0; i < NFILE; i++) {
        if (handles[i].sema >= 0 && handles[i].fd == fd) {
            slot = -1;
            break;
        }
        if (handles[i].sema < 0 && slot < 0)
            slot = i;
    }
    if (slot < 0) {
        if (f)
            fclose(f);
        else
            pf_close(fd);
        s_clr(idx, m);
        trace(3, 0, name, "handle busy %s", path);
        return false;
    }
    handles[slot] = {fd, (int16_t)idx, (int16_t)m, (int16_t)curtid, f};
    if (f)
        fopens_max = std::max(fopens_max, ++fopens);
    else
        hopens_max = std::max(hopens_max, ++hopens);
    return true;
}

// Closes a recorded file and releases what it held; 0 or -1.
int close_slot(int slot, const char *name)
{
    handle_t h = handles[slot];
    // The entry goes first, so that no report below can leave it behind.
    handles[slot] = handle_t{};
    int r;
    if (h.stream) {
        r = fclose(h.stream);
        if (r)
            trace(2, 0, name, "fclose %s errno=%d", sematab[h.sema].name.c_str(), errno);
    } else {
        r = pf_close(h.fd);
        if (r)
            trace(2, 0, name, "_close");
    }
    // A file marked to go with its task also goes when the task closes it
    // while it is being ended (its frames are left and close what they hold).
    std::string del;
    int option = h.sema < SEMA_MAX ? sematab[h.sema].option : 0;
    bool dying = h.owner >= 0 && h.owner < MAXTASKS && tasktab[h.owner] && tasktab[h.owner]->unwind;
    if (option == SO_DELCLOSE || (option == SO_DELDEATH && dying))
        del = sematab[h.sema].name;
    s_clr(h.sema, h.mode);
    int &opens = h.stream ? fopens : hopens;
    if (opens > 0)
        opens--;
    else
        trace(2, 0, name, h.stream ? "fopens=0" : "hopens=0");
    if (!del.empty())
        filedel(del.c_str());
    return r ? -1 : 0;
}

// Closes what a caller handed in: nothing given, or nothing recorded (perhaps
// closed already, so never touched), is only reported.
int close_given(bool given, int slot, const char *name)
{
    if (!given) {
        trace(2, 0, name, "file not open");
        return -1;
    }
    if (slot < 0) {
        trace(2, 0, name, "no sema set");
        return -1;
    }
    return close_slot(slot, name);
}

void setopt(int slot, int option, const char *name)
{
    if (slot < 0) {
        trace(2, 0, name, "no sema set");
        return;
    }
    if (option < 0 || option > SO_DELCLOSE) {
        trace(2, 0, name, "option %d", option);
        return;
    }
    sema_t &s = sematab[handles[slot].sema];
    s.option = (uint8_t)std::max<int>(s.option, option);
}

// Names of any length go out whole, beyond the length of one putf.
void putname(const std::string &s)
{
    for (char c : s)
        put_char((unsigned char)c);
}
} // namespace

int s_fmode(const char *mode)
{
    int m = -1;
    if (mode && (mode[0] == 's' || mode[0] == 'l') && mode[1]) {
        bool plus = mode[2] == '+';
        const char *rest = mode + 2 + plus;
        if (*rest == 'b' || *rest == 't')
            rest++;
        if (!*rest) {
            switch (mode[1]) {
            case 'a':
                m = SM_AP;
                break;
            case 'w':
                m = SM_WR;
                break;
            case 'r':
                m = plus ? SM_WR : SM_RD;
                break;
            }
        }
    }
    if (m < 0) {
        trace(4, 0, "s_fmode", "mode syntax %s", mode ? mode : "(null)");
        return SM_RD;   // not reached: level 4 ends the program
    }
    return m + (mode[0] == 'l');
}

int sema_set(const char *path, int mode)
{
    for (;;) {
        int idx = findsema(path);
        if (idx < 0) {
            for (idx = 0; idx < SEMA_MAX && !sematab[idx].name.empty(); idx++)
                ;
            if (idx == SEMA_MAX) {
                trace(4, 0, "sema_set", "semas full");
                return -1;
            }
            sematab[idx] = sema_t{path, {}, 0};
            sematab[idx].counts[mode]++;
            return idx;
        }
        sema_t &s = sematab[idx];
        if (held(s, SM_LWR))
            return -1;
        if (mode >= SM_AP && held(s, SM_LAP)) {
            trace(0, 0, "sema_set", "longappend %s", path);
            return -1;
        }
        if (!held(s, SM_AP) && !held(s, SM_WR)) {
            s.counts[mode]++;
            return idx;
        }
        // A short appender or writer: wait for it, where waiting can switch.
        if (!t_canswitch())
            return -1;
        wdelay(mode <= SM_LRD ? 528 : 529);
    }
}

int sema_test(const char *path)
{
    int idx = findsema(path);
    if (idx < 0)
        return 0;
    const sema_t &s = sematab[idx];
    if (held(s, SM_WR) || held(s, SM_LWR))
        return 3;
    if (held(s, SM_AP) || held(s, SM_LAP))
        return 2;
    return 1;
}

FILE *s_fopen(const char *path, const char *mode)
{
    int m;
    int idx = open_begin(path, mode, "s_fopen", m);
    if (idx < 0)
        return nullptr;
    int fd;
    FILE *f = pf_fopen(path, mode + 1, &fd);
    if (!f) {
        s_clr(idx, m);
        return nullptr;
    }
    return open_record(idx, m, fd, f, path, "s_fopen") ? f : nullptr;
}

int s_open(const char *path, const char *mode)
{
    int m;
    int idx = open_begin(path, mode, "s_open", m);
    if (idx < 0)
        return -1;
    int fd;
    if (m == SM_AP || m == SM_LAP)
        fd = pf_open(path, PF_APPEND);
    else if ((m == SM_WR || m == SM_LWR) && mode[2] == '+') {
        fd = pf_open(path, PF_RDWR);
        if (fd < 0 && pf_isregular(path)) {
            s_clr(idx, m);
            trace(3, 0, "s_open", "EOF, but file exists: %s", path);
            return -1;
        }
        if (fd < 0)
            fd = pf_open(path, PF_RDWRCREATE);
    } else if (m == SM_WR || m == SM_LWR)
        fd = pf_open(path, PF_CREATE);
    else
        fd = pf_open(path, PF_READ);
    if (fd < 0) {
        s_clr(idx, m);
        return -1;
    }
    return open_record(idx, m, fd, nullptr, path, "s_open") ? fd : -1;
}

int s_fclose(FILE *f) { return close_given(f != nullptr, f ? findstream(f) : -1, "s_fclose"); }

int s_close(int fd) { return close_given(fd >= 0, fd >= 0 ? findfd(fd) : -1, "s_close"); }

void s_fsetopt(FILE *f, int option)
{
    if (!f) {
        trace(3, 0, "s_fsetopt", "%c, no file", '0' + option);
        return;
    }
    setopt(findstream(f), option, "s_fsetopt");
}

void s_setopt(int fd, int option) { setopt(fd < 0 ? -1 : findfd(fd), option, "s_setopt"); }

void s_closeall(int tid)
{
    for (int i = 0; i < NFILE; i++) {
        if (handles[i].sema < 0 || handles[i].owner != tid)
            continue;
        const sema_t &s = sematab[handles[i].sema];
        std::string del = s.option == SO_DELDEATH ? s.name : std::string();
        close_slot(i, handles[i].stream ? "s_fclose" : "s_close");
        if (!del.empty())
            filedel(del.c_str());
    }
    for (lock_t &l : locktab)
        if (!l.name.empty() && l.owner == tid)
            l = lock_t{};
}

void sema_init()
{
    // Whatever an earlier run of the scheduler left open is closed, not lost.
    for (handle_t &h : handles) {
        if (h.sema >= 0) {
            if (h.stream)
                fclose(h.stream);
            else
                pf_close(h.fd);
        }
        h = handle_t{};
    }
    for (sema_t &s : sematab)
        s = sema_t{};
    for (lock_t &l : locktab)
        l = lock_t{};
    fopens = fopens_max = hopens = hopens_max = 0;
}

int lock_set(const char *name)
{
    if (!name || !*name || lock_test(name))
        return 0;
    for (lock_t &l : locktab)
        if (l.name.empty()) {
            l.name = name;
            l.owner = (int16_t)curtid;
            return 1;
        }
    return 0;
}

int lock_test(const char *name)
{
    if (!name || !*name)
        return 0;
    for (const lock_t &l : locktab)
        if (!l.name.empty() && samename(l.name, name))
            return 1;
    return 0;
}

void lock_clr(const char *name)
{
    if (!name || !*name)
        return;
    for (lock_t &l : locktab)
        if (!l.name.empty() && samename(l.name, name) && l.owner == curtid)
            l = lock_t{};
}

void sema_list()
{
    putf("#   Rd LRd  Ap LAp  Wr LWr  O Name\n");
    for (int i = 0; i < SEMA_MAX; i++) {
        const sema_t &s = sematab[i];
        if (s.name.empty())
            continue;
        putf("%-3d", i);
        for (uint8_t c : s.counts)
            putf("%2d  ", c);
        putf(" %d ", s.option);
        putname(s.name);
        putf("\n");
    }
    putf("\nfopens=%d (max=%d), hopens=%d (max=%d).\n", fopens, fopens_max, hopens, hopens_max);
    for (const lock_t &l : locktab)
        if (!l.name.empty()) {
            putf("tid=%d lock=\"", l.owner);
            putname(l.name);
            putf("\"\n");
        }
}

void desc_list()
{
    putf("Desc P Sema Mode Task Owner    Name\n");
    for (const handle_t &h : handles) {
        if (h.sema < 0)
            continue;
        putf("%3d  %c%4d%5s%5d  %-8.8s ", h.fd, h.stream ? '*' : ' ', h.sema, modenames[h.mode], h.owner,
             taskname(h.owner));
        putname(sematab[h.sema].name);
        putf("\n");
    }
    putf("\nNFILE=%d SEMA_MAX=%d\n", NFILE, SEMA_MAX);
}
