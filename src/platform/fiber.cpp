// Task stacks and context switches over ucontext, with guard pages and the
// fiber-switch notes AddressSanitizer needs to follow a stack change.
#include "platform/fiber.h"

#include <sys/mman.h>
#include <unistd.h>
#include <cstring>

#ifdef QV_ASAN
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif

namespace {
size_t pagesize() { return (size_t)sysconf(_SC_PAGESIZE); }

void (*start_fn)(void *);
void *start_arg;
#ifdef QV_ASAN
// Bounds of the main (scheduler) stack, learnt when a fiber is first entered
// from it, and the fiber being left by the switch in progress.
const void *main_bottom;
size_t main_size;
const fiber_t *leaving;

// Completes a switch into the running fiber; learns the main stack's bounds
// when the switch came from there.
void arrived(void *fake)
{
    const fiber_t *from = leaving;
    const void *bottom = nullptr;
    size_t size = 0;
    __sanitizer_finish_switch_fiber(fake, &bottom, &size);
    if (from && !from->stack && bottom) {
        main_bottom = bottom;
        main_size = size;
    }
}
#endif

void trampoline()
{
#ifdef QV_ASAN
    arrived(nullptr);
#endif
    auto fn = start_fn;
    auto arg = start_arg;
    fn(arg);
}
} // namespace

bool fiber_alloc(fiber_t *f, size_t size)
{
    size_t ps = pagesize();
    size = (size + ps - 1) / ps * ps;
    void *m = mmap(nullptr, size + ps, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (m == MAP_FAILED)
        return false;
    if (mprotect(m, ps, PROT_NONE) != 0) {
        munmap(m, size + ps);
        return false;
    }
    f->map = (uint8_t *)m;
    f->mapsize = size + ps;
    f->stack = f->map + ps;
    f->stacksize = size;
#ifdef QV_ASAN
    ASAN_UNPOISON_MEMORY_REGION(f->stack, f->stacksize);
#endif
    return true;
}

void fiber_free(fiber_t *f)
{
    if (!f->map)
        return;
#ifdef QV_ASAN
    ASAN_UNPOISON_MEMORY_REGION(f->stack, f->stacksize);
#endif
    munmap(f->map, f->mapsize);
    f->map = f->stack = nullptr;
    f->mapsize = f->stacksize = 0;
}

void fiber_start(fiber_t *f, void (*fn)(void *), void *arg)
{
    getcontext(&f->ctx);
    f->ctx.uc_stack.ss_sp = f->stack;
    f->ctx.uc_stack.ss_size = f->stacksize;
    f->ctx.uc_link = nullptr;
    start_fn = fn;
    start_arg = arg;
    makecontext(&f->ctx, trampoline, 0);
}

void fiber_switch(fiber_t *from, fiber_t *to)
{
#ifdef QV_ASAN
    void *fake = nullptr;
    leaving = from;
    __sanitizer_start_switch_fiber(&fake, to->stack ? to->stack : main_bottom, to->stack ? to->stacksize : main_size);
    swapcontext(&from->ctx, &to->ctx);
    arrived(fake);
#else
    swapcontext(&from->ctx, &to->ctx);
#endif
}

bool fiber_in_guard(const fiber_t *f, const void *addr)
{
    const uint8_t *a = (const uint8_t *)addr;
    return f->map && a >= f->map && a < f->stack;
}
