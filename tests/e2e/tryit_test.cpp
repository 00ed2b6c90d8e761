// The README's "try it": a user talks to the box with the real telnet and nc
// clients, each with its own line ends; every answer comes, and QUIT ends the
// link. The README's steps followed as they stand, with ./run.sh: the first
// start, init.qvl, passwd.qvl, the second start, a user session with SYSOP;
// and ./run.sh starts each of the seven programs its table names.
#include <poll.h>

#include <set>

#include "e2e/e2e.h"

namespace {
// A client program with its standard input and output on pipes.
class Program {
public:
    std::string got;

    explicit Program(const std::vector<std::string> &argv)
    {
        int in[2], out[2];
        if (pipe(in) || pipe(out))
            return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            dup2(out[1], 2);
            ::close(in[1]);
            ::close(out[0]);
            std::vector<char *> a;
            for (const std::string &s : argv)
                a.push_back(const_cast<char *>(s.c_str()));
            a.push_back(nullptr);
            execvp(a[0], a.data());
            _exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        to_ = in[1];
        from_ = out[0];
    }
    ~Program()
    {
        if (to_ >= 0)
            ::close(to_);
        if (from_ >= 0)
            ::close(from_);
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    void type(const std::string &line)
    {
        ASSERT_EQ(write(to_, line.data(), line.size()), (ssize_t)line.size());
    }
    void end_input()
    {
        ::close(to_);
        to_ = -1;
    }
    // Reads until `text` came after `from` (true), or the output ended or the time is up.
    bool wait_after(size_t from, const std::string &text, int ms)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (got.find(text, from) == std::string::npos) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return false;
            pollfd p{from_, POLLIN, 0};
            if (poll(&p, 1, (int)left.count()) <= 0)
                continue;
            char buf[4096];
            ssize_t n = read(from_, buf, sizeof buf);
            if (n <= 0)
                return got.find(text, from) != std::string::npos;
            got.append(buf, (size_t)n);
        }
        return true;
    }
    // The program's exit status once it ended by itself; -1 when it still runs.
    int exited(int ms)
    {
        for (int i = 0; i < ms / 10; i++) {
            int st;
            if (waitpid(pid_, &st, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(st) ? WEXITSTATUS(st) : 128;
            }
            usleep(10000);
        }
        return -1;
    }

private:
    pid_t pid_ = -1;
    int to_ = -1, from_ = -1;
};

class TryIt : public ::testing::TestWithParam<const char *> {};

TEST_P(TryIt, AUserLogsInListsAndQuits)
{
    Box box;
    int port = start_user_box(box);
    ASSERT_NE(port, 0);
    Program c({GetParam(), "127.0.0.1", std::to_string(port)});
    ASSERT_TRUE(c.wait_after(0, "Callsign : ", 8000)) << GetParam() << " did not connect: " << c.got;
    c.type("DL1ABC DB0TST\n");
    ASSERT_TRUE(c.wait_after(0, "(DL1ABC)-->", ANSWER_MS)) << c.got;
    size_t at = c.got.size();
    c.type("DIR\n");
    ASSERT_TRUE(c.wait_after(at, "(DL1ABC)-->", ANSWER_MS)) << c.got.substr(at);
    EXPECT_NE(c.got.find("No messages in DL1ABC", at), std::string::npos) << c.got.substr(at);
    c.type("QUIT\n");
    EXPECT_TRUE(box.wait_for([&] { return sockets_of(box.pid).size() == 1; }, 5000)) << "QUIT ends the link";
    c.end_input();
    EXPECT_GE(c.exited(5000), 0) << "the client ends: " << c.got;
}

INSTANTIATE_TEST_SUITE_P(Clients, TryIt, ::testing::Values("telnet", "nc"),
                         [](const auto &info) { return std::string(info.param); });

const char *const TRYIT = "## Try it";

// A sysop's working directory `dir` (the top of the clone for the README) and
// the box's home in it, `dir`/home: the Box's own directory is the first.
struct ReadmeBox {
    Box box;
    std::string dir = box.home;
    std::string out = dir + "/run.out";   // what run.sh and the box print

    // The home gets no listener unless a test gives it one: boxes never
    // compete for the README's port.
    ReadmeBox()
    {
        box.home = dir + "/home";
        mkdir(box.home.c_str(), 0755);
        box.put("linkdrv.qvl", "listen off\n");
    }
    ~ReadmeBox() { box.home = dir; }   // all of it is removed

