// A fresh kernel in a fresh home, with test-driven ticks: the base of every test
// that runs code inside tasks. `run(body)` makes body the first task; the
// scheduler returns once the body sets `schedstop` (see finish()).
#pragma once
#include <string>
#include <vector>

#include "console/window.h"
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
        homedir.clear();   // programs start in the current directory, this test's home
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
        homedir.clear();   // a test that named its home leaves no name of a removed directory
        TempHome::TearDown();
    }
    static void run(taskfn_t body, uint16_t flags = 0) { maintask_with(body, "Test", flags); }
    static void finish() { schedstop = 1; }
    // Between the cases of a table: a new kernel that runs again.
    static void fresh_kernel()
    {
        kernel_reset();
        schedstop = 0;
    }
};

// A test whose first task is a session task with a window by default.
class TaskTest : public KernelHome {
protected:
    static void run(taskfn_t body, uint16_t flags = TF_SESSION | TF_WINDOW) { maintask_with(body, "Test", flags); }
};

// Makes the current task's window live with a text ring (a window needs its
// corners before it is prepared), so that what it prints can be read.
inline void test_preparewin(const char *name, uint16_t ringsize)
{
    if (curwin) {
        curwin->x1 = 0;
        curwin->y1 = 1;
        curwin->x2 = 79;
        curwin->y2 = 24;
    }
    preparewin(win_redraw, name, ringsize);
}
inline void screen_open() { test_preparewin("Test", 30000); }

// What the current task printed since the last call.
inline std::string screen_take()
{
    win_t *w = curwin;
    if (!w || !w->ring)
        return "";
    std::string s(w->ring, w->ringpos);
    w->ringpos = 0;
    return s;
}

// The lines of a text, without their line ends.
inline std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> v;
    size_t b = 0;
    for (size_t e; (e = text.find('\n', b)) != std::string::npos; b = e + 1)
        v.push_back(text.substr(b, e - b));
    if (b < text.size())
        v.push_back(text.substr(b));
    return v;
}
