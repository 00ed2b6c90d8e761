// Message storing speed: messages (bulletins to a few boards and private
// mails to a few users, each with its own BID and a few lines) stored through
// import files, the way mail from a neighbour's batch or the box's own notices
// arrives. The import tasks run in a fresh home under the real scheduler with
// real ticks, a new import file every 500 messages.
//
// Message files are named after the time, 36 names per 4-second period, so a
// box stores at most 9 messages a second whatever its disk and CPU. Three runs:
//  - mode/0: real ticks and the real clock, 180 messages: the rate the
//    naming allows;
//  - mode/1: 10,000 messages with the waits taken out: ticks move only when
//    every task waits (so a wait costs no real time), and a task moves the
//    program's clock to the next 4-second period whenever a task waits for a
//    name. What is left is the store's own cost, CPU and disk flushes;
//  - mode/2: as mode/1, with the flushes counted but not done: the CPU cost.
// Counters: messages stored per second, and disk flushes (fsync and
// fdatasync, counted by wrapping the calls) per message.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "bench_home.h"
#include "base/config.h"
#include "base/datetime.h"
#include "kernel/features.h"
#include "kernel/startup.h"
#include "kernel/task.h"
#include "platform/clock.h"
#include "store/bid.h"
#include "store/tree.h"
#include "users/import.h"
#include "users/user.h"

namespace {
std::atomic<uint64_t> flushes{0};
std::atomic<bool> skip_flushes{false};
}

// Every flush of the library goes through these: counted, then done unless
// the run measures the CPU alone.
extern "C" int fsync(int fd)
{
    flushes++;
    return skip_flushes ? 0 : (int)syscall(SYS_fsync, fd);
}
extern "C" int fdatasync(int fd)
{
    flushes++;
    return skip_flushes ? 0 : (int)syscall(SYS_fdatasync, fd);
}

namespace {
constexpr int PER_FILE = 500;
constexpr uint16_t NAMEWAIT_MS = 117;   // the step in which a name is waited for
int messages;
const char *const BOARDS[] = {"NEWS", "DX", "TECH", "SALE"};
const char *const USERS[] = {"G4KLM", "DL1ABC", "OE3XYZ"};

void put(const std::string &path, const std::string &data)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        abort();
    fwrite(data.data(), 1, data.size(), f);
    fclose(f);
}

// A fresh home: the box DB0TST, its boards, its texts.
struct home : bench_home {
    home() : bench_home("qvstorebench")
    {
        for (const char *d : {"trace", "temp", "fwd", "fwd/wlog", "log", "msg", "info"})
            mkdir(d, 0755);
        std::string bulletins;
        for (const char *b : BOARDS) {
            std::string lower = b;
            for (char &c : lower)
                c = (char)tolower((unsigned char)c);
            mkdir(("info/" + lower).c_str(), 0755);
            bulletins += lower + " 30 1\r\n";
        }
        put("bulletin.qvl", bulletins);
        put("init.qvl", "boxaddress DB0TST.#NOE.AUT.EU\nboxheader Bench\nsysopcall G4SYS\n"
                        "disable 0\ntracelevel 2\n");
        FILE *in = fopen(QV_MSG_GB, "rb");
        std::string gb;
        for (int c; in && (c = fgetc(in)) != EOF;)
            gb += (char)c;
        if (in)
            fclose(in);
        put("msg/messages.gb", gb);
    }
};

// The import files, written before the clock starts.
void write_imports()
{
    for (int f = 0; f < (messages + PER_FILE - 1) / PER_FILE; f++) {
        std::string text;
        for (int i = f * PER_FILE; i < std::min(messages, (f + 1) * PER_FILE); i++) {
            char line[120];
            if (i % 5 == 4)
                snprintf(line, sizeof line, "SP %s @ DB0TST < DB0TST Private note %d $%07dPDB0TST\n",
                         USERS[i % 3], i, i);
            else
                snprintf(line, sizeof line, "SB %s @ EU < DB0TST Bulletin number %d $%07dBDB0TST\n",
                         BOARDS[i % 4], i, i);
            text += line;
            text += "A line of text in the message, as a few of them are.\n"
                    "Another line, with some more words in it to fill it.\n"
                    "73 de DB0TST\nnnnn\n";
        }
        char name[40];
        snprintf(name, sizeof name, "temp/b%02d.imp", f);
        put(name, text);
    }
}

