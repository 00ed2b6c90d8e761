// Semaphore-guarded files and named locks, owned by the task that took them.
//
// Every open of a data file takes a file semaphore first: per file name the
// holders of each mode are counted, short holders are waited for and long
// holders make others give up at once. Every open file is recorded with its
// owner so that a dying task's files are closed (and its scratch files
// deleted) by s_closeall. Named locks let one task at a time do a kind of work.
//
// Mode strings: 's' (short) or 'l' (long), then "r", "a", "w" or "r+" (counted
// as a write), optionally 'b' (binary) or 't' (text): "sab", "swb", "lrb", "sr+b".
#pragma once
#include <cstdio>

#include "kernel/task.h"

// Sized from the task limit, not from DOS memory: every task may hold eight
// files at once (a session reading a message while its user record, the
// log and an index are open), so a full box never runs out of handles.
constexpr int NFILE = 8 * MAXTASKS;   // open files recorded at a time
constexpr int SEMA_MAX = 2 * NFILE;   // file semaphores: also for opens waiting on a full table
constexpr int LOCK_MAX = 60;    // named locks

// Mode numbers: short/long read, append, write.
constexpr int SM_RD = 0, SM_LRD = 1, SM_AP = 2, SM_LAP = 3, SM_WR = 4, SM_LWR = 5;

// Option of a semaphore: delete the file when its owner dies / when it is closed.
constexpr int SO_DELDEATH = 1, SO_DELCLOSE = 2;

int s_fmode(const char *mode);                 // mode number; a bad mode ends the program
int sema_set(const char *path, int mode);      // semaphore index, -1 refused
int sema_test(const char *path);               // 0 free, 1 read, 2 appended, 3 written

FILE *s_fopen(const char *path, const char *mode);
int s_open(const char *path, const char *mode);
int s_fclose(FILE *f);
int s_close(int fd);
void s_fsetopt(FILE *f, int option);
void s_setopt(int fd, int option);
void s_closeall(int tid);
void sema_init();

int lock_set(const char *name);
int lock_test(const char *name);
void lock_clr(const char *name);

// The sysop's listings: semaphores with the counters and locks, open files.
void sema_list();
void desc_list();
