// Timer tick, CPU-load samples, the software watchdog and the stack-fault
// handler. The tick runs in one small thread beside the scheduler, as the timer
// interrupt ran beside the DOS program: it reads the scheduler's phase letter,
// counts load samples and runs the watchdog countdown, all in atomics. When the
// countdown runs out (the scheduler stopped switching, e.g. a task spins) it
// writes the "#W" lines with plain writes and ends the process with status 3.
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <unistd.h>

#include "base/config.h"
#include "kernel/startup.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "link/termio.h"
#include "platform/clock.h"
#include "platform/terminal.h"

namespace {
std::atomic<int> wdcount{5460};
std::atomic<int> wdmode{0};        // 0 unhooked, 1 normal, 2 long operation
std::atomic<bool> registered{false};
std::atomic<bool> thread_started{false};
std::atomic<int> reload1{5460};

// Load samples: running, screen, idle; 8 rings of 5.5 s each.
std::atomic<uint8_t> samples[3][8];
std::atomic<uint8_t> sampleidx{0};
std::atomic<uint8_t> counters[3];
std::atomic<uint8_t> tickcnt{0};
std::atomic<uint16_t> maxtics{0};
std::atomic<bool> newmax{false};
char maxcmd[60];

void tick()
{
    char st = schedstate;
    int k = (st == 'N' || st == 'R') ? 0 : (st == 'M' || st == 'U') ? 1 : (st == 'D' || st == 'I') ? 2 : -1;
    if (k >= 0)
        counters[k]++;
    if (++tickcnt >= 100) {
        tickcnt = 0;
        uint8_t i = sampleidx;
        for (int j = 0; j < 3; j++)
            samples[j][i] = counters[j].exchange(0);
        sampleidx = (uint8_t)((i + 1) % 8);
    }
    if (!wdmode)
        return;
    int left = --wdcount;
    if (left <= 0 && (cfg.watchdog & 2)) {
        if (cfg.watchdog & 4)
            wd_dump("watchdog");
        term_emergency_restore();
        _exit(3);
    }
    if (left < 0)
        wdcount = 0;
    if ((st == 'N' || st == 'R') && (maxtics == 0 || left < maxtics)) {
        maxtics = (uint16_t)(left > 0 ? left : 0);
        newmax = true;
    }
}

void *tickthread(void *)
{
    uint32_t done = ticks();
    for (;;) {
        usleep(ms_to_next_tick() * 1000 + 1000);
        uint32_t now = ticks();
        if (ticks_are_manual()) {
            // Tests that drive the ticks by hand still get the watchdog in real time.
            static uint64_t last = mono_ms();
            uint64_t m = mono_ms();
            while (m - last >= TICK_MS) {
                last += TICK_MS;
                tick();
            }
            done = now;
            continue;
        }
        while ((int32_t)(now - done) > 0) {
            done++;
            tick();
        }
    }
    return nullptr;
}

// A task that ran off its stack hits the guard page below it.
char altstack[64 * 1024];

void on_fault(int sig, siginfo_t *si, void *)
{
    task_t *t = curtask;
    if (t && fiber_in_guard(&t->ctx, si->si_addr)) {
        char line[120];
        snprintf(line, sizeof line, "#W stack overflow state=%c tid=%d tjob=%d stk=%d ev=%d dly=%u", schedstate,
                 curtid, schedstep, (int)task_stack_size(), t->event, t->delayms);
        syslog_line(line, 2);
        term_emergency_restore();
        _exit(3);
    }
    signal(sig, SIG_DFL);   // any other fault: the default action on return
}

void install_fault_handler()
{
    stack_t ss{};
    ss.ss_sp = altstack;
    ss.ss_size = sizeof altstack;
    sigaltstack(&ss, nullptr);
    struct sigaction sa{};
    sa.sa_sigaction = on_fault;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGSEGV, &sa, nullptr);
    sigaction(SIGBUS, &sa, nullptr);
}
} // namespace

void wd_set(int mode)
{
    if (mode && !registered.exchange(true)) {
        atexit(wd_exit);
        install_fault_handler();
    }
    wdcount = mode == 2 ? 32760 : reload1.load();
    wdmode = mode;
    if (mode && !thread_started.exchange(true)) {
        pthread_t th;
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
        pthread_create(&th, &attr, tickthread, nullptr);
        pthread_attr_destroy(&attr);
    }
}

void wd_renew() { wdcount = wdmode == 2 ? 32760 : reload1.load(); }

void wd_exit() { wdmode = 0; }

void wd_testcount(uint16_t count)
{
    reload1 = count;
    wdcount = count;
}

// Called by the scheduler after a task gave control back: the command of the
// task that brought the countdown lowest so far.
void wd_note_task(const char *command)
{
    if (newmax.exchange(false))
        snprintf(maxcmd, sizeof maxcmd, "%s", command);
}

int cpuload()
{
    int sum = 0;
    for (int i = 0; i < 8; i++)
        sum += samples[0][i] + samples[1][i];
    return sum / 8;
}

void cpuloadlist()
{
    static const char *const labels[3] = {"Running:", "Screen: ", "Idle:   "};
    putf("CPU load in 5sec-intervals:\n");
    putf("Sample:  now -5s -10s ...\n");
    for (int j = 0; j < 3; j++) {
        putf("%s ", labels[j]);
        int idx = sampleidx;
        for (int n = 0; n < 8; n++) {
            idx = (idx + 7) % 8;
            putf("%3d ", samples[j][idx].load());
        }
        putf("%%\n");
    }
    putf("Max. tics: %u at \"%s\"\n", 5460u - maxtics.load(), maxcmd);
}
