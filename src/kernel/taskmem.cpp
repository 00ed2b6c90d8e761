// Task memory: the block table, allocation and release with owner and tag, the
// release of everything a dying task held, and the sysop's memory list.
//
// The record of a dying task is freed last: during its teardown the task is
// still current and its record in use, so t_allfree only clears its slot and
// keeps the memory as the deferred block, which the next t_nextfree frees
// (killtask calls it after the teardown, the scheduler after every switch).
#include "kernel/taskmem.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/fileutil.h"
#include "kernel/session.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "link/termio.h"

namespace {
constexpr uint8_t NOBODY = 255;

struct memblk {
    void *p;          // null = free slot
    char tag[5];
    uint8_t owner;
    uint16_t size;
};

memblk blktab[MEMBLOCKS];
void *deferred;       // record of an ended task, freed by t_nextfree
uintptr_t membase;    // addresses are shown relative to this, never in full

// Blocks are shown by their offset from a base taken at start, in 8 hex digits.
unsigned long shown_address(const void *p) { return (uint32_t)((uintptr_t)p - membase); }

int findblk(const void *p)
{
    if (!p)
        return -1;
    for (int i = 0; i < MEMBLOCKS; i++)
        if (blktab[i].p == p)
            return i;
    return -1;
}

void clearslot(memblk &b)
{
    b.p = nullptr;
    b.owner = NOBODY;
}

// The slot of a pointer that must be in the table, or -1 after the level-2 report.
int knownblk(const void *p, const char *name)
{
    if (!p) {
        trace(2, 0, name, "blk NULL pointer");
        return -1;
    }
    int i = findblk(p);
    if (i < 0)
        trace(2, 0, name, "%08lX no alloc", shown_address(p));
    return i;
}
} // namespace

void t_init()
{
    for (memblk &b : blktab) {
        free(b.p);
        clearslot(b);
        b.tag[0] = 0;
        b.size = 0;
    }
    t_nextfree();
    if (!membase) {
        void *probe = malloc(1);
        membase = (uintptr_t)probe;
        free(probe);
    }
}

void *t_malloc(uint16_t size, const char *tag)
{
    if (!tag)
        tag = "";
    int i;
    for (i = 0; i < MEMBLOCKS && blktab[i].p; i++)
        ;
    if (i == MEMBLOCKS) {
        trace(3, 0, "t_malloc", "%s blk full", tag);
        return nullptr;
    }
    void *p = calloc(1, size ? size : 1);
    if (!p) {
        trace(3, 0, "t_malloc", "%s fail %ld Bytes", tag, (long)size);
        return nullptr;
    }
    memblk &b = blktab[i];
    b.p = p;
    snprintf(b.tag, sizeof b.tag, "%s", tag);
    b.owner = (tag[0] == '*' || curtid < 0) ? NOBODY : (uint8_t)curtid;
    b.size = size;
    return p;
}

void t_free(void *p)
{
    int i = knownblk(p, "t_free");
    if (i < 0)
        return;
    free(p);
    clearslot(blktab[i]);
}

int t_settaskid(void *p, int tid)
{
    int i = knownblk(p, "t_settaskid");
    if (i < 0)
        return 0;
    blktab[i].owner = (uint8_t)tid;
    return 1;
}

void *t_realloc(void *p, uint16_t size)
{
    int i = findblk(p);
    if (i < 0) {
        trace(3, 0, "realloc", "%08lX no alloc", shown_address(p));
        return nullptr;
    }
    void *q = realloc(p, size ? size : 1);
    if (!q) {
        trace(3, 0, "realloc", "%s fail %u Bytes", blktab[i].tag, (unsigned)size);
        return nullptr;
    }
    blktab[i].p = q;
    blktab[i].size = size;
    return q;
}

void t_allfree(int tid)
{
    if (tid < 0 || tid >= NOBODY)
        return;   // blocks of nobody live for the whole run
    for (memblk &b : blktab) {
        if (b.owner != tid)
            continue;
        if (b.p && b.p == (void *)curtask) {
            if (deferred) {
                // Only one teardown is ever pending; an older record is
                // finished with, so it goes now rather than being lost.
                trace(2, 0, "t_allfree", "nextfree busy");
                t_nextfree();
            }
            deferred = b.p;
        } else if (b.p)
            free(b.p);
        else
            trace(2, 0, "t_allfree", "NULL %d %s \"%s\"", tid, taskname(tid), b.tag);
        clearslot(b);
    }
}

void t_nextfree()
{
    void *p = deferred;
    deferred = nullptr;
    free(p);
}

namespace {
// Slot numbers in the order the options ask for, in a block of the table
// itself (it shows in the list); the count, or -1 when no block was had.
int sorted_slots(int16_t *&order, char how)
{
    static const char *const tags[] = {"mems", "mema", "memn"};
    const char *tag = how == 's' ? tags[0] : how == 'a' ? tags[1] : tags[2];
    order = (int16_t *)t_malloc(MEMBLOCKS * sizeof(int16_t), tag);
    if (!order)
        return -1;
    int n = 0;
    for (int i = 0; i < MEMBLOCKS; i++)
        if (blktab[i].p)
            order[n++] = (int16_t)i;
    auto key_less = [how](int16_t x, int16_t y) {
        const memblk &a = blktab[x], &b = blktab[y];
        if (how == 's')
            return a.size < b.size;
        if (how == 'a')
            return shown_address(a.p) < shown_address(b.p);
        return strcmp(a.tag, b.tag) < 0;
    };
    std::stable_sort(order, order + n, key_less);
    return n;
}

void memline(int i)
{
    const memblk &b = blktab[i];
    putf("%3d %5u %08lX%5d %s\n", i, (unsigned)b.size, shown_address(b.p), b.owner, b.tag);
}

bool opt(uint32_t set, char letter) { return set & (1u << (letter - 'a')); }
} // namespace

void memlist(char *args)
{
    settaskfn("memlist");
    char none[1] = "";
    parse_opts(args ? args : none);
    uint32_t set = cursession ? cursession->optset : 0;
    char how = opt(set, 's') ? 's' : opt(set, 'a') ? 'a' : opt(set, 't') ? 't' : opt(set, 'n') ? 'n' : 0;
    if (how == 's' || how == 'a' || how == 'n') {
        int16_t *order;
        int n = sorted_slots(order, how);
        if (n < 0)
            return;
        putf("Blk  Size Address  Task Name\n");
        for (int k = 0; k < n; k++)
            if (blktab[order[k]].p)
                memline(order[k]);
        t_free(order);
        return;
    }
    putf("Blk  Size Address  Task Name\n");
    if (how == 't') {
        for (int owner = 0; owner <= NOBODY; owner++)
            for (int i = 0; i < MEMBLOCKS; i++)
                if (blktab[i].p && blktab[i].owner == owner)
                    memline(i);
        return;
    }
    for (int i = 0; i < MEMBLOCKS; i++)
        if (blktab[i].p)
            memline(i);
}
