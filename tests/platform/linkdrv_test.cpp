// The TCP link driver on its own: address texts, the call line, requests
// from destination texts, the UI frame, linkdrv.qvl, and links over loopback
// with telnet handling, credit, the peer's close and the frame monitor.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "platform/clock.h"
#include "platform/linkdrv.h"
#include "testutil.h"

namespace {
// Drives the link driver from both ends in one thread: the test is the TCP caller on a loopback
// socket and also the box that uses the linkdrv calls. A link runs from dial and a call line to a
// handle from incoming, then LC_ACCEPT, data through rxframe and txbyte, and a close from either
// side. Incoming work needs d->poll(), which until repeats between looks at its condition. The
// address and frame tests need no socket. Log lines gather in this string, which Drv::open
// empties.
std::string logged;
void keeplog(int level, const char *text) { logged += std::to_string(level) + " " + text + "\n"; }

// Parses and prints again, so a case shows the normal form; "-" stands for a refused text.
std::string text_of(const char *t)
{
    ax25addr a;
    return ax25_fromtext(t, a) ? ax25_text(a) : "-";
}

TEST(Ax25, AddressTexts)
{
    struct Case {
        const char *in, *out;
    };
    // The number after the dash runs from 0 to 15 and a 0 is not printed. "-001" is refused
    // although its value would be in range.
    static const Case cases[] = {
        {"dl1abc", "DL1ABC"}, {"DL1ABC-0", "DL1ABC"}, {"DB0TST-15", "DB0TST-15"}, {"A", "A"},
        {"DL1ABC-16", "-"},  {"DL1ABCD", "-"},        {"../X", "-"},            {"", "-"},
        {"DL1ABC-", "-"},    {"-1", "-"},             {"DL1ABC-1X", "-"},       {"DL1ABC-001", "-"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(text_of(c.in), c.out) << c.in;
}

TEST(Ax25, CallLine)
{
    struct Case {
        const char *line;
        int result;
        const char *caller, *own, *digis;
    };
    // Result 0 is a caller alone, 1 a caller with an own call, -1 a refused line. Eight digis fit
    // and a ninth refuses the whole line. A comma does not separate here, though it does in
    // destination texts.
    static const Case cases[] = {
        {"DL1ABC", 0, "DL1ABC", "", ""},
        {"  dl1abc   db0tst-2  ", 1, "DL1ABC", "DB0TST-2", ""},
        {"DL1ABC DB0TST-2 DB0AAA DB0BBB", 1, "DL1ABC", "DB0TST-2", "DB0AAA DB0BBB "},
        {"DL1ABC DB0TST D1 D2 D3 D4 D5 D6 D7 D8", 1, "DL1ABC", "DB0TST", "D1 D2 D3 D4 D5 D6 D7 D8 "},
        {"DL1ABC DB0TST D1 D2 D3 D4 D5 D6 D7 D8 D9", -1, "", "", ""},
        {"", -1, "", "", ""},
        {"DL1ABC DB0TST-99", -1, "", "", ""},
        {"DL1ABC,DB0TST", -1, "", "", ""},
    };
    for (const Case &c : cases) {
        flexconn f{};
        ASSERT_EQ(parse_callline(c.line, f), c.result) << c.line;
        if (c.result < 0)
            continue;
        EXPECT_EQ(ax25_text(f.call1), c.caller);
        // With result 0 the line named no own call, so call2 is not looked at.
        EXPECT_EQ(c.result ? ax25_text(f.call2) : "", c.own);
        std::string d;
        for (int i = 0; i < f.ndigi; i++)
            d += ax25_text(f.digi[i]) + " ";
        EXPECT_EQ(d, c.digis) << c.line;
    }
}

TEST(Ax25, RequestsFromDestinationTexts)
{
    struct Case {
        const char *from, *to;
        int result;
        const char *path;   // own > destination digis
    };
    // Blanks and commas both separate, and V or VIA before the digis may be left out. Nine digis
    // refuse the request.
    static const Case cases[] = {
        {"DL1ABC", "DB0XYZ", 0, "DL1ABC>DB0XYZ"},
        {"dl1abc-3", "db0xyz via db0dig", 0, "DL1ABC-3>DB0XYZ DB0DIG"},
        {"DL1ABC", "DB0XYZ V DB0A,DB0B", 0, "DL1ABC>DB0XYZ DB0A DB0B"},
        {"DL1ABC", "DB0XYZ,VIA,DB0A", 0, "DL1ABC>DB0XYZ DB0A"},
        {"DL1ABC", "", -1, ">"},
        {"DL1ABC", "../X", -1, ">"},
        {"BAD-CALL", "DB0XYZ", -1, ">"},
        {"DL1ABC", "X D1 D2 D3 D4 D5 D6 D7 D8 D9", -1, ">"},
    };
    // makereq works on a driver that was never opened, so no configuration or port is needed.
    linkdrv none;
    for (const Case &c : cases) {
        flexconn req{};
        EXPECT_EQ(none.makereq(req, c.from, c.to), c.result) << c.to;
        // call1 is the far station and call2 our own, as in a parsed call line. For a refused
        // request the expected ">" also demands that call1 prints empty and ndigi is 0.
        std::string p = (c.result ? "" : ax25_text(req.call2)) + ">" + ax25_text(req.call1);
        for (int i = 0; i < req.ndigi; i++)
            p += " " + ax25_text(req.digi[i]);
        EXPECT_EQ(p, c.path) << c.to;
    }
}

TEST(Ax25, UiFrameIsTheFrameWithoutFlagsAndFcs)
{
    linkdrv none;
    flexconn req{};
    ASSERT_EQ(none.makereq(req, "DB0TST-1", "MAIL DB0DIG"), 0);
    req.pid = 0xF0;
    req.command = 1;
    req.data = (const uint8_t *)"hi\r";
    req.len = 3;
    std::string f = ax25_uiframe(req);
    // AX.25 sends address characters shifted left by one bit, as the low bit marks the end of the
    // address field: 'M' 0x4D becomes 0x9A. Short calls are padded with blanks to six by the
    // caller.
    auto shifted = [](const char *call6) {
        std::string s;
        for (const char *p = call6; *p; p++)
            s += (char)(*p << 1);
        return s;
    };
    // Destination first, then source, then digi. 0xE0 is the command bit 0x80 over 0x60 with SSID
    // 0; 0x62 is 0x60 plus SSID 1 shifted left; 0x61 has the low bit set because no address
    // follows. 0x03 is the UI control byte and 0xF0 the pid given above.
    std::string want = shifted("MAIL  ") + (char)0xE0 + shifted("DB0TST") + (char)0x62 + shifted("DB0DIG") +
                       (char)0x61 + "\x03\xf0hi\r";
    EXPECT_EQ(f, want);
}

// ---- the driver over loopback

class Drv : public TempHome {
protected:
    // Owned by the fixture. open overwrites it without deleting, so a test that opens twice must
    // delete or keep the first driver itself.
    linkdrv *d = nullptr;
    void TearDown() override
    {
        // The driver goes before the base class takes down its part.
        delete d;
        TempHome::TearDown();
    }
    // Also names the own calls; a test that needs them unnamed has to call linkdrv_open itself.
    void open(const std::string &config)
    {
        // The temporary stream closes at the end of the statement, so the file is complete before
        // the driver reads it.
        std::ofstream("linkdrv.qvl") << config;
        logged.clear();
        d = linkdrv_open("linkdrv.qvl", keeplog);
        static const char *const calls[] = {"DB0TST-1", "DB0TST-2"};
        d->owncalls(calls, 2, "no calls");
    }
    // Polls the driver until cond holds or 5 s passed.
    template <class F> bool until(F cond)
    {
        for (int i = 0; i < 500; i++) {
            d->poll();
            // A condition that came true is not asked again. That matters because many conditions
            // here take something, such as a call that incoming offers once.
            if (cond())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return cond();
    }
};

// The caller closes the descriptor. The check is an EXPECT because ASSERT cannot be used in a
// function that returns a value.
int dial(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(connect(fd, (sockaddr *)&a, sizeof a), 0);
    return fd;
}

// Collects until nothing comes for ms milliseconds or the stream ends. The result does not tell
// silence from a close, so tests that care call recv afterwards and look for 0.
std::string readsome(int fd, int ms = 200)
{
    std::string s;
    pollfd p{fd, POLLIN, 0};
    while (poll(&p, 1, ms) > 0) {
        char buf[512];
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        s.append(buf, (size_t)n);
    }
    return s;
}

// MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that would end
// the test program.
void sendall(int fd, const std::string &s) { ASSERT_EQ(send(fd, s.data(), s.size(), MSG_NOSIGNAL), (ssize_t)s.size()); }

std::string drain(linkdrv *d, uint16_t h)
{
    std::string s;
    while (const flexrx *f = d->rxframe(h)) {
        EXPECT_LE(f->len, FRAMEMAX);
        s.append((const char *)f->data, f->len);
        // rxframe leaves the frame in place and this command releases it, so the bytes are copied
        // first. Without it the loop would see the same frame again.
        d->command(LC_CONSUMED, h);
    }
    return s;
}

TEST_F(Drv, MissingConfigurationIsWrittenPrivateAndBadLinesAreSkipped)
{
    // Port 6300 may be in use here: either way the file is written.
    delete linkdrv_open("linkdrv.qvl", keeplog);
    struct stat st;
    ASSERT_EQ(stat("linkdrv.qvl", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The newlines around the text demand a whole line of its own, not part of a comment.
    EXPECT_NE(read_file("linkdrv.qvl").find("\nlisten 127.0.0.1:6300\n"), std::string::npos);

    // Port 0 lets the system choose a free port, which listenport then tells. The first line is
    // good and the five after it are bad: a port that is no number, an unknown word, a ui line
    // without a usable address, a login with nothing after it, and raw bytes.
    open("listen 127.0.0.1:0\nroute DB0XYZ 127.0.0.1:x login secret\nbogus line\nui nowhere\n"
         "route DB0XYZ 127.0.0.1:1 login\nb\x01\x1b[2J\xff\x80zz line\n");
    EXPECT_TRUE(d->present());
    EXPECT_GT(d->listenport(), 0);
    EXPECT_EQ(count_of(logged, "bad "), 5) << logged;
    // The bytes 0x01, 0x1B, 0xFF and 0x80 each become a dot, so a configuration line cannot send
    // escapes to whoever reads the log.
    EXPECT_NE(logged.find("line 6: bad b..[2J..zz line skipped"), std::string::npos) << logged;
    EXPECT_EQ(logged.find("secret"), std::string::npos) << "no password reaches a log";
}

TEST_F(Drv, ListenOffOrAnUnbindableAddressGivesNoDriver)
{
    open("listen off\n");
    EXPECT_FALSE(d->present());
    delete d;
    open("listen 127.0.0.1:0\n");
    int taken = d->listenport();
    // The first driver must stay alive to hold the port while the second tries it. TearDown
    // deletes only the second.
    linkdrv *first = d;
    open("listen 127.0.0.1:" + std::to_string(taken) + "\n");
    EXPECT_FALSE(d->present());
    EXPECT_NE(logged.find("listen 127.0.0.1:"), std::string::npos) << logged;
    delete first;
}

TEST_F(Drv, IncomingLinkWithTelnetCreditCloseAndMonitor)
{
    open("listen 127.0.0.1:0\n");
    uint8_t *mb = d->monblock();
    mb[0] = 1;   // port 0
    mb[3] = 3;
    // The monitor is on before the call comes in; otherwise the SABM at the head of the list below
    // would be missing.
    ASSERT_EQ(d->monitor(1), 1);
    int fd = dial(d->listenport());
    ASSERT_TRUE(until([&] { return readsome(fd, 10) == "Callsign : "; }));
    // 0xFF 0xFD 0x01 is the telnet request DO ECHO. The literal is split so that the d of the call
    // is not read as a hex digit.
    sendall(fd, "\xff\xfd\x01" "dl1abc db0tst-2 db0dig\r");
    uint16_t h = 0;
    ASSERT_TRUE(until([&] { return (h = d->incoming("DB0TST-2")) != 0; }));
    EXPECT_EQ(d->incoming("DB0TST-2"), 0) << "offered once";
    // The state is in the low three bits, so the rest is masked off.
    EXPECT_EQ(d->state(h) & 7, LS_SETUP);
    sendall(fd, "\nfirst\r");   // the LF after the call line's CR is dropped
    d->command(LC_ACCEPT, h);
    EXPECT_EQ(d->state(h) & 7, LS_UP);
    // The refusal WONT ECHO comes first, then the CR LF that the accept sends.
    EXPECT_EQ(readsome(fd), "\xff\xfc\x01\r\n");
    const flexconn *fc = d->conninfo(h);
    ASSERT_NE(fc, nullptr);
    EXPECT_EQ(ax25_text(fc->call1) + ">" + ax25_text(fc->call2) + " " + ax25_text(fc->digi[0]),
              "DL1ABC>DB0TST-2 DB0DIG");

    std::string got;
    // got grows over several polls because the bytes need not arrive in one frame.
    ASSERT_TRUE(until([&] { return (got += drain(d, h)) == "first\r"; })) << got;
    // Out: 0xFF doubled, 256 bytes leave without a push, the rest on the push.
    ASSERT_TRUE(d->txcredit(h, 256));
    std::string big(300, 'x');
    big[0] = (char)0xFF;
    for (char c : big)
        d->txbyte(h, (uint8_t)c);
    // 256 bytes of data take 257 on the wire since the first is a doubled 0xFF. The other 44 of
    // the 300 wait for the push.
    EXPECT_EQ(readsome(fd).size(), 257u);
    d->command(LC_PUSH, h);
    EXPECT_EQ(readsome(fd), std::string(44, 'x'));
    // Eight frames of one byte follow the two of 256 and 44, which takes the count of sent frames
    // to ten and past the wrap at 8.
    for (int i = 0; i < 8; i++) {
        d->txbyte(h, 'z');
        d->command(LC_PUSH, h);
    }
    EXPECT_EQ(readsome(fd), std::string(8, 'z'));

    // The peer's last bytes come before the news of its close.
    sendall(fd, "a\xff\xff" "b\rQUIT\r");
    close(fd);
    // The news is taken when asked: once seen it counts until the bytes are there.
    bool news = false;
    ASSERT_TRUE(until([&] { return (news |= d->news(h)) && d->rxframe(h); })) << "state " << (d->state(h) & 7);
    EXPECT_EQ(d->state(h) & 7, LS_UP) << "down only once read";
    EXPECT_EQ(drain(d, h), "a\xff" "b\rQUIT\r");
    EXPECT_TRUE(until([&] { return (d->state(h) & 7) == LS_DOWN; }));

    // The monitor saw it all, in order.
    std::vector<std::string> frames;
    while (const flexconn *f = d->monframe()) {
        // Indexed by the frame type, so the order must follow the FT_ values.
        static const char *const types[] = {"", "I", "RR", "RNR", "REJ", "SABM", "DISC", "DM", "UA", "FRMR", "UI"};
        // In a monitored frame call2 is the sender, whichever side that is; in conninfo it is our
        // own call.
        std::string s = std::string(f->sent ? "T " : "R ") + ax25_text(f->call2) + ">" + ax25_text(f->call1) + " " +
                        types[f->type];
        if (f->type == FT_I)
            s += std::to_string(f->nr) + std::to_string(f->ns) + " " + std::to_string(f->len);
        frames.push_back(s);
        // Moves the monitor on to the next frame, so the text is built before it.
        d->monitor(4);
    }
    ASSERT_GE(frames.size(), 8u);
    EXPECT_EQ(frames[0], "R DL1ABC>DB0TST-2 SABM");
    EXPECT_EQ(frames[1], "T DB0TST-2>DL1ABC UA");
    EXPECT_EQ(frames[2], "R DL1ABC>DB0TST-2 I00 6");
    // The digits are N(R) and N(S): one frame has been received, and this is the first one sent.
    EXPECT_EQ(frames[3], "T DB0TST-2>DL1ABC I10 256");
    EXPECT_EQ(frames[4], "T DB0TST-2>DL1ABC I11 44");
    // The peer simply closed its socket; the monitor shows that as a DISC answered by a UA.
    EXPECT_EQ(frames[frames.size() - 2], "R DL1ABC>DB0TST-2 DISC");
    EXPECT_EQ(frames.back(), "T DB0TST-2>DL1ABC UA");
    // N(S) of our frames counts modulo 8.
    int sent = 0;
    for (auto &f : frames)
        if (f.rfind("T DB0TST-2>DL1ABC I", 0) == 0) {
            // The matched text is 19 characters long, so f[19] is N(R) and f[20] is N(S).
            EXPECT_EQ(f[20] - '0', sent % 8) << f;
            sent++;
        }
    EXPECT_EQ(sent, 10);
}

TEST_F(Drv, CreditStopsWhileBytesWaitForTheSocket)
{
    open("listen 127.0.0.1:0\n");
    int fd = dial(d->listenport());
    sendall(fd, "DL1ABC\r");
    uint16_t h = 0;
    ASSERT_TRUE(until([&] { return (h = d->incoming("DB0TST-1")) != 0; }));
    d->command(LC_ACCEPT, h);
    // The peer reads nothing: once the socket is full, at most 4096 bytes wait.
    int granted = 0;
    // The bound ends the loop even if credit never stops: 200000 rounds of 256 bytes are about 51
    // MB, far more than should fit in the socket.
    for (; granted < 200000 && d->txcredit(h, 256); granted++)
        for (int k = 0; k < 256; k++)
            d->txbyte(h, 'y');
    EXPECT_LT(granted, 200000) << "credit never stopped";
    EXPECT_FALSE(d->txcredit(h, 256));
    // Reading frees the socket: credit comes back.
    EXPECT_TRUE(until([&] {
        // The test empties the socket here, and the poll in until lets the driver send what
        // waited.
        readsome(fd, 1);
        return d->txcredit(h, 256) != 0;
    }));
    close(fd);
}

TEST_F(Drv, DisconnectByTheBoxSendsWhatIsQueuedFirst)
{
    open("listen 127.0.0.1:0\n");
    int fd = dial(d->listenport());
    sendall(fd, "DL1ABC\r");
    uint16_t h = 0;
    ASSERT_TRUE(until([&] { return (h = d->incoming("DB0TST-1")) != 0; }));
    d->command(LC_ACCEPT, h);
    for (char c : std::string("bye now\r"))
        d->txbyte(h, (uint8_t)c);
    // Eight bytes are queued without a push, too few to leave on their own, so the disconnect has
    // to send them.
    d->command(LC_DISC, h);
    EXPECT_TRUE(until([&] { return (d->state(h) & 7) == LS_DOWN; }));
    std::string got = readsome(fd, 500);
    EXPECT_EQ(got, "Callsign : \r\nbye now\r");
    char c;
    // A result of 0 is an orderly end; a reset connection would give -1.
    EXPECT_EQ(recv(fd, &c, 1, 0), 0) << "then the end of the stream";
    close(fd);
}

// How the call line ended tells a telnet-style caller (LF, CR LF, CR NUL)
// from a packet terminal (CR), also when the LF comes in a later read; the
// LF or NUL is no link data.
TEST_F(Drv, TheCallLineEndTellsTelnetStyleCallers)
{
    struct Case {
        std::string first, later;
        bool telnet;
        std::string data;
    };
    // The NUL case gives its length, 8, because a plain literal would stop at the NUL. In the last
    // case the LF has already ended the line, so the CR that follows is data.
    const Case cases[] = {
        {"DL1ABC\r", "", false, ""},
        {"DL1ABC\r", "x\r", false, "x\r"},
        {"DL1ABC\r\n", "", true, ""},
        {"DL1ABC\r", "\nx\r", true, "x\r"},
        {std::string("DL1ABC\r\0", 8), "", true, ""},
        {"DL1ABC\n", "\rx\r", true, "\rx\r"},
    };
    open("listen 127.0.0.1:0\n");
    for (const Case &c : cases) {
        int fd = dial(d->listenport());
        sendall(fd, c.first);
        uint16_t h = 0;
        ASSERT_TRUE(until([&] { return (h = d->incoming("DB0TST-1")) != 0; }));
        d->command(LC_ACCEPT, h);
        if (!c.later.empty())
            sendall(fd, c.later);
        std::string got;
        // With no data expected this is true after one poll. The result is not checked, as the
        // comparison below reports missing bytes.
        until([&] { return (got += drain(d, h)).size() >= c.data.size(); });
        EXPECT_EQ(got, c.data);
        EXPECT_EQ(d->telnetstyle(h), c.telnet) << c.first.size();
        close(fd);
    }
}

// A caller whose call line ends with a bare LF (netcat) is a raw client: 0xFF
// is data both ways, until it sends a telnet command. A telnet-style caller's
// 0xFF travels doubled, and its SUSP or EOF (Ctrl-Z at a telnet client) comes
// as one Ctrl-Z.
TEST_F(Drv, RawClientsAndTelnetClientsGetTheirBytes)
{
    open("listen 127.0.0.1:0\n");
    // Opens and accepts a link. The prompt and the CR LF are read away so that out later sees only
    // its own bytes.
    auto link = [&](const std::string &callline, int &fd) {
        fd = dial(d->listenport());
        sendall(fd, callline);
        uint16_t h = 0;
        EXPECT_TRUE(until([&] { return (h = d->incoming("DB0TST-1")) != 0; }));
        d->command(LC_ACCEPT, h);
        readsome(fd);   // the CR LF of the accept
        return h;
    };
    // want is the number of bytes expected after telnet decoding, not the number sent.
    auto in = [&](int fd, uint16_t h, const std::string &bytes, size_t want) {
        sendall(fd, bytes);
        std::string got;
        until([&] { return (got += drain(d, h)).size() >= want; });
        return got;
    };
    auto out = [&](int fd, uint16_t h, const std::string &bytes) {
        EXPECT_TRUE(d->txcredit(h, (int)bytes.size()));
        for (char c : bytes)
            d->txbyte(h, (uint8_t)c);
        d->command(LC_PUSH, h);
        return readsome(fd);
    };
    int fd;
    uint16_t h = link("DL1ABC\n", fd);
    // A 0xFF followed by 0x01 is no telnet command, so the link stays raw and the seven bytes
    // arrive unchanged.
    EXPECT_EQ(in(fd, h, "a\xff\xff" "b\xff\x01\xff", 7), "a\xff\xff" "b\xff\x01\xff");
    EXPECT_EQ(out(fd, h, "x\xffy"), "x\xffy");
    // A telnet command: from now on telnet data.
    EXPECT_EQ(in(fd, h, "\xff\xfd\x01" "c\xff\xff", 2), "c\xff");
    // The answer to the command comes first because in does not read the socket; after it the 0xFF
    // goes out doubled.
    EXPECT_EQ(out(fd, h, "x\xffy"), "\xff\xfc\x01" "x\xff\xffy");
    close(fd);

    // A caller who ended the line with CR alone is not telnet-style, yet his 0xFF is doubled as
    // well: only a bare LF makes a raw client.
    for (const char *callline : {"DL1ABC\r\n", "DL1ABC\r"}) {
        SCOPED_TRACE(callline);
        h = link(callline, fd);
        EXPECT_EQ(in(fd, h, "a\xff\xff" "b\xff\xed" "c\xff\xec", 5), "a\xff" "b\x1a" "c\x1a");
        EXPECT_EQ(out(fd, h, "x\xffy"), "x\xff\xffy");
        close(fd);
    }
}

// While the box names no own call, a caller is told so and the link ends: one
// who came before that was known after his call line, later ones at once.
TEST_F(Drv, WithoutOwnCallsCallersAreToldAndTheLinkEnds)
{
    // Opened by hand, since open would name the own calls at once.
    std::ofstream("linkdrv.qvl") << "listen 127.0.0.1:0\n";
    d = linkdrv_open("linkdrv.qvl", keeplog);
    int early = dial(d->listenport());
    ASSERT_TRUE(until([&] { return readsome(early, 10) == "Callsign : "; }));
    sendall(early, "DL1ABC\r\n");
    for (int i = 0; i < 20; i++)
        d->poll();   // the line waits: nobody has named the own calls yet
    d->owncalls(nullptr, 0, "*** not configured");
    EXPECT_TRUE(until([&] { return readsome(early, 10) == "*** not configured\r\n"; }));
    int later = dial(d->listenport());
    // No prompt comes before the text this time, because it is already known that no call can be
    // taken.
    EXPECT_TRUE(until([&] { return readsome(later, 10) == "*** not configured\r\n"; }));
    char c;
    EXPECT_EQ(recv(later, &c, 1, 0), 0) << "then the end of the stream";
    close(early);
    close(later);
}

TEST_F(Drv, RejectedOrUnclaimedCallsAreClosed)
{
    open("listen 127.0.0.1:0\n");
    int fd = dial(d->listenport());
    sendall(fd, "DL1ABC DB0TST-2\r");
    uint16_t h = 0;
    ASSERT_TRUE(until([&] { return (h = d->incoming("DB0TST-2")) != 0; }));
    // The call named DB0TST-2, so it is not offered to another own call, even while it is still
    // undecided.
    EXPECT_EQ(d->incoming("DB0TST-1"), 0);
    d->command(LC_REJECT, h);
    // The reject takes the link down at once, without a poll in between.
    EXPECT_EQ(d->state(h) & 7, LS_DOWN);
    // Only the prompt was ever sent: the CR LF belongs to an accept.
    EXPECT_EQ(readsome(fd, 500), "Callsign : ");
    close(fd);
}
} // namespace
