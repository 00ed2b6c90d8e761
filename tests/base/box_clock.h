// Shared by the date-and-time and utility tests: the box clock set to a chosen
// date (host time held still, ticks moved by hand), the configuration's
// defaults, and a way to run a piece of code inside a task with a window so
// that what it prints and how it waits can be seen.
#pragma once
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "base/config.h"
#include "base/datetime.h"
#include "base/utils.h"
#include "console/window.h"
#include "kernel/features.h"
#include "kernel/startup.h"
#include "kernel/task.h"
#include "platform/clock.h"
#include "kernel/kernel_fixture.h"

// The value of a calendar date and time, with no zone.
inline uint32_t at(int y, int mo, int d, int h = 0, int mi = 0, int s = 0)
{
    struct tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    return mk_time(tm);
}

class BoxClock : public TempHome {
protected:
    void SetUp() override
    {
        TempHome::SetUp();
        // The host runs on central European time, so the clock settings take
        // their defaults from that zone: one hour, with summer time.
        const char *tz = getenv("TZ");
        oldtz = tz ? tz : "";
        hadtz = tz != nullptr;
        setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
        tzset();
        static features_t basic = [] {
            features_t s{};
            s.progname = "quorvel-basic";
            s.runutils = s.userLT = s.users4convert = true;
            return s;
        }();
        features = &basic;
        kernel_reset();
        schedstop = 0;
        stopreq = 0;
        ticks_manual(true);
        cfg_clear();
        init_defaults();
        uniqname_reset();
    }
    void TearDown() override
    {
        kernel_reset();
        schedstop = 0;
        ticks_manual(false);
        clock_fake_host(0);
        pc_setclock((uint32_t)time(nullptr));
        mono_reset();
        cfg_clear();
        if (hadtz)
            setenv("TZ", oldtz.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
        TempHome::TearDown();
    }
    std::string oldtz;
    bool hadtz = false;
    // The PC clock shows `pc` (host time too) and stands still until moved.
    static inline uint32_t host;
    static void set_clock(uint32_t pc)
    {
        host = pc;
        clock_fake_host(pc);
        pc_setclock(pc);
        mono_reset();
    }
    // Real time passes: `s` seconds on the host clock and `t` timer ticks.
    static void pass(uint32_t s, uint32_t t)
    {
        host += s;
        clock_fake_host(host);
        ticks_advance(t);
    }

    // Runs `body` in a session task with a window, with the default
    // configuration and then `conf` applied (the scheduler clears it at its
    // start). Returns what the task printed.
    static std::string in_task(std::function<void()> body, std::function<void()> conf = [] {})
    {
        static std::function<void()> b, c;
        static std::string printed;
        b = std::move(body);
        c = std::move(conf);
        printed.clear();
        maintask_with(
            [](char *) {
                init_defaults();
                c();
                test_preparewin("Test", 400);
                b();
                if (curwin && curwin->ring)
                    printed.assign(curwin->ring, curwin->ringpos);
                schedstop = 1;
            },
            "Test", TF_SESSION | TF_WINDOW);
        return printed;
    }
};
