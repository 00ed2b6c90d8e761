// LZHUF speed: our codec (inside a task, file to file, as the mailbox runs it)
// against the classic reference codec on the same 1 MB mail corpus. The
// classic runs come first; the runs of ours report "vs_classic", the classic
// time divided by ours (above 1: ours is faster).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "../tests/base/classic_lzhuf.h"
#include "../tests/base/lzhuf_corpus.h"
#include "base/lzhuf.h"
#include "kernel/startup.h"
#include "kernel/task.h"

namespace {
constexpr size_t CORPUS = 1 << 20;

// The corpus, its stream and a scratch directory, made once.
struct files {
    std::string dir, text, packed, out;
    files()
    {
        char tmpl[] = "/tmp/qvbench.XXXXXX";
        dir = mkdtemp(tmpl);
        text = dir + "/corpus.txt";
        packed = dir + "/corpus.lzh";
        out = dir + "/out.dat";
        std::string data = corpus::mail(CORPUS, 42);
        FILE *f = fopen(text.c_str(), "wb");
        fwrite(data.data(), 1, data.size(), f);
        fclose(f);
        FILE *in = fopen(text.c_str(), "rb");
        FILE *o = fopen(packed.c_str(), "wb");
        classic::encode(in, o);
        fclose(in);
        fclose(o);
    }
    ~files()
    {
        for (const std::string &p : {text, packed, out})
            remove(p.c_str());
        rmdir(dir.c_str());
    }
};
files &fs()
{
    static files f;
    return f;
}

double classic_seconds[2];   // compress, decompress: seconds per run

double seconds_since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void report(benchmark::State &state, double total, bool ours, int dir)
{
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)CORPUS);
    double per = total / (double)state.iterations();
    if (!ours)
        classic_seconds[dir] = per;
    else if (classic_seconds[dir] > 0)
        state.counters["vs_classic"] = classic_seconds[dir] / per;
}

void classic_run(benchmark::State &state, int dir)
{
    double total = 0;
    for (auto _ : state) {
        FILE *in = fopen(dir ? fs().packed.c_str() : fs().text.c_str(), "rb");
        FILE *out = fopen(fs().out.c_str(), "wb");
        auto t0 = std::chrono::steady_clock::now();
        if (dir)
            classic::decode(in, out);
        else
            classic::encode(in, out);
        fclose(out);
        double t = seconds_since(t0);
        state.SetIterationTime(t);
        total += t;
        fclose(in);
    }
    report(state, total, false, dir);
}

int ours_dir;
int ours_result;
double ours_time;
void ours_task(char *)
{
    crc16x sink;
    lzhuf z;
    lzhuf_ctor(&z, &sink);
    auto t0 = std::chrono::steady_clock::now();
    ours_result = ours_dir ? lzhuf_decode(&z, fs().packed.c_str(), fs().out.c_str(), 0)
                           : lzhuf_encode(&z, fs().text.c_str(), fs().out.c_str());
    ours_time = seconds_since(t0);
    lzhuf_dtor(&z, 2);
    schedstop = 1;
}

void ours_run(benchmark::State &state, int dir)
{
    double total = 0;
    ours_dir = dir;
    for (auto _ : state) {
        schedstop = 0;
        maintask_with(ours_task, "Bench", 0);
        kernel_reset();
        if (ours_result != 0)
            state.SkipWithError("codec failed");
        state.SetIterationTime(ours_time);
        total += ours_time;
    }
    schedstop = 0;
    report(state, total, true, dir);
}

void BM_ClassicCompress(benchmark::State &s) { classic_run(s, 0); }
void BM_LzhufCompress(benchmark::State &s) { ours_run(s, 0); }
void BM_ClassicDecompress(benchmark::State &s) { classic_run(s, 1); }
void BM_LzhufDecompress(benchmark::State &s) { ours_run(s, 1); }
} // namespace

// Times are of the coding alone (files opened, task started outside the clock
// for the classic codec; ours includes its own opens and closes).
BENCHMARK(BM_ClassicCompress)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(BM_LzhufCompress)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(BM_ClassicDecompress)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(BM_LzhufDecompress)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
