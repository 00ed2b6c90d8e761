// Task memory: one table of 150 blocks, each with a short tag and the id of the
// task that owns it, so that a task's blocks are freed when it ends and the
// sysop can list the memory in use. A tag beginning with '*' (and any block
// taken while the scheduler itself runs) belongs to nobody (owner 255).
#pragma once
#include <cstdint>

constexpr int MEMBLOCKS = 150;

void t_init();
void *t_malloc(uint16_t size, const char *tag);
void t_free(void *p);
void *t_realloc(void *p, uint16_t size);
int t_settaskid(void *p, int tid);
// Frees every block of a task; the record of the current (dying) task is kept
// as the deferred block until t_nextfree.
void t_allfree(int tid);
void t_nextfree();
// The sysop's memory list; options -s by size, -a by address, -t by task, -n by tag.
void memlist(char *args);
