// BID database speed: a fresh database filled with 1,000,000 BIDs (bidrein),
// then lookups of stored and of unknown BIDs (bidseek), each run inside a task
// as the mailbox runs them, every call opening and closing both files.
// Counters: the chains of the filled hash table (mean over used slots,
// longest) and the mean number of records a lookup reads, counted by walking
// the table in memory the way a lookup walks the files.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "bench_home.h"
#include "base/config.h"
#include "base/utils.h"
#include "kernel/startup.h"
#include "kernel/task.h"
#include "store/bid.h"

namespace {
constexpr uint32_t FILL = 1000000;
constexpr uint32_t LOOKUPS = 100000;

std::string bid_of(uint32_t i, bool present)
{
    char b[16];
    snprintf(b, sizeof b, "%07u%c%s", i, present ? 'P' : 'A', "DB0QV");
    return std::string(b, 12);
}

// A scratch home for the files, made once.
bench_home &scratch()
{
    static bench_home h("qvbidbench");
    return h;
}

double seconds_since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// What a task body does, and what it measured.
void (*job)();
double took;
uint32_t misses;
bool filled;

void run_in_task(void (*fn)())
{
    scratch();
    job = fn;
    schedstop = 0;
    maintask_with(
        [](char *) {
            cfg.maxbids = 8388608;
            cfg.tracelevel = 2;
            job();
            schedstop = 1;
        },
        "Bench", TF_SESSION);
    kernel_reset();
    schedstop = 0;
}

void fill()
{
    unlink("bids2.qvl");
    unlink("bidh2.qvl");
    bidinit(1);
    auto t0 = std::chrono::steady_clock::now();
    for (uint32_t i = 0; i < FILL; i++)
        bidrein(bid_of(i, true).c_str(), "NEWS/ABCDEFG");
    took = seconds_since(t0);
    filled = true;
}

void ensure_filled()
{
    if (!filled)
        run_in_task(fill);
}

// Chain figures from the files: per slot its length; per BID its place.
struct chains {
    std::vector<uint32_t> len;
    double mean_used = 0;
    uint32_t longest = 0;
    chains()
    {
        len.assign(BIDHASH_SLOTS, 0);
        FILE *h = fopen("bidh2.qvl", "rb");
        FILE *r = fopen("bids2.qvl", "rb");
        std::vector<uint32_t> slots(BIDHASH_SLOTS);
        if (!h || !r || fread(slots.data(), 4, BIDHASH_SLOTS, h) != BIDHASH_SLOTS)
            return;
        fseek(r, 0, SEEK_END);
        std::vector<bidrec> recs((size_t)ftell(r) / BIDRECSIZE);
        fseek(r, 0, SEEK_SET);
        if (fread(recs.data(), BIDRECSIZE, recs.size(), r) != recs.size())
            return;
        fclose(h);
        fclose(r);
        uint64_t total = 0, used = 0;
        for (uint32_t s = 0; s < BIDHASH_SLOTS; s++) {
            for (uint32_t n = slots[s]; n && n < recs.size(); n = recs[n].next)
                len[s]++;
            total += len[s];
            used += len[s] != 0;
            longest = std::max(longest, len[s]);
        }
        mean_used = used ? (double)total / (double)used : 0;
    }
};

void chain_counters(benchmark::State &state, bool present)
{
    static chains c;
    state.counters["chain_mean"] = c.mean_used;
    state.counters["chain_max"] = c.longest;
    // Reads per lookup: an unknown BID reads its whole chain; a stored one
    // reads down to its own record (BIDs were stored in order, so BID i has
    // the later BIDs of its slot in front of it).
    double reads = 0;
    if (present) {
        std::vector<uint32_t> seen(BIDHASH_SLOTS, 0);
        for (uint32_t i = 0; i < FILL; i++) {
            uint16_t s = strcrc(bid_of(i, true).c_str());
            seen[s]++;
            if (i % (FILL / LOOKUPS) == 0)
                reads += c.len[s] - seen[s] + 1;
        }
    } else
        for (uint32_t i = 0; i < LOOKUPS; i++)
            reads += c.len[strcrc(bid_of(i, false).c_str())];
    state.counters["reads_per_lookup"] = reads / LOOKUPS;
}

void BM_BidReinFill(benchmark::State &state)
{
    for (auto _ : state) {
        run_in_task(fill);
        state.SetIterationTime(took);
    }
    state.SetItemsProcessed((int64_t)state.iterations() * FILL);
    state.counters["inserts_per_s"] = FILL / took;
}

bool lookup_present;
void lookups()
{
    auto t0 = std::chrono::steady_clock::now();
    misses = 0;
    for (uint32_t i = 0; i < LOOKUPS; i++) {
        uint32_t n = lookup_present ? i * (FILL / LOOKUPS) : i;
        misses += (bidseek(bid_of(n, lookup_present).c_str()) != nullptr) != lookup_present;
    }
    took = seconds_since(t0);
}

void seek_run(benchmark::State &state, bool present)
{
    ensure_filled();
    lookup_present = present;
    for (auto _ : state) {
        run_in_task(lookups);
        if (misses)
            state.SkipWithError("a lookup answered wrongly");
        state.SetIterationTime(took);
    }
    state.SetItemsProcessed((int64_t)state.iterations() * LOOKUPS);
    chain_counters(state, present);
}

void BM_BidSeekPresent(benchmark::State &s) { seek_run(s, true); }
void BM_BidSeekAbsent(benchmark::State &s) { seek_run(s, false); }
} // namespace

// The first fill warms the page cache; the second is the figure to read.
BENCHMARK(BM_BidReinFill)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);
BENCHMARK(BM_BidSeekPresent)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_BidSeekAbsent)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