    // ./run.sh with `args`, started in `dir` as the sysop starts it, without a
    // terminal (so headless); it builds in and runs from the tests' build tree.
    void run(const std::vector<std::string> &args)
    {
        box.pid = fork();
        if (box.pid == 0) {
            if (chdir(dir.c_str()) != 0)
                _exit(126);
            int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            dup2(fd, 1);
            dup2(fd, 2);
            int nul = open("/dev/null", O_RDONLY);
            dup2(nul, 0);
            unsetenv("QUORVEL_HOME");
            unsetenv("QUORVEL_OPTS");
            setenv("QUORVEL_BUILD", QV_BIN_DIR, 1);
            setenv("TZ", "UTC", 1);
            std::string script = std::string(QV_SOURCE_DIR) + "/run.sh";
            std::vector<char *> argv{script.data()};
            std::vector<std::string> copy = args;
            for (std::string &a : copy)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(script.c_str(), argv.data());
            _exit(127);
        }
    }
    // Waits for the box's n-th start (from 1) in its system log.
    bool started(int n)
    {
        // run.sh configures and checks the build first.
        return box.wait_for([&] { return count_of(box.file("trace/syslog.qvl"), "Start:") >= n; }, 90000);
    }
};

// init.qvl as the sysop leaves it after changing the lines that `lines`
// name (each "keyword value") to `lines`' values; lines not there are added.
std::string edited_init(std::string ini, const std::string &lines)
{
    std::istringstream in(lines);
    for (std::string line; std::getline(in, line);) {
        std::string key = line.substr(0, line.find(' ')) + " ";
        std::string bare = key.substr(0, key.size() - 1) + "\r";
        size_t at = ini.rfind("\n" + key);
        if (at == std::string::npos)
            at = ini.rfind("\n" + bare);
        if (at == std::string::npos) {
            ini += line + "\r\n";
            continue;
        }
        size_t end = ini.find("\r\n", at + 1);
        ini.replace(at + 1, end - at - 1, line);
    }
    return ini;
}

// A client of the README's try-it: the program of its line and the line end
// its user types (a packet terminal's CR through nc).
struct ReadmeClient {
    const char *name, *program, *eol;
};

void PrintTo(const ReadmeClient &c, std::ostream *os) { *os << c.name; }

class TryItAsTheReadmeSays : public ::testing::TestWithParam<ReadmeClient> {};

TEST_P(TryItAsTheReadmeSays, FirstStartSettingsPasswordAndASysopSession)
{
    const ReadmeClient &cl = GetParam();
    ReadmeBox rb;
    Box &box = rb.box;
    // The README's box listens on 6300; this one on a port of its own.
    int port = box.listen();
    std::string clients = readme_block(TRYIT, 2, "\n");
    std::string clientline;
    for (std::istringstream in(clients); std::getline(in, clientline);)
        if (clientline.rfind(std::string(cl.program) + " ", 0) == 0)
            break;
    ASSERT_NE(clientline.find(" 127.0.0.1 6300"), std::string::npos) << clients;
    std::vector<std::string> argv;
    std::istringstream words(clientline);
    for (std::string w; words >> w;)
        argv.push_back(w == "6300" ? std::to_string(port) : w);

    // The first start: a fresh home, not configured yet.
    // ./run.sh at the top of the clone: its home ./home. Here the top is
    // elsewhere, so the home is named.
    rb.run({"home"});
    ASSERT_TRUE(rb.started(1)) << slurp(rb.out);
    {
        Program c(argv);
        ASSERT_TRUE(c.wait_after(0, "Callsign : ", 8000)) << c.got;
        c.type(std::string("DL1ABC") + cl.eol);
        EXPECT_TRUE(c.wait_after(0, "not configured yet", 8000)) << c.got;
    }
    kill(box.pid, SIGINT);   // Ctrl-C
    ASSERT_EQ(box.wait_exit(10), 0) << slurp(rb.out);

    // init.qvl and passwd.qvl as the README says.
    std::string settings = readme_block(TRYIT, 0, "\n");
    ASSERT_NE(settings.find("mycall "), std::string::npos) << settings;
    box.put("init.qvl", edited_init(box.file("init.qvl"), settings));
    std::string make = readme_block(TRYIT, 1, "\n");
    ASSERT_EQ(system(("cd '" + rb.dir + "' && " + make).c_str()), 0) << make;
    struct stat st;
    ASSERT_EQ(stat((box.home + "/passwd.qvl").c_str(), &st), 0) << make;
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string pwmark = "printf '%s\\n' '";
    size_t q = make.find(pwmark);
    ASSERT_NE(q, std::string::npos) << make;
    q += pwmark.size();
    std::string password = make.substr(q, make.find('\'', q) - q);
    std::string mycall = settings.substr(settings.find("mycall ") + 7);
    mycall = mycall.substr(0, mycall.find('\n'));
    std::string sysopcall = settings.substr(settings.find("sysopcall ") + 10);
    sysopcall = sysopcall.substr(0, sysopcall.find('\n'));

    // The second start: open, nothing left to set, its own mail on.
    size_t before = slurp(rb.out).size();
    rb.run({"home"});
    ASSERT_TRUE(rb.started(2)) << slurp(rb.out);
    ASSERT_TRUE(box.wait_for([&] { return slurp(rb.out).find("Open to users.", before) != std::string::npos; }))
        << slurp(rb.out).substr(before);
    std::string second = slurp(rb.out).substr(before);
    for (const char *left : {"Not configured", "No mail of its own", "passwd.qvl"})
        EXPECT_EQ(second.find(left), std::string::npos) << left << " in\n" << second;
    std::string log = box.file("trace/syslog.qvl");
    EXPECT_EQ(log.find("passwd.qvl", log.rfind("Start:")), std::string::npos) << log;

    // A user session: the call alone at "Callsign : ", the commands of the
    // README, SYSOP, QUIT.
    Program c(argv);
    auto say = [&](const std::string &line, const std::string &until) {
        size_t at = c.got.size();
        c.type(line + cl.eol);
        EXPECT_TRUE(c.wait_after(at, until, 3 * ANSWER_MS)) << line << ": " << c.got.substr(at);
        return text_of(c.got.substr(at));
    };
    ASSERT_TRUE(c.wait_after(0, "Callsign : ", 8000)) << c.got;
    const std::string prompt = "(" + sysopcall + ")-->";
    say(sysopcall, prompt);
    EXPECT_NE(say("INFO", prompt).find("Logincall:   " + mycall + "\n"), std::string::npos) << "users connect to " << mycall;
    say("DIR", prompt);
    say("SP SYSOP hello", "Enter the text");
    EXPECT_NE(say(std::string("Hello from the README.") + cl.eol + "/EX", prompt).find("stored."), std::string::npos);
    EXPECT_NE(say("LIST", prompt).find("hello"), std::string::npos);
    EXPECT_NE(say("READ 1", prompt).find("Hello from the README."), std::string::npos);
    say("HELP", prompt);
    std::string challenge = say("SYSOP", mycall + "> ");
    if (challenge.find('\n', challenge.find(mycall + "> ")) == std::string::npos) {
        size_t at = c.got.size() - 1;
        c.wait_after(at, cl.eol[0] == '\r' && !cl.eol[1] ? "\r" : "\n", ANSWER_MS);
        challenge = text_of(c.got.substr(c.got.rfind(mycall + "> ")));
    }
    std::string answer = five_answer(challenge, password, mycall);
    ASSERT_EQ(answer.size(), 5u) << challenge;
    say(answer, prompt);
    EXPECT_TRUE(box.wait_file_has("trace/pwlog.qvl", "sysop ok")) << box.file("trace/pwlog.qvl");
    std::string cmds = say("SCMDLIST", prompt);
    EXPECT_NE(cmds.find("SHUTDOWN"), std::string::npos) << cmds;
    c.type(std::string("QUIT") + cl.eol);
    EXPECT_TRUE(box.wait_for([&] { return sockets_of(box.pid).size() == 1; }, 5000)) << "QUIT ends the link";
    c.end_input();
    EXPECT_GE(c.exited(5000), 0) << "the client ends: " << c.got;
    kill(box.pid, SIGTERM);
    EXPECT_EQ(box.wait_exit(10), 0);
}

INSTANTIATE_TEST_SUITE_P(Clients, TryItAsTheReadmeSays,
                         ::testing::Values(ReadmeClient{"telnet", "telnet", "\n"}, ReadmeClient{"nc", "nc", "\n"},
                                           ReadmeClient{"packet_terminal", "nc", "\r"}),
                         [](const auto &info) { return std::string(info.param.name); });

// The README's table of programs: ./run.sh -p starts each in a home of its
// own, and each has the features the table gives it.
TEST(TryIt, RunShStartsEachProgramOfTheReadmesTable)
{
    std::istringstream in(slurp(std::string(QV_SOURCE_DIR) + "/README.md"));
    std::vector<std::pair<std::string, std::set<std::string>>> rows;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("| quorvel-", 0) != 0)
            continue;
        std::vector<std::string> cells;
        for (size_t at = 1, bar; (bar = line.find('|', at)) != std::string::npos; at = bar + 1)
            cells.push_back(line.substr(at, bar - at));
        ASSERT_GE(cells.size(), 2u) << line;
        std::istringstream w(cells[0] + " " + cells[1]);
        std::string prog;
        w >> prog;
        std::set<std::string> features;
        for (std::string f; w >> f;)
            features.insert(f);
        rows.push_back({prog, features});
    }
    ASSERT_EQ(rows.size(), 7u);
    for (const auto &[prog, features] : rows) {
        ReadmeBox rb;
        Box &box = rb.box;
        rb.run({"-p", prog, "home"});
        ASSERT_TRUE(rb.started(1)) << prog << ": " << slurp(rb.out);
        std::string out = slurp(rb.out);
        // The feature line of the start: "(mdpw autofwd ...)".
        size_t open = out.find("\n(");
        ASSERT_NE(open, std::string::npos) << prog << ": " << out;
        std::istringstream w(out.substr(open + 2, out.find(')', open) - open - 2));
        std::set<std::string> got;
        for (std::string f; w >> f;)
            got.insert(f);
        EXPECT_EQ(got, features) << prog << ": " << out;
        kill(box.pid, SIGTERM);
        EXPECT_EQ(box.wait_exit(10), 0) << prog;
    }
    // No program that is not one of them.
    ReadmeBox rb;
    rb.run({"-p", "quorvel-nothere"});
    EXPECT_EQ(rb.box.wait_exit(10), 2);
    EXPECT_NE(slurp(rb.out).find("there is no program quorvel-nothere"), std::string::npos) << slurp(rb.out);
}
} // namespace
