// Stand-ins until task memory, file semaphores and named locks are built:
// blocks and files are recorded with their owner so that a task's death still
// frees them, but there is no block table limit, no share modes and no locks
// between tasks beyond "one holder per name".
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "kernel/sema.h"
#include "kernel/task.h"
#include "kernel/taskmem.h"

namespace {
struct blk {
    int owner;
    std::string tag;
};
std::map<void *, blk> blocks;
void *deferred;   // the record of an ended task, freed after the switch
// Open files with owner task, path and option (stand-in: only option 1,
// "delete should the task end while open", has an effect).
struct openfile {
    int owner;
    std::string path;
    int option;
};
std::map<FILE *, openfile> files;
std::map<std::string, int> locks;
} // namespace

void t_init()
{
    for (auto &b : blocks)
        free(b.first);
    blocks.clear();
    deferred = nullptr;
}

void *t_malloc(uint16_t size, const char *tag)
{
    void *p = calloc(1, size ? size : 1);
    if (p)
        blocks[p] = {tag && tag[0] == '*' ? 255 : curtid, tag ? tag : ""};
    return p;
}

void t_free(void *p)
{
    auto it = blocks.find(p);
    if (it == blocks.end())
        return;
    blocks.erase(it);
    free(p);
}

void *t_realloc(void *p, uint16_t size)
{
    auto it = blocks.find(p);
    if (it == blocks.end())
        return nullptr;
    blk b = it->second;
    void *q = realloc(p, size);
    if (!q)
        return nullptr;
    blocks.erase(it);
    blocks[q] = b;
    return q;
}

int t_settaskid(void *p, int tid)
{
    auto it = blocks.find(p);
    if (it == blocks.end())
        return 0;
    it->second.owner = tid;
    return 1;
}

void t_allfree(int tid)
{
    for (auto it = blocks.begin(); it != blocks.end();) {
        if (it->second.owner == tid) {
            if (it->second.tag == "task") {
                t_nextfree();
                deferred = it->first;
                it->second.owner = 255;
                ++it;
                continue;
            }
            free(it->first);
            it = blocks.erase(it);
        } else
            ++it;
    }
}

void t_nextfree()
{
    if (deferred) {
        void *p = deferred;
        deferred = nullptr;
        t_free(p);
    }
}

FILE *s_fopen(const char *path, const char *mode)
{
    // mode: s/l (short/long), r/w/a, t/b; text and binary are alike here.
    if (!path || !*path || !mode || strlen(mode) < 2)
        return nullptr;
    char m[4] = {mode[1], 'b', 0, 0};
    FILE *f = fopen(path, m);
    if (f)
        files[f] = {curtid, path, 0};
    return f;
}

int s_fclose(FILE *f)
{
    if (!f)
        return -1;
    files.erase(f);
    return fclose(f);
}

void s_fsetopt(FILE *f, int option)
{
    auto it = files.find(f);
    if (it != files.end() && option > it->second.option)
        it->second.option = option;
}

void s_closeall(int tid)
{
    for (auto it = files.begin(); it != files.end();) {
        if (it->second.owner == tid) {
            fclose(it->first);
            if (it->second.option == 1)
                remove(it->second.path.c_str());
            it = files.erase(it);
        } else
            ++it;
    }
    for (auto it = locks.begin(); it != locks.end();)
        it = it->second == tid ? locks.erase(it) : std::next(it);
}

void sema_init()
{
    locks.clear();
}

int lock_set(const char *name)
{
    if (locks.count(name))
        return 0;
    locks[name] = curtid;
    return 1;
}

int lock_test(const char *name) { return locks.count(name) ? 1 : 0; }

void lock_clr(const char *name)
{
    auto it = locks.find(name);
    if (it != locks.end() && it->second == curtid)
        locks.erase(it);
}

// Talk queue: stand-in until the task listings and talk queue are built; the
// line is dropped and the queue stays empty.
#include "kernel/talk.h"
int convin(int, session_t *, const char *, const char *, int) { return 0; }
