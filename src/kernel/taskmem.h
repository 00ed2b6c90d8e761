// Task memory: blocks owned by a task and freed when it ends.
#pragma once
#include <cstdint>

void t_init();
void *t_malloc(uint16_t size, const char *tag);
void t_free(void *p);
void *t_realloc(void *p, uint16_t size);
int t_settaskid(void *p, int tid);
void t_allfree(int tid);
void t_nextfree();