const features_t &bench_features()
{
    static const features_t set = [] {
        features_t s{};
        s.progname = "quorvel-basic";
        return s;
    }();
    return set;
}

double took;
uint64_t flushed;
int stored;
bool fast_clock;

int count_stored()
{
    int n = 0;
    auto size_of = [](const std::string &p) {
        struct stat st;
        return stat(p.c_str(), &st) == 0 ? (int)(st.st_size / 128) : 0;
    };
    for (const char *b : BOARDS) {
        std::string lower = b;
        for (char &c : lower)
            c = (char)tolower((unsigned char)c);
        n += size_of("info/" + lower + "/list.qvl");
    }
    for (const char *u : USERS) {
        std::string lower = u;
        for (char &c : lower)
            c = (char)tolower((unsigned char)c);
        n += size_of("user/" + lower + "/list.qvl");
    }
    return n;
}

void store_all()
{
    features = &bench_features();
    schedstop = 0;
    stopreq = 0;
    kernel_reset();
    cfg_clear();
    ticks_manual(fast_clock);
    maintask_with(
        [](char *) {
            init_defaults();
            userinit();
            strcpy(cfg.boxcall, "DB0TST");
            readtree(cfg.infopath);
            bidinit(1);
            for (const char *u : USERS) {
                user_t rec;
                char call[8];
                snprintf(call, sizeof call, "%s", u);
                loaduser(call, &rec, 1);
            }
            if (fast_clock)
                newtask(0, 0,
                        [](char *) {
                            for (;;) {
                                for (int i = 0; i < MAXTASKS; i++) {
                                    task_t *t = tasktab[i];
                                    // A name waiter not yet woken: on to the next period.
                                    if (t && t->event == EV_DELAY && t->delayms == NAMEWAIT_MS &&
                                        (int16_t)((uint16_t)ticks() - t->slicetick) < 0) {
                                        uint32_t now = now_utc();
                                        pc_setclock(pc_clock() + (now / 4 + 1) * 4 - now);
                                        mono_reset();
                                        t_wake(i);
                                    }
                                }
                                wdelay(0);
                            }
                        },
                        "clock");
            uint64_t f0 = flushes;
            auto t0 = std::chrono::steady_clock::now();
            for (int f = 0; f < (messages + PER_FILE - 1) / PER_FILE; f++) {
                char name[40];
                snprintf(name, sizeof name, "temp/b%02d.imp", f);
                int id = startimport(name, 1);
                while (id && tasktab[id])
                    wdelay(10);
            }
            took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            flushed = flushes - f0;
            schedstop = 1;
        },
        "Bench", TF_SESSION);
    kernel_reset();
    schedstop = 0;
    ticks_manual(false);
    stored = count_stored();
}

void BM_StoreThroughImport(benchmark::State &state)
{
    fast_clock = state.range(0) != 0;
    skip_flushes = state.range(0) == 2;
    messages = fast_clock ? 10000 : 180;
    for (auto _ : state) {
        state.PauseTiming();
        home h;
        write_imports();
        state.ResumeTiming();
        store_all();
        state.SetIterationTime(took);
        state.PauseTiming();
        if (stored != messages) {
            fprintf(stderr, "stored %d of %d messages; trace:\n", stored, messages);
            if (system("tail -n 20 trace/syslog_r.qvl >&2") != 0)
                fprintf(stderr, "(no trace)\n");
            state.SkipWithError("not every message was stored");
        }
        state.ResumeTiming();
    }
    state.counters["msgs_per_s"] = messages / took;
    state.counters["flushes_per_msg"] = (double)flushed / messages;
    skip_flushes = false;
}
} // namespace

BENCHMARK(BM_StoreThroughImport)->ArgName("mode")->Arg(0)->Arg(1)->Arg(2)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
