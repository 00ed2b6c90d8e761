// The frame monitor: how one monitored frame is printed, the sysop's TNC
// TRACE setting, the driver line of VERSION, and the monitor task showing the
// frames a driver offers while the filter is set.
#include <cstring>
#include <deque>
#include <string>

#include "kernel/kernel_fixture.h"
#include "link/l2.h"
#include "link/termio.h"

namespace {
// Checks the frame monitor at three points: the text monitor_print makes of a hand-built flexconn,
// the filter bytes tnc_trace leaves in montrace, and the task l2sim fetching frames from a driver.
// The tasks are lambdas without captures, so inputs and results pass through static or global
// variables. A driver is installed before the task that uses it starts, and TearDown takes it out
// again so that the next test does not inherit it. MonDriver offers its queue only between a start
// and a stop call.
class Monitor : public TaskTest {
protected:
    void TearDown() override
    {
        l2_usedriver(nullptr);
        TaskTest::TearDown();
    }
};

// Returns void because ASSERT_TRUE needs that. A failure leaves only this function, so the caller
// goes on building its frame, but the test is marked as failed.
void addr(ax25addr a, const char *text) { ASSERT_TRUE(ax25_fromtext(text, a)) << text; }

// An I frame DL1ABC -> DB0TST-1 via DB0AAA (passed) and DB0BBB, N(R) 2, N(S) 5,
// command with poll, PID F0.
flexconn iframe()
{
    flexconn f{};
    addr(f.call2, "DL1ABC");
    addr(f.call1, "DB0TST-1");
    addr(f.digi[0], "DB0AAA");
    addr(f.digi[1], "DB0BBB");
    f.ndigi = 2;
    f.passed = 1;
    f.type = FT_I;
    f.nr = 2;
    f.ns = 5;
    f.command = 1;
    f.poll = 1;
    f.pid = 0xF0;
    return f;
}

flexconn uiframe(uint8_t pid)
{
    flexconn f{};
    addr(f.call2, "DL1ABC");
    addr(f.call1, "MAIL");
    f.type = FT_UI;
    f.command = 1;
    f.pid = pid;
    return f;
}

std::string printed(flexconn f, const std::string &data)
{
    // Static because the lambda cannot capture. frame.data points into bytes, so bytes has to be
    // filled before its address is taken and must stay unchanged until the frame is printed.
    static flexconn frame;
    static std::string bytes, out;
    frame = f;
    bytes = data;
    frame.data = (const uint8_t *)bytes.data();
    frame.len = (uint16_t)bytes.size();
    out.clear();
    // Each table row gets a run of its own. The lambda below leaves schedstop at 1, so it is
    // cleared here before the next run.
    kernel_reset();
    schedstop = 0;
    maintask_with(
        [](char *) {
            screen_open();
            monitor_print(frame);
            out = screen_take();
            schedstop = 1;
        },
        "Test", TF_SESSION | TF_WINDOW);
    return out;
}

TEST_F(Monitor, FramesPrintAsTheTableSays)
{
    // Follows from iframe(): R0 is sent 0 on port 0, the star marks DB0AAA because passed is 1,
    // and I25 is N(R) 2 followed by N(S) 5.
    const std::string head = "\nR0 DL1ABC/DB0AAA*/DB0BBB>DB0TST-1>I25,P,F0";
    // Control bytes at 0, 3 and so on up to 30, 11 of 50, make the monitor print only the size.
    // bel40 has 11 as well but is printed in full, with # for each BEL.
    std::string bin50(50, 'a');
    for (int i = 0; i < 11; i++)
        bin50[(size_t)i * 3] = (char)1;
    std::string bel40(40, 'x');
    for (int i = 0; i < 11; i++)
        bel40[(size_t)i * 2] = 7;
    std::string bel40shown = bel40;
    for (char &c : bel40shown)
        if (c == 7)
            c = '#';
    std::string ip60, tail;
    for (int i = 0; i < 60; i++)
        ip60 += (char)('A' + i % 26);
    // The first 40 bytes of an IP frame are not shown. Of 60 bytes 20 remain, O to Z and A to H;
    // of 30 bytes nothing remains.
    tail = ip60.substr(40);

    flexconn dama = iframe();
    dama.dama = 1;
    flexconn rnr{};
    addr(rnr.call2, "DB0TST-1");
    addr(rnr.call1, "DL1ABC");
    rnr.sent = 1;
    rnr.port = 3;
    rnr.type = FT_RNR;
    rnr.nr = 4;
    rnr.poll = 1;
    // Neither rnr nor other sets command, so both are responses: with poll set the suffix is F,
    // without it R.
    flexconn other = rnr;
    other.type = 99;
    other.poll = 0;
    flexconn sabm = uiframe(0);
    sabm.type = FT_SABM;
    sabm.poll = 1;

    struct Case {
        const char *what;
        flexconn f;
        std::string data, want;
    } cases[] = {
        {"I frame", iframe(), "hi", head + "\nhi"},
        {"a last CR is held back", iframe(), "hi\r", head + "\nhi"},
        {"CR inside shows as a line break", iframe(), "a\rb\r", head + "\na\nb"},
        {"DAMA", dama, "hi", "\nR0 DL1ABC/DB0AAA*/DB0BBB>DB0TST-1>I25,P,F0,DAMA\nhi"},
        {"RNR response with final", rnr, "", "\nT3 DB0TST-1>DL1ABC>RNR4,F"},
        {"unknown type, response", other, "", "\nT3 DB0TST-1>DL1ABC>??,R"},
        {"SABM command with poll", sabm, "", "\nR0 DL1ABC>MAIL>SABM,P"},
        {"binary UI", uiframe(0xF0), bin50, "\nR0 DL1ABC>MAIL>UI,C,F0\n<BIN 50 Bytes>"},
        {"40 bytes are printed whatever they hold", iframe(), bel40, head + "\n" + bel40shown},
        {"IP, 60 bytes", uiframe(0xCC), ip60, "\nR0 DL1ABC>MAIL>UI,C,CC <TCP/IP>" + tail},
        {"IP, 30 bytes", uiframe(0xCD), ip60.substr(0, 30), "\nR0 DL1ABC>MAIL>UI,C,CD <TCP/IP>"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(printed(c.f, c.data), c.want) << c.what;
}

struct TraceCase {
    const char *arg, *out;
    uint16_t mask;
    uint8_t mode;
};

TEST_F(Monitor, TraceSettingsSetTheFilter)
{
    // A number n from 0 to 15 sets bit n of the mask, so 15 gives 0x8000, while 16 and above give
    // an empty mask. The rows run in order on the same montrace: the three syntax rows expect the
    // mask 0xFFFF and mode 0 that the rows before them left.
    static const TraceCase cases[] = {
        {"TRACE 0", "TRACE 0x0001\n", 0x0001, 3}, {"trace 3", "TRACE 0x0008\n", 0x0008, 3},
        {"TRACE 15", "TRACE 0x8000\n", 0x8000, 3}, {"TRACE 16", "TRACE 0x0000\n", 0x0000, 3},
        {"TRACE 99999999999", "TRACE 0x0000\n", 0x0000, 3}, {"TRACE -", "TRACE 0xFFFF\n", 0xFFFF, 3},
        {"TRACE off", "TRACE off\n", 0xFFFF, 0}, {"TRACE", "TRACE off\n", 0xFFFF, 0},
        {"TXDELAY 5", "Syntax: tnc trace <value>\n", 0xFFFF, 0}, {"MODE", "Syntax: tnc trace <value>\n", 0xFFFF, 0},
        {"", "Syntax: tnc trace <value>\n", 0xFFFF, 0},
    };
    static std::string got[std::size(cases)];
    static uint16_t masks[std::size(cases)];
    static uint8_t modes[std::size(cases)];
    run([](char *) {
        screen_open();
        for (size_t i = 0; i < std::size(cases); i++) {
            char arg[40];
            snprintf(arg, sizeof arg, "%s", cases[i].arg);
            tnc_trace(arg);
            got[i] = screen_take();
            // The low byte comes first: for TRACE 15, montrace[1] is 0x80 and the mask 0x8000.
            masks[i] = (uint16_t)(montrace[0] | montrace[1] << 8);
            modes[i] = montrace[3];
        }
        finish();
    });
    for (size_t i = 0; i < std::size(cases); i++) {
        EXPECT_EQ(got[i], cases[i].out) << cases[i].arg;
        EXPECT_EQ(masks[i], cases[i].mask) << cases[i].arg;
        EXPECT_EQ(modes[i], cases[i].mode) << cases[i].arg;
    }
}

// A driver that offers queued frames to the monitor while it runs, and
// remembers what the monitor asked of it.
class MonDriver : public linkdrv {
public:
    bool present() const override { return true; }
    int kind() override { return 1; }
    const char *version() override { return "TEST 2.0"; }
    // Mode 0 stops, 1 starts, 2 asks whether the monitor runs and 4 discards the front frame. Mode
    // 1 answers 1, mode 2 the running state, other modes 0.
    int monitor(int mode) override
    {
        if (mode == 0)
            running = false;
        if (mode == 1) {
            running = true;
            starts++;
            // Copied at the start call, so the test sees the filter that was in force when the
            // driver was switched on.
            memcpy(filter, monblk, MONFILTER);
        }
        if (mode == 4 && !q.empty())
            q.pop_front();
        return mode == 2 ? running : mode == 1;
    }
    // The frame stays queued and the pointer is good until monitor(4) pops it; without that call
    // the same frame would be offered again.
    const flexconn *monframe() override
    {
        if (!running || q.empty())
            return nullptr;
        return &q.front();
    }
    std::deque<flexconn> q;
    bool running = false;
    int starts = 0;
    uint8_t filter[MONFILTER] = {};
};

MonDriver *mondrv;

TEST_F(Monitor, TheMonitorTaskShowsFramesOnlyWhileTheFilterIsSet)
{
    mondrv = new MonDriver;
    l2_usedriver(mondrv);
    init_tnc();
    static std::string shown, info;
    static bool ran_after_off;
    run([](char *) {
        screen_open();
        tnc_info();
        info = screen_take();
        int mon = newtask(TF_WINDOW, 0, l2sim, "Monitor");
        wdelay(1500);
        flexconn f = iframe();
        mondrv->q.push_back(f);      // the monitor is off: nothing taken
        wdelay(700);
        EXPECT_EQ(mondrv->starts, 0);
        char on[] = "TRACE 0";
        tnc_trace(on);
        wdelay(700);
        // An empty queue shows that the task fetched the frame and also released it with mode 4.
        EXPECT_TRUE(mondrv->q.empty());
        EXPECT_EQ(mondrv->filter[0], 1);
        EXPECT_EQ(mondrv->filter[3], 3);
        char off[] = "TRACE off";
        tnc_trace(off);
        wdelay(700);
        // Read before stopreq is set, so it shows the effect of TRACE off and not that of the task
        // ending.
        ran_after_off = mondrv->running;
        (void)mon;
        win_t *w = nullptr;
        for (int i = 0; i < MAXTASKS; i++)
            if (taskname(i) && !strcmp(taskname(i), "Monitor"))
                w = tasktab[i] ? tasktab[i]->win : nullptr;
        // Copied before the task is told to stop. Bytes 0 to ringpos are the whole output as long
        // as the ring has not wrapped.
        if (w && w->ring)
            shown.assign(w->ring, w->ringpos);
        stopreq = 1;
        wdelay(1000);
        finish();
    });
    EXPECT_EQ(info, "FlexNet VTEST 2.0 mini\n");
    // iframe() carries no data, so the header line is all there is.
    EXPECT_EQ(shown, "\nR0 DL1ABC/DB0AAA*/DB0BBB>DB0TST-1>I25,P,F0");
    EXPECT_FALSE(ran_after_off);
    EXPECT_EQ(mondrv->starts, 1);
}

TEST_F(Monitor, WithoutADriverTheDriverLineIsADash)
{
    l2_usedriver(nullptr);
    static std::string info;
    run([](char *) {
        screen_open();
        tnc_info();
        info = screen_take();
        finish();
    });
    EXPECT_EQ(info, "-\n");
}
} // namespace
