// Task memory: one table of blocks, each with a short tag and the id of the
// task that owns it, so that a task's blocks are freed when it ends and the
// sysop can list the memory in use. A tag beginning with '*' (and any block
// taken while the scheduler itself runs) belongs to nobody (owner 255).
//
// The table is sized from the task limit, not from the memory of a small PC:
// every task at once can hold as many blocks as the busiest session holds (a
// compressed forward session: record, parameter, protocol work and proposal
// blocks, the eight codec tables, a copy buffer and a white-pages record),
// beside the blocks of nobody (language texts, conversion and forward tables).
#pragma once
#include <cstdint>

#include "kernel/task.h"

constexpr int TASKBLOCKS = 16;
constexpr int SHAREDBLOCKS = 100;
constexpr int MEMBLOCKS = MAXTASKS * TASKBLOCKS + SHAREDBLOCKS;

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
