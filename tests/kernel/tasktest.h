// Shared by the tests that run code inside tasks: a fresh home, test-driven
// ticks, a clean kernel, and what a task printed into its window.
#pragma once
#include <string>
#include <vector>

#include "console/window.h"
#include "kernel/startup.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "platform/clock.h"
#include "testutil.h"

class TaskTest : public TempHome {
protected:
    void SetUp() override
    {
        TempHome::SetUp();
        schedstop = 0;
        stopreq = 0;
        kernel_reset();
        tracering_reset();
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
    // Runs `body` as the first task, a session task with a window; the body
    // ends the scheduler with schedstop = 1.
    static void run(taskfn_t body, uint16_t flags = TF_SESSION | TF_WINDOW) { maintask_with(body, "Test", flags); }
};

// Gives the current task's window a text ring, so that what it prints can be read.
inline void screen_open() { preparewin(win_redraw, "Test", 30000); }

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
