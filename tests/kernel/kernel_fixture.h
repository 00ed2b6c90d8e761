// A fresh kernel in a fresh home, with test-driven ticks: the base of every test
// that runs code inside tasks. `run(body)` makes body the first task; the
// scheduler returns once the body sets `schedstop` (see finish()).
#pragma once
#include "base/config.h"
#include "kernel/features.h"
#include "kernel/startup.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "platform/clock.h"
#include "testutil.h"

inline const features_t &test_features()
{
    static const features_t set = [] {
        features_t s{};
        s.progname = "quorvel-basic";
        s.runutils = s.userLT = s.users4convert = true;
        return s;
    }();
    return set;
}

class KernelHome : public TempHome {
protected:
    void SetUp() override
    {
        TempHome::SetUp();
        features = &test_features();
        schedstop = 0;
        stopreq = 0;
        kernel_reset();
        tracering_reset();
        cfg_clear();
        ticks_manual(true);
    }
    void TearDown() override
    {
        kernel_reset();
        schedstop = 0;
        stopreq = 0;
        ticks_manual(false);
        TempHome::TearDown();
    }
    static void run(taskfn_t body, uint16_t flags = 0) { maintask_with(body, "Test", flags); }
    static void finish() { schedstop = 1; }
};
