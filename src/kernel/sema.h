// Semaphore-guarded files and named locks, owned by the task that took them.
#pragma once
#include <cstdio>

FILE *s_fopen(const char *path, const char *mode);
int s_fclose(FILE *f);
// Option 1: delete the file should its task end while it is open.
void s_fsetopt(FILE *f, int option);
void s_closeall(int tid);
void sema_init();
int lock_set(const char *name);
int lock_test(const char *name);
void lock_clr(const char *name);
