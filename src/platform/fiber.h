// Task stacks and context switches: one mapped stack per task with a guard page
// below it, switched with ucontext. The kernel sees only these few calls.
#pragma once
#include <cstddef>
#include <cstdint>
#include <ucontext.h>

struct fiber_t {
    ucontext_t ctx{};
    uint8_t *map = nullptr;     // whole mapping, guard page first
    size_t mapsize = 0;
    uint8_t *stack = nullptr;   // usable stack, lowest address
    size_t stacksize = 0;
};

// Maps a stack of `size` bytes (rounded up to pages) with a guard page below.
bool fiber_alloc(fiber_t *f, size_t size);
void fiber_free(fiber_t *f);
// Prepares `f` to run fn(arg) on its stack when first switched to.
void fiber_start(fiber_t *f, void (*fn)(void *), void *arg);
// Saves the running context into `from` and continues `to` (a task's fiber or
// the main one, whose fiber_t has no stack of its own).
void fiber_switch(fiber_t *from, fiber_t *to);
// The fiber (if any) whose guard page holds `addr`, for the fault handler.
bool fiber_in_guard(const fiber_t *f, const void *addr);
