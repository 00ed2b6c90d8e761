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
// Bounds of the main (scheduler) stack, learnt at the first switch into a task.
const void *main_bottom;
size_t main_size;
#endif

void trampoline()
{
#ifdef QV_ASAN
    __sanitizer_finish_switch_fiber(nullptr, nullptr, nullptr);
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
    bool to_main = !to->stack;
    __sanitizer_start_switch_fiber(&fake, to_main ? main_bottom : to->stack, to_main ? main_size : to->stacksize);
    swapcontext(&from->ctx, &to->ctx);
    if (from->stack)   // a task resumed by the scheduler: we came from the main stack
        __sanitizer_finish_switch_fiber(fake, &main_bottom, &main_size);
    else
        __sanitizer_finish_switch_fiber(fake, nullptr, nullptr);
#else
    swapcontext(&from->ctx, &to->ctx);
#endif
}

bool fiber_in_guard(const fiber_t *f, const void *addr)
{
    const uint8_t *a = (const uint8_t *)addr;
    return f->map && a >= f->map && a < f->stack;
}
