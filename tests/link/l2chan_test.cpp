// The link channels under the scheduler: connects out against a test
// listener (busy own calls, failures, a login at a partner's port), UI frames,
// address texts and lines on a fake link.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

#include "kernel/kernel_fixture.h"
#include "link/l2.h"
#include "link/l2fake.h"
#include "link/termio.h"
#include "link/tcp_peer.h"
#include "platform/timers.h"

namespace {

// A partner's TCP port in a thread of its own: each connection runs the
// script; the lines it read are kept in order.
struct Peer {
    int lfd = -1, port = 0;
    std::thread th;
    std::atomic<bool> quit{false};
    std::atomic<int> closeone{-1};   // the connection to close now
    std::mutex m;
    std::vector<std::string> got;    // what each connection sent
    std::function<void(int, std::string &)> script;

    explicit Peer(std::function<void(int, std::string &)> s) : script(std::move(s))
    {
        lfd = listen_socket(SOCK_STREAM, port);
        th = std::thread([this] { serve(); });
    }
    ~Peer()
    {
        quit = true;
        th.join();
        close(lfd);
    }
    void serve()
    {
        std::vector<int> fds;
        while (!quit) {
            pollfd p{lfd, POLLIN, 0};
            if (poll(&p, 1, 10) > 0) {
                int fd = accept(lfd, nullptr, nullptr);
                std::string in;
                script(fd, in);
                std::lock_guard<std::mutex> g(m);
                got.push_back(in);
                fds.push_back(fd);
            }
            int c = closeone.exchange(-1);
            if (c >= 0 && c < (int)fds.size()) {
                close(fds[c]);
                fds[c] = -1;
            }
        }
        for (int fd : fds)
            if (fd >= 0)
                close(fd);
    }
    std::vector<std::string> lines()
    {
        std::lock_guard<std::mutex> g(m);
        return got;
    }
    // The lines once n links were served (the partner may still be reading one).
    std::vector<std::string> lines(size_t n)
    {
        for (int i = 0; i < 500 && lines().size() < n; i++)
            usleep(10000);
        return lines();
    }
};

// The mailbox convention: prompt, then the call line.
void prompt_and_read(int fd, std::string &in)
{
    send_text(fd, "Callsign : ");
    read_until(fd, in, "\r\n");
}

class Connect : public KernelHome {
protected:
    void SetUp() override
    {
        KernelHome::SetUp();
        ticks_manual(false);   // the links run in real time
    }
    void TearDown() override
    {
        tnc_exit();
        timers_fake(0);
        KernelHome::TearDown();
    }
    static void config(const std::string &routes)
    {
        std::ofstream("linkdrv.qvl") << "listen 127.0.0.1:0\n" << routes;
    }
    static std::string route(const char *call, int port, const char *more = "")
    {
        return std::string("route ") + call + " 127.0.0.1:" + std::to_string(port) + more + "\n";
    }
};

// What the tasks saw, kept across the task bodies.
struct Seen {
    int result = -1, channel = -1, state = -1, bound = -1;
};
Seen seen[8];
std::atomic<int> finished;

void connect_task(char *param)
{
    int i = param[0] - '0';
    const char *own = param + 2;
    seen[i].result = makeconn(own, "db0xyz via db0dig");
    seen[i].channel = curtask->channel;
    finished++;
    while (!stopreq)
        wdelay(100);   // keeps its link
}

// Starts the task and waits until its connect is decided.
void connect_in_task(int i, const char *own)
{
    char param[24];
    snprintf(param, sizeof param, "%d %s", i, own);
    int before = finished;
    newtask(0, 0, connect_task, param);
    for (int n = 0; n < 200 && finished == before; n++)
        wdelay(55);
}

TEST_F(Connect, BusyOwnCallsStepTheirSsidAndFreedOnesAreReused)
{
    static Peer *peer;
    Peer p(prompt_and_read);
    peer = &p;
    config(route("DB0XYZ", p.port));
    finished = 0;
    run([](char *) {
        EXPECT_EQ(init_tnc(), 71);
        Seen &s = seen[0];
        s.result = makeconn("DL1ABC", "DB0XYZ via DB0DIG");
        s.channel = curtask->channel;
        s.state = l2tab[s.channel].state;
        l2_settask();
        s.bound = l2tab[s.channel].state;
        seen[1].result = makeconn("DL1ABC", "DB0XYZ");   // this task holds a link
        connect_in_task(2, "DL1ABC");
        connect_in_task(3, "DB0TST-15");
        connect_in_task(4, "DB0TST-15");
        peer->closeone = 0;   // the first link ends: its call is free again
        for (int n = 0; n < 100 && l2_isup(); n++)
            wdelay(55);
        connect_in_task(5, "DL1ABC");
        stopreq = 1;
        finish();
    });
    EXPECT_EQ(seen[0].result, 1);
    EXPECT_GE(seen[0].channel, 2);
    EXPECT_EQ(seen[0].state, CH_OUT);
    EXPECT_EQ(seen[0].bound, CH_BOUND);
    EXPECT_EQ(seen[1].result, 0);
    for (int i : {2, 3, 4, 5}) {
        EXPECT_EQ(seen[i].result, 1) << i;
        EXPECT_NE(seen[i].channel, seen[0].channel) << i;
    }
    EXPECT_EQ(p.lines(5), (std::vector<std::string>{"DL1ABC DB0XYZ DB0DIG\r\n", "DL1ABC-1 DB0XYZ DB0DIG\r\n",
                                                   "DB0TST-15 DB0XYZ DB0DIG\r\n", "DB0TST DB0XYZ DB0DIG\r\n",
                                                   "DL1ABC DB0XYZ DB0DIG\r\n"}));
    std::string log = read_file("trace/syslog_r.qvl");
    EXPECT_NE(log.find("#R incssid: DL1ABC>DB0XYZ VIA DB0DIG\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("#R incssid: DB0TST-15>DB0XYZ VIA DB0DIG\r\n"), std::string::npos);
    EXPECT_NE(log.find("#S makeconn: port busy"), std::string::npos);
    EXPECT_NE(log.find("#R makeconn: ok DB0XYZ VIA DB0DIG"), std::string::npos);
}

TEST_F(Connect, FailedConnectsGiveZero)
{
    Peer silent([](int, std::string &) {});   // accepts, never prompts
    int closedport;
    close(listen_socket(SOCK_STREAM, closedport));
    config(route("DB0NUL", closedport) + route("DB0MUT", silent.port));
    timers_fake(20);   // the wait for the prompt shortened
    static int r[3];
    static uint64_t took;
    run([](char *) {
        init_tnc();
        r[0] = makeconn("DL1ABC", "DB0QQQ");
        r[1] = makeconn("DL1ABC", "db0nul");
        uint64_t t0 = mono_ms();
        r[2] = makeconn("DL1ABC", "DB0MUT");
        took = mono_ms() - t0;
        finish();
    });
    EXPECT_EQ(r[0], 0);
    EXPECT_EQ(r[1], 0);
    EXPECT_EQ(r[2], 0);
    EXPECT_GE(took, 1900u) << "the prompt is awaited 10 s, here 2 s";
    EXPECT_LT(took, 9000u) << "the setting shortens the wait";
    std::string log = read_file("trace/syslog_r.qvl");
    for (const char *d : {"DB0QQQ", "DB0NUL", "DB0MUT"})
        EXPECT_NE(log.find(std::string("#R makeconn: fail ") + d), std::string::npos) << d << "\n" << log;
}

void connect_mute(char *) { makeconn("DL1ABC", "DB0MUT"); }

TEST_F(Connect, ATaskKilledWhileConnectingGivesItsChannelUp)
{
    Peer silent([](int, std::string &) {});   // accepts, never prompts
    config(route("DB0MUT", silent.port));
    static int state_before, state_after;
    run([](char *) {
        init_tnc();
        int id = newtask(0, 0, connect_mute, "");
        int ch = 0;
        for (int n = 0; n < 100 && !ch; n++) {
            wdelay(55);
            for (int c = 2; c <= L2LAST; c++)
                if (l2tab[c].state == CH_CONNECTING)
                    ch = c;
        }
        state_before = ch ? l2tab[ch].state : -1;
        killtask(id, 0);
        state_after = l2tab[ch].state;
        finish();
    });
    EXPECT_EQ(state_before, CH_CONNECTING);
    EXPECT_EQ(state_after, CH_FREE);
}

TEST_F(Connect, LoginAtAPartnersPort)
{
    static std::atomic<bool> second_prompt{false};
    Peer p([](int fd, std::string &in) {
        send_text(fd, "\xff\xfc\x01Welcome to DB0XYZ\r\nCalls");
        send_text(fd, "ign : ");
        if (!read_until(fd, in, "\r\n"))
            return;
        send_text(fd, second_prompt ? "Callsign : " : "banner\rPassword : ");
        read_until(fd, in, "secret\r\n");
        send_text(fd, "\xff\xfb\x01[XYZ-1.0-H$]\r");
    });
    config(route("DB0XYZ", p.port, " login secret"));
    static int r1, r2;
    static std::string line;
    run([](char *) {
        init_tnc();
        r1 = makeconn("DL1ABC", "DB0XYZ");
        l2_settask();
        char buf[80];
        get_line(buf, 79, 1);
        line = buf;
        l2_disc(1);
        EXPECT_EQ(curtask->channel, 0) << "a disconnected channel is no longer the task's";
        second_prompt = true;
        r2 = makeconn("DL1ABC", "DB0XYZ");
        finish();
    });
    EXPECT_EQ(r1, 1);
    EXPECT_EQ(line, "[XYZ-1.0-H$]") << "the partner's bytes, without telnet";
    EXPECT_EQ(r2, 0) << "a call prompt where the password was due";
    std::vector<std::string> got = p.lines(2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], "DL1ABC\r\nsecret\r\n");
    for (const char *log : {"trace/syslog.qvl", "trace/syslog_r.qvl"})
        EXPECT_EQ(read_file(log).find("secret"), std::string::npos) << log;
}

TEST_F(Connect, UiFramesGoToTheMonitorAndAsDatagrams)
{
    int uport;
    int ufd = listen_socket(SOCK_DGRAM, uport);
    std::ofstream("linkdrv.qvl") << "listen 127.0.0.1:0\nui 127.0.0.1:" << uport << "\n";
    static std::string monitored;
    run([](char *) {
        init_tnc();
        linkdrv *d = l2_driver();
        d->monblock()[0] = 1;
        d->monblock()[3] = 3;
        d->monitor(1);
        l2_sendui("DB0TST-1 MAIL DB0DIG", "hi\r");
        l2_sendui("../X MAIL", "never");
        if (const flexconn *f = d->monframe()) {
            char src[16], dst[16];
            flex_addrtext(f->call2, src);
            flex_addrtext(f->call1, dst);
            monitored = std::string(f->sent ? "T " : "R ") + src + ">" + dst + " " + std::to_string(f->type) + " " +
                        std::to_string(f->pid) + " " + std::string((const char *)f->data, f->len);
            d->monitor(4);
        }
        EXPECT_EQ(d->monframe(), nullptr) << "the bad address sent nothing";
        finish();
    });
    EXPECT_EQ(monitored, "T DB0TST-1>MAIL 10 240 hi\r");
    char buf[300];
    pollfd pf{ufd, POLLIN, 0};
    ASSERT_EQ(poll(&pf, 1, 2000), 1);
    ssize_t n = recv(ufd, buf, sizeof buf, 0);
    ASSERT_EQ(n, 7 * 3 + 2 + 3);
    std::string dg(buf, (size_t)n);
    auto call = [&](int i) {
        std::string c;
        for (int k = 0; k < 6; k++)
            if (((uint8_t)dg[i * 7 + k] >> 1) != ' ')
                c += (char)((uint8_t)dg[i * 7 + k] >> 1);
        int ssid = ((uint8_t)dg[i * 7 + 6] >> 1) & 15;
        return ssid ? c + "-" + std::to_string(ssid) : c;
    };
    EXPECT_EQ(call(1) + ">" + call(0) + " via " + call(2), "DB0TST-1>MAIL via DB0DIG");
    EXPECT_EQ(dg[20] & 1, 1) << "the last address is marked";
    EXPECT_EQ(dg.substr(21), "\x03\xf0hi\r");
    close(ufd);
    EXPECT_NE(read_file("trace/syslog.qvl").find("#S l2_sendui: bad address ../X MAIL"), std::string::npos);
}

TEST(L2Text, AddressFields)
{
    struct Case {
        uint8_t addr[7];
        const char *text;
    };
    static const Case cases[] = {
        {{'D', 'B', '0', 'A', 'B', ' ', 12}, "DB0AB-12"},
        {{'D', 'L', '1', 'A', 'B', 'C', 0}, "DL1ABC"},
        {{'A', 0x01, ',', 'B', ' ', ' ', 0x65}, "A^AB-5"},
    };
    for (const Case &c : cases) {
        char out[16];
        flex_addrtext(c.addr, out);
        EXPECT_STREQ(out, c.text);
    }
}

class FakeLink : public KernelHome {
protected:
    void SetUp() override
    {
        KernelHome::SetUp();
        l2fake_reset();
    }
    // One case of a table: a fresh kernel and a fresh link on fake channel 4
    // with `in` waiting on it (from a telnet-style caller when asked); `body`
    // runs as the first task.
    static void on_fresh_link(const std::string &in, bool telnet, taskfn_t body)
    {
        fresh_kernel();
        l2fake_open(4);
        if (telnet)
            l2fake_telnet(4);
        l2fake_input(4, in);
        run(body);
    }
};

TEST_F(FakeLink, LinesEndAtCrOrSemicolon)
{
    static std::string a, b, c;
    static size_t pushes_before_read;
    l2fake_input(4, "one;two\rthree\r");
    run([](char *) {
        curtask->channel = 4;
        curtask->inkind = curtask->outkind = IO_LINK;
        l2_putc('>');
        char buf[100];
        l2_getline(buf, -80, 1);
        pushes_before_read = l2fake_pushes(4).size();
        a = buf;
        l2_getline(buf, -80, 1);
        b = buf;
        l2_getline(buf, 80, 0);
        c = buf;
        finish();
    });
    EXPECT_EQ(a, "one");
    EXPECT_EQ(b, "two");
    EXPECT_EQ(c, "three\n");
    EXPECT_EQ(pushes_before_read, 0u) << "input was waiting: no push";
    EXPECT_EQ(l2fake_output(4), ">");
}
} // namespace

namespace {
std::string shown(const std::string &bytes)
{
    std::string s;
    for (unsigned char c : bytes)
        s += c == '\r' ? std::string("<CR>") : c == '\n' ? std::string("<LF>") : c == 0 ? std::string("<NUL>")
                                                                                         : std::string(1, (char)c);
    return s.size() > 60 ? s.substr(0, 60) + "..." : s;
}

// The current task talks over fake channel 4.
void on_channel4()
{
    curtask->channel = 4;
    curtask->inkind = curtask->outkind = IO_LINK;
}

// Each client's line end ends exactly one line, and bad input gives the lines
// a person would count: afterwards nothing is left waiting.
TEST_F(FakeLink, EveryLineEndEndsOneLineAndLeavesNothingWaiting)
{
    using S = std::string;
    struct Case {
        S in;
        std::vector<S> lines;
    };
    std::vector<S> long_lines(125, S(80, 'x'));
    const std::vector<Case> cases = {
        {"a\rb\r", {"a", "b"}},
        {"a\nb\n", {"a", "b"}},
        {"a\r\nb\r\n", {"a", "b"}},
        {S("a\r\0b\r\0", 6), {"a", "b"}},
        {"\n", {""}},                       // a lone LF
        {"\r\r", {"", ""}},                 // CR CR: an empty line too
        {S("a\r\0\0", 4), {"a"}},           // CR NUL NUL
        {"a\n\rb\n\r", {"a", "b"}},         // LF CR
        {S("a\0b\r", 4), {"ab"}},           // a NUL inside a line is no text
        {S(10000, 'x'), long_lines},        // no line end: lines of the longest length
    };
    static const Case *cur;
    static std::vector<S> got;
    static int waiting;
    for (const Case &c : cases) {
        cur = &c;
        got.clear();
        on_fresh_link(c.in, false, [](char *) {
            on_channel4();
            char buf[100];
            for (size_t i = 0; i < cur->lines.size(); i++) {
                l2_getline(buf, 80, 1);
                got.push_back(buf);
            }
            waiting = l2_kbhit();
            finish();
        });
        EXPECT_EQ(got, c.lines) << shown(c.in);
        EXPECT_EQ(waiting, 0) << shown(c.in);
    }
}

// A binary read takes the bytes as they came; only the LF that completes the
// line end of the line read just before goes, on a link that ends its lines
// with two bytes.
TEST_F(FakeLink, BinaryReadsKeepEveryByte)
{
    using S = std::string;
    struct Case {
        bool telnet;   // the caller's call line ended telnet-style
        S in;
        int lines;
        S bytes;
    };
    const Case cases[] = {
        {false, S("#BIN#\r\n\0\r\n\xff", 11), 1, S("\n\0\r\n\xff", 5)},
        {false, S("a\r\n#BIN#\r\n\x01\r\n\0", 14), 2, S("\x01\r\n\0", 4)},
        {true, S("#BIN#\r\n\x01\r", 9), 1, S("\x01\r", 2)},
        {true, S("#BIN#\n\r\x01", 8), 1, S("\r\x01", 2)},
    };
    static const Case *cur;
    static S got;
    for (const Case &c : cases) {
        cur = &c;
        got.clear();
        on_fresh_link(c.in, c.telnet, [](char *) {
            on_channel4();
            char buf[100];
            for (int i = 0; i < cur->lines; i++)
                get_line(buf, 80, 1);
            for (size_t i = 0; i < cur->bytes.size(); i++)
                got += (char)get_byte();
            finish();
        });
        EXPECT_EQ(shown(got), shown(c.bytes)) << shown(c.in);
    }
}

// Whatever was waiting when a read began, the output goes out before the read
// waits for more: after a CR LF, an LF, a CR NUL, and amid a line typed ahead.
TEST_F(FakeLink, OutputIsPushedBeforeAReadWaits)
{
    struct Case {
        std::string in;
        size_t pushed;   // output bytes out before the wait
    };
    const Case cases[] = {
        {"TIME\r\n", 2},
        {"TIME\n", 2},
        {std::string("TIME\r\0", 6), 2},
        {"DI", 1},   // the read waits for the rest of its line
    };
    static size_t pushed_at_wait;
    for (const Case &c : cases) {
        pushed_at_wait = 0;
        on_fresh_link(c.in, false, [](char *) {
            newtask(0, 0,
                    [](char *) {
                        on_channel4();
                        char buf[100];
                        l2_putc('>');
                        l2_getline(buf, 80, 1);
                        l2_putc('!');   // the answer
                        l2_getline(buf, 80, 1);
                    },
                    "Reader");
            wdelay(600);
            const auto &p = l2fake_pushes(4);
            pushed_at_wait = p.empty() ? 0 : p.back();
            l2fake_input(4, "\r\r");
            wdelay(200);
            finish();
        });
        EXPECT_EQ(pushed_at_wait, c.pushed) << shown(c.in) << ": " << l2fake_output(4);
    }
}

// A wait for input ends when input comes, not when its time is up.
TEST_F(FakeLink, AWaitForInputEndsWhenInputComes)
{
    static uint32_t idle, woken;
    run([](char *) {
        newtask(0, 0,
                [](char *) {
                    on_channel4();
                    uint32_t t0 = ticks();
                    input_wait(1000);
                    idle = ticks() - t0;
                    t0 = ticks();
                    input_wait(5000);
                    woken = ticks() - t0;
                },
                "Reader");
        wdelay(1500);
        l2fake_input(4, "x");
        wdelay(500);
        finish();
    });
    EXPECT_GE(idle, 1000u / TICK_MS) << "nothing came: the whole time";
    EXPECT_LT(woken, 1000u / TICK_MS) << "the input ended the wait";
}
} // namespace

namespace {
bool user_ended;
void note_end() { user_ended = true; }

TEST_F(FakeLink, StopTellsEveryoneEndsTheLinkTasksAndTheScheduler)
{
    user_ended = false;
    run([](char *) {
        newtask(0, 0, logind, "logind");
        l2fake_open(6);   // after the daemon cleared the channel table
        newtask(TF_SESSION, 6,
                [](char *) {
                    atkill(note_end);
                    for (;;)
                        wdelay(100);
                },
                "User");
        wdelay(300);
        stop_request("test");
        for (;;)
            wdelay(100);   // the login daemon ends the scheduler
    });
    EXPECT_TRUE(user_ended);
    std::string log = read_file("trace/syslog.qvl");
    EXPECT_NE(log.find("#L logind: stop V1.06 DOS (test)\r\n"), std::string::npos) << log;
}
} // namespace

namespace {
// A caller the box cannot serve hears why in one line and the link ends: when
// his call is no call sign, when no task can be made for his session, and
// when no channel is free.
TEST_F(FakeLink, CallersTheBoxCannotServeAreToldAndTheLinkEnds)
{
    static std::string nocall, notask, nochannel;
    static int discs;
    static uint8_t chanstate;
    run([](char *) {
        strcpy(cfg.mycall[0], "DB0TST");
        newtask(0, 0, logind, "logind");
        wdelay(200);   // the daemon has cleared the channel table
        while (newtask(0, 0,
                       [](char *) {
                           for (;;)
                               wdelay(1000);
                       },
                       "Filler") >= 0) {
        }
        l2fake_call(8, "HELLO");
        wdelay(500);
        nocall = l2fake_output(8);
        l2fake_call(9, "DL1ABC");
        wdelay(500);
        notask = l2fake_output(9);
        discs = l2fake_discs(9);
        chanstate = l2tab[1].state;
        for (int ch = 1; ch <= L2LAST; ch++) {
            l2fake_open(ch);
            l2tab[ch].handle = (uint16_t)ch;   // every channel holds a live link
            l2tab[ch].state = CH_BOUND;
        }
        l2fake_call(72);
        wdelay(500);
        nochannel = l2fake_output(72);
        stop_request("test");
        for (;;)
            wdelay(100);   // the login daemon ends the scheduler
    });
    EXPECT_EQ(nocall, "invalid call\r\n");
    EXPECT_EQ(notask, "*** Mailbox busy, please try again later.\r");
    EXPECT_GT(discs, 0) << "and the link ends";
    EXPECT_EQ(chanstate, CH_FREE) << "the channel is free again";
    EXPECT_EQ(nochannel, "*** Mailbox full, please try again later.\r\n");
}
} // namespace

namespace {
bool line_read, acted, reader_ended;
void note_reader_end() { reader_ended = true; }

// A link that goes down while its task is still acting on the last line it
// read: the task finishes that line and is ended when it asks for more.
TEST_F(FakeLink, ALineReadBeforeTheLinkWentDownIsActedOn)
{
    line_read = acted = reader_ended = false;
    run([](char *) {
        newtask(0, 0, logind, "logind");
        l2fake_open(6);
        l2fake_input(6, "QUIT\r");
        int id = newtask(TF_SESSION, 6,
                         [](char *) {
                             atkill(note_reader_end);
                             char line[80];
                             l2_getline(line, 70, 1);
                             line_read = !strcmp(line, "QUIT");
                             wdelay(1500);   // a command that takes a while
                             acted = true;
                             for (;;) {
                                 l2_kbhit();
                                 wdelay(100);
                             }
                         },
                         "User");
        while (!line_read)
            wdelay(50);
        l2fake_drop(6);
        for (int i = 0; i < 100 && tasktab[id]; i++)
            wdelay(100);
        finish();
    });
    EXPECT_TRUE(line_read);
    EXPECT_TRUE(acted) << "ended before it acted on its line";
    EXPECT_TRUE(reader_ended) << "not ended once it asked for more";
}
} // namespace
