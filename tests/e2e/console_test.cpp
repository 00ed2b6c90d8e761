// The console desktop as the sysop sees it in a real terminal: the program runs
// in a tmux pane on a private tmux server; keys are typed with send-keys and
// the screen is read back with capture-pane.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <sys/stat.h>

#include "e2e/e2e.h"

namespace {
std::string run_out(const std::string &cmd)
{
    std::string out;
    if (FILE *p = popen(cmd.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        pclose(p);
    }
    return out;
}

bool have_tmux() { return system("tmux -V >/dev/null 2>&1") == 0; }

// One tmux server of our own with one pane running the program. The shell in
// the pane records the terminal settings before and after the program and its
// exit status, then waits, so the pane stays readable.
class Pane {
public:
    Box box;
    // prepare, when given, writes the home's files before the program starts.
    explicit Pane(int cols = 80, int rows = 25, const std::string &args = "",
                  const std::function<void(Box &)> &prepare = nullptr)
    {
        if (prepare)
            prepare(box);
        static std::atomic<int> n{0};
        sock_ = "qvtest" + std::to_string(getpid()) + "_" + std::to_string(n++);
        std::string h = box.home;
        std::string script = "stty -g >" + h + "/stty.before; QUORVEL_HOME=" + h + " " + box.bin() + " " + args +
                             "; echo $? >" + h + "/exit.txt; stty -g >" + h + "/stty.after; sleep 600";
        tmux("new-session -d -x " + std::to_string(cols) + " -y " + std::to_string(rows) + " \"" + script + "\"");
    }
    // The box ignores the hang-up that ending the tmux server sends: stop it by
    // the process id it keeps in its lock file, so no box outlives its test.
    ~Pane()
    {
        tmux("kill-server");
        pid_t pid = atoi(slurp(box.home + "/quorvel.lck").c_str());
        if (pid <= 0 || slurp("/proc/" + std::to_string(pid) + "/cmdline").rfind(box.bin(), 0) != 0)
            return;   // gone already (and the number perhaps someone else's)
        kill(pid, SIGTERM);
        for (int i = 0; i < 300 && kill(pid, 0) == 0; i++)
            usleep(10000);
        kill(pid, SIGKILL);
    }

    std::string tmux(const std::string &args) const
    {
        return run_out("tmux -f /dev/null -L " + sock_ + " " + args + " 2>/dev/null");
    }
    std::string screen() const { return tmux("capture-pane -p"); }
    std::string screen_e() const { return tmux("capture-pane -p -e"); }
    std::vector<std::string> rows_e() const { return lines(screen_e()); }
    std::string show(const std::string &format) const
    {
        std::string s = tmux("display-message -p '" + format + "'");
        while (!s.empty() && s.back() == '\n')
            s.pop_back();
        return s;
    }
    void keys(const std::string &k) const { tmux("send-keys " + k); }
    // Types text literally.
    void type(const std::string &text) const { tmux("send-keys -l '" + text + "'"); }

    bool wait_screen(const std::function<bool(const std::string &)> &cond, int ms = 10000)
    {
        return box.wait_for([&] { return cond(screen()); }, ms);
    }
    bool wait_text(const std::string &text, int ms = 10000)
    {
        return wait_screen([&](const std::string &s) { return s.find(text) != std::string::npos; }, ms);
    }
    bool wait_gone(const std::string &text, int ms = 10000)
    {
        return wait_screen([&](const std::string &s) { return s.find(text) == std::string::npos; }, ms);
    }
    // Exit status of the program, -1 while it runs.
    int exit_status() const
    {
        std::string s = box.file("exit.txt");
        return s.empty() ? -1 : atoi(s.c_str());
    }
    bool wait_exit(int ms) { return box.wait_for([&] { return exit_status() >= 0; }, ms); }
    // The program's pid, from the lock file of its home.
    pid_t pid() const { return (pid_t)atoi(box.file("quorvel.lck").c_str()); }

    static std::vector<std::string> lines(const std::string &text)
    {
        std::vector<std::string> v;
        std::stringstream ss(text);
        for (std::string l; std::getline(ss, l);)
            v.push_back(l);
        return v;
    }

private:
    std::string sock_;
};

// The screen with colours, cell by cell: what capture-pane -e shows, with the
// colour state carried from cell to cell as a terminal would.
struct Cell {
    std::string ch;
    int fg = 39, bg = 49;
};

std::vector<std::vector<Cell>> cells_of(const std::string &text)
{
    std::vector<std::vector<Cell>> grid(1);
    int fg = 39, bg = 49;
    for (size_t i = 0; i < text.size();) {
        unsigned char c = (unsigned char)text[i];
        if (c == 0x1b && i + 1 < text.size() && text[i + 1] == '[') {
            size_t e = text.find_first_of("ABCDEFGHJKmsu", i + 2);
            if (e == std::string::npos)
                break;
            if (text[e] == 'm') {
                std::stringstream ps(text.substr(i + 2, e - i - 2));
                std::vector<int> v;
                for (std::string n; std::getline(ps, n, ';');)
                    v.push_back(n.empty() ? 0 : atoi(n.c_str()));
                if (v.empty())
                    v.push_back(0);
                for (int n : v) {
                    if (n == 0)
                        fg = 39, bg = 49;
                    else if ((n >= 30 && n <= 39) || (n >= 90 && n <= 97))
                        fg = n;
                    else if ((n >= 40 && n <= 49) || (n >= 100 && n <= 107))
                        bg = n;
                }
            }
            i = e + 1;
            continue;
        }
        if (c == '\n') {
            grid.emplace_back();
            i++;
            continue;
        }
        size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        grid.back().push_back({text.substr(i, len), fg, bg});
        i += len;
    }
    return grid;
}

// The colours of the first cell of a window's title in its frame, {0, 0} when
// the title is not on the screen. Only a title between frame lines counts:
// the same word in a window's text (a trace line naming the call) does not.
std::pair<int, int> title_colours(const Pane &p, const std::string &title)
{
    auto grid = cells_of(p.screen_e());
    for (auto &row : grid) {
        std::string line;
        std::vector<size_t> at;   // cell index of each byte of line
        for (size_t i = 0; i < row.size(); i++)
            for (char ch : row[i].ch) {
                line += ch;
                at.push_back(i);
            }
        // In the frame, between its lines: the same text in a window's
        // contents (a trace line naming the call) is no title.
        const std::string edge = "─ ";
        size_t pos = line.find(edge + title + " ─");
        if (pos != std::string::npos)
            return {row[at[pos + edge.size()]].fg, row[at[pos + edge.size()]].bg};
    }
    return {0, 0};
}

// The focus colour 0x2F: bright white on green; other frames 0x6F, bright
// white on brown (yellow in ANSI).
bool focused(const Pane &p, const std::string &title) { return title_colours(p, title) == std::make_pair(97, 42); }
bool unfocused(const Pane &p, const std::string &title) { return title_colours(p, title) == std::make_pair(97, 43); }

// Waits for the desktop with its About box, and closes the box with a key.
void desktop_ready(Pane &p)
{
    ASSERT_TRUE(p.wait_text("Version 1.06", 3000)) << p.screen();
    ASSERT_TRUE(p.wait_text("MYCALL login: ", 3000)) << p.screen();
    p.keys("q");
    ASSERT_TRUE(p.wait_gone("Version 1.06", 3000)) << p.screen();
}

// The terminal settings after the program are those from before it.
bool same_stty(Pane &p)
{
    p.box.wait_for([&] { return !p.box.file("stty.after").empty(); }, 3000);
    std::string before = p.box.file("stty.before"), after = p.box.file("stty.after");
    return !before.empty() && before == after;
}

#define NEED_TMUX()                                    \
    if (!have_tmux())                                  \
        GTEST_SKIP() << "tmux is not installed"

class Console : public ::testing::Test {
protected:
    void SetUp() override { NEED_TMUX(); }
};

TEST_F(Console, StartShowsAboutBoxLoginPromptAndFramedWindows)
{
    Pane p;
    ASSERT_TRUE(p.wait_text("Version 1.06", 3000)) << p.screen();
    EXPECT_NE(p.screen().find("Quorvel Packet-Radio Mailbox"), std::string::npos);
    ASSERT_TRUE(p.wait_text("MYCALL login: ", 3000)) << p.screen();
    EXPECT_EQ(p.show("#{alternate_on}"), "1");
    // The About box closes by itself after about six seconds.
    EXPECT_TRUE(p.wait_gone("Version 1.06", 12000)) << p.screen();
    // The sysop window has the focus; monitor and trace windows do not.
    ASSERT_TRUE(p.wait_screen([&](const std::string &) { return focused(p, "Sysop"); }, 3000)) << p.screen_e();
    EXPECT_TRUE(unfocused(p, "Monitor"));
    EXPECT_TRUE(unfocused(p, "Console"));
    // F1..F3 select the windows by number.
    const char *order[] = {"Monitor", "Console", "Sysop"};
    for (int f = 1; f <= 3; f++) {
        p.keys("F" + std::to_string(f));
        EXPECT_TRUE(p.wait_screen([&](const std::string &) { return focused(p, order[f - 1]); }, 3000))
            << "F" << f << "\n" << p.screen_e();
        for (int o = 0; o < 3; o++) {
            if (o != f - 1) {
                EXPECT_TRUE(unfocused(p, order[o])) << "F" << f << " " << order[o];
            }
        }
    }
}

TEST_F(Console, AKeyClosesTheAboutBox)
{
    Pane p;
    ASSERT_TRUE(p.wait_text("Version 1.06", 3000)) << p.screen();
    p.keys("q");
    EXPECT_TRUE(p.wait_gone("Version 1.06", 3000)) << p.screen();
    // The key went to the About box, not to the login prompt.
    EXPECT_EQ(p.screen().find("login: q"), std::string::npos);
}

TEST_F(Console, AltXAsksAndEndsTheProgramRestoringTheTerminal)
{
    Pane p;
    desktop_ready(p);
    p.keys("M-x");
    ASSERT_TRUE(p.wait_text("Mailbox shutdown?  (Y/N) Y", 3000)) << p.screen();
    p.keys("n");
    ASSERT_TRUE(p.wait_gone("Mailbox shutdown?", 3000)) << p.screen();
    EXPECT_EQ(p.exit_status(), -1);
    p.keys("M-x");
    ASSERT_TRUE(p.wait_text("Mailbox shutdown?  (Y/N) Y", 3000)) << p.screen();
    p.keys("Enter");
    ASSERT_TRUE(p.wait_exit(3000)) << p.screen();
    EXPECT_EQ(p.exit_status(), 0);
    EXPECT_TRUE(same_stty(p));
    EXPECT_EQ(p.show("#{alternate_on}"), "0");
    EXPECT_NE(p.screen().find("Quorvel Packet-Radio Mailbox V1.06"), std::string::npos) << p.screen();
}

TEST_F(Console, AltKAndSignalsRestoreTheTerminalToo)
{
    for (const char *how : {"M-k", "TERM", "INT"}) {
        Pane p;
        desktop_ready(p);
        if (how[0] == 'M')
            p.keys(how);
        else
            kill(p.pid(), how[0] == 'T' ? SIGTERM : SIGINT);
        ASSERT_TRUE(p.wait_exit(3000)) << how << "\n" << p.screen();
        EXPECT_EQ(p.exit_status(), 0) << how;
        EXPECT_TRUE(same_stty(p)) << how;
        EXPECT_EQ(p.show("#{alternate_on}"), "0") << how;
    }
}

TEST_F(Console, CtrlF3OpensAConsoleWindowAndAltF3ClosesIt)
{
    Pane p;
    desktop_ready(p);
    p.keys("C-F3");
    ASSERT_TRUE(p.wait_text(" Login ", 10000)) << p.screen();
    EXPECT_NE(p.screen().find("Call [Boxcall]:"), std::string::npos);
    // A fresh box is closed: the sysop call still gets in.
    p.type("n0call");
    p.keys("Enter");
    ASSERT_TRUE(p.wait_text("(N0CALL)-->", 10000)) << p.screen();
    EXPECT_NE(p.screen().find("Quorvel V1.06 (DOS)"), std::string::npos) << p.screen();
    EXPECT_NE(p.screen().find(" N0CALL "), std::string::npos);
    EXPECT_TRUE(p.wait_screen([&](const std::string &) { return focused(p, "N0CALL"); }, 10000)) << p.screen_e();
    // The window lies on the screen: its top right and bottom right corners
    // are in the last column, its bottom line is the last row.
    auto rows = Pane::lines(p.screen());
    auto width = [](const std::string &r) {
        size_t n = 0;
        for (unsigned char c : r)
            n += (c & 0xC0) != 0x80;
        return n;
    };
    auto top = std::find_if(rows.begin(), rows.end(), [](const std::string &r) {
        return r.find("\u2500 N0CALL \u2500") != std::string::npos;
    });
    ASSERT_NE(top, rows.end()) << p.screen();
    EXPECT_EQ(width(*top), 80u) << *top;
    EXPECT_EQ(top->substr(top->size() - 3), "\u2510") << *top;
    ASSERT_EQ(rows.size(), 25u) << p.screen();
    EXPECT_EQ(width(rows[24]), 80u) << rows[24];
    EXPECT_EQ(rows[24].substr(rows[24].size() - 3), "\u2518") << rows[24];
    p.keys("M-F3");
    ASSERT_TRUE(p.wait_text("Close window?  (Y/N) Y", 10000)) << p.screen();
    p.keys("Enter");
    EXPECT_TRUE(p.wait_gone("─ N0CALL ─", 10000)) << p.screen();
    EXPECT_NE(p.screen().find(" Sysop "), std::string::npos);
}

// A window zoomed to the full screen has its frame and title on the top row;
// the desktop's status line (free memory, the scheduler's phase letter) does
// not write over them.
TEST_F(Console, AZoomedWindowKeepsItsTitleOverTheStatusLine)
{
    Pane p;
    desktop_ready(p);
    auto top_is_frame = [](const std::string &s) {
        std::string top = s.substr(0, s.find('\n'));
        return top.rfind("\u250c", 0) == 0 && top.find("\u2500 Sysop \u2500") != std::string::npos;
    };
    p.keys("M-z");
    ASSERT_TRUE(p.wait_screen(top_is_frame, 10000)) << p.screen();
    // The status line is renewed every few ticks: give it time to show.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_TRUE(top_is_frame(p.screen())) << p.screen();
    p.keys("M-z");   // back: the status line is on the desktop again
    EXPECT_TRUE(p.wait_screen([&](const std::string &s) { return !top_is_frame(s); }, 10000)) << p.screen();
}

TEST_F(Console, AltSBlanksAndTheNextKeyRedrawsAndStillCounts)
{
    Pane p;
    desktop_ready(p);
    p.keys("M-s");
    ASSERT_TRUE(p.wait_screen([](const std::string &s) {
        return s.find_first_not_of(" \n") == std::string::npos;
    }, 3000)) << p.screen();
    p.keys("k");
    ASSERT_TRUE(p.wait_text("MYCALL login: k", 3000)) << p.screen();
    EXPECT_NE(p.screen().find(" Monitor "), std::string::npos);
    p.keys("Enter");
    EXPECT_TRUE(p.wait_text("login incorrect.", 3000)) << p.screen();
}

TEST_F(Console, FiftyRowsOnATallTerminalUnlessC)
{
    for (bool c : {false, true}) {
        Pane p(132, 60, c ? "/C" : "");
        ASSERT_TRUE(p.wait_text("MYCALL login: ", 3000)) << p.screen();
        auto rows = Pane::lines(p.screen());
        int last = -1;   // the bottom frame line of the sysop window
        for (int i = 0; i < (int)rows.size(); i++)
            if (rows[i].rfind("\u2514", 0) == 0 || rows[i].rfind("\xe2\x94\x94", 0) == 0)
                last = i;
        EXPECT_EQ(last, c ? 24 : 49) << p.screen();
        // Nothing is drawn right of the 80 columns.
        for (auto &r : rows)
            EXPECT_LE(r.size(), 80u * 3) << r;
    }
}

TEST_F(Console, WithNTheTerminalIsNotTouched)
{
    Pane p(80, 25, "/N");
    ASSERT_TRUE(p.wait_text("Quorvel Packet-Radio Mailbox V1.06", 3000)) << p.screen();
    ASSERT_TRUE(p.box.wait_file_has("trace/syslog.qvl", "Start"));
    p.keys("M-x");   // no keyboard: nothing reads it
    EXPECT_EQ(p.show("#{alternate_on}"), "0");
    EXPECT_EQ(p.screen().find("Mailbox shutdown"), std::string::npos);
    EXPECT_EQ(p.screen().find("login"), std::string::npos);
    pid_t pid = p.pid();
    ASSERT_GT(pid, 0);
    kill(pid, SIGTERM);
    ASSERT_TRUE(p.wait_exit(5000));
    EXPECT_EQ(p.exit_status(), 0);
    EXPECT_TRUE(same_stty(p));
}

// Without a terminal: the banner and the start report are written (nothing
// else of the console) and standard input stays unread.
TEST(ConsoleHeadless, OnlyTheBannerAndStandardInputUnread)
{
    Box box;
    int in[2];
    ASSERT_EQ(pipe(in), 0);
    ASSERT_EQ(write(in[1], "xyz\r", 4), 4);
    pid_t pid = fork();
    if (pid == 0) {
        int fd = open((box.home + "/stdout.txt").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        int err = open((box.home + "/stderr.txt").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        dup2(fd, 1);
        dup2(err, 2);   // sanitizer builds write notes there
        dup2(in[0], 0);
        close(in[1]);
        setenv("QUORVEL_HOME", box.home.c_str(), 1);
        execl(box.bin().c_str(), box.bin().c_str(), (char *)nullptr);
        _exit(127);
    }
    box.pid = pid;
    ASSERT_TRUE(box.wait_file_has("trace/syslog.qvl", "Start"));
    kill(pid, SIGTERM);
    EXPECT_EQ(box.wait_exit(10), 0);
    std::string out = box.out();
    EXPECT_EQ(out.rfind("Quorvel Packet-Radio Mailbox V1.06  \n(runutils userLT users4convert)\nHome: ", 0), 0u) << out;
    EXPECT_EQ(out.find("login"), std::string::npos) << out;
    close(in[1]);
    char buf[8];
    EXPECT_EQ(read(in[0], buf, sizeof buf), 4);
    close(in[0]);
}
// The Monitor window shows the frames of a telnet user's visit while the
// sysop's filter selects port 0 (the visit ends with the box's DISC and the
// user's UA), and nothing while it selects port 1.
TEST_F(Console, TheMonitorWindowShowsTheFramesOfALinkWhileTraceSelectsPortZero)
{
    int port = free_port();
    Pane p(80, 50, "", [&](Box &b) {
        b.put("linkdrv.qvl", "listen 127.0.0.1:" + std::to_string(port) + "\n");
        b.put("init.qvl", "boxaddress DB0TST.#BAY.DEU.EU\r\nmycall DB0TST-1 DB0TST-2\r\nsysopcall G4SYS\r\n"
                          "disable 0\r\n");
    });
    ASSERT_TRUE(p.wait_text("DB0TST login: ", 10000)) << p.screen();
    p.keys("q");   // closes the About box
    ASSERT_TRUE(p.wait_gone("Version 1.06", 3000)) << p.screen();
    // The monitor zoomed to the whole screen, behind the sysop's window.
    p.keys("F1");
    p.keys("M-z");
    ASSERT_TRUE(p.wait_screen([](const std::string &s) { return s.rfind("\u250c", 0) == 0; }, 10000)) << p.screen();
    p.keys("F3");
    p.type("g4sys");
    p.keys("Enter");
    ASSERT_TRUE(p.wait_text("(G4SYS)-->", 10000)) << p.screen();
    auto sysop = [&](const std::string &line, const std::string &answer) {
        p.type(line);
        p.keys("Enter");
        EXPECT_TRUE(p.wait_text(answer, 10000)) << line << "\n" << p.screen();
    };
    auto visit = [&] {
        LinkClient u;
        ASSERT_TRUE(u.open(port, 3000));
        ASSERT_TRUE(u.wait("Callsign : ", 8000)) << u.got;
        u.send("DL1ABC DB0TST-1\r\n");
        ASSERT_TRUE(u.wait("-->", 8000)) << u.got;
        u.send("QUIT\r\n");
        EXPECT_TRUE(u.wait_eof(8000)) << u.got;
    };
    sysop("TNC TRACE 0", "TRACE 0x0001");
    visit();
    std::this_thread::sleep_for(std::chrono::seconds(2));   // the monitor shows the last frames
    sysop("TNC TRACE off", "TRACE off");
    sysop("TNC TRACE 1", "TRACE 0x0002");
    visit();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    p.keys("F1");
    ASSERT_TRUE(p.wait_text("\u2500 Monitor \u2500", 10000)) << p.screen();
    std::string s = p.screen();
    size_t disc = s.find("T0 DB0TST-1>DL1ABC>DISC,P");
    ASSERT_NE(disc, std::string::npos) << s;
    EXPECT_NE(s.find("R0 DL1ABC>DB0TST-1>UA,F", disc), std::string::npos) << s;
    EXPECT_EQ(count_of(s, "DISC"), 1) << s;
}
} // namespace
