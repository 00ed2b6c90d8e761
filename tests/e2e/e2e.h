// End-to-end helpers: start a real quorvel program in a fresh temporary home,
// wait for what it writes, stop it as an operator would.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "link/tcp_peer.h"
#include "testutil.h"

// How long the box may take to answer a line over its link: it answers at
// once (a few milliseconds); the sanitizer build runs several times slower.
#ifdef QV_ASAN
constexpr int ANSWER_MS = 3000;
#else
constexpr int ANSWER_MS = 1000;
#endif

// The box's long fixed waits (closing waits, the wait for a partner's prompt,
// the desktop's UPS test, a forward session's pauses) a twentieth as long: the
// setting of a box whose test would otherwise sit them out. The test still
// sees each wait pass, in its place.
constexpr int TIMERS_DIV = 20;
inline const std::string SHORT_TIMERS = "QUORVEL_TIMERS=" + std::to_string(TIMERS_DIV);

// A loopback TCP port that nothing listens on at the moment.
inline int free_port()
{
    int port = 0;
    close(listen_socket(SOCK_STREAM, port));
    return port;
}

// The TCP sockets a process holds, as `ss` shows them: one line each, the
// state first ("LISTEN", "ESTAB", "CLOSE-WAIT", ...).
inline std::vector<std::string> sockets_of(pid_t pid)
{
    std::vector<std::string> v;
    FILE *p = popen("ss -tanpH 2>/dev/null", "r");
    if (!p)
        return v;
    std::string mark = "pid=" + std::to_string(pid) + ",";
    char line[512];
    while (fgets(line, sizeof line, p))
        if (strstr(line, mark.c_str()))
            v.push_back(line);
    pclose(p);
    return v;
}

inline std::string slurp(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// The lines of the `nth` code block (from 0) of the README's section
// `heading`, as the sysop copies them: without the list's indentation, each
// line ended by `eol`.
inline std::string readme_block(const std::string &heading, int nth, const std::string &eol)
{
    std::istringstream in(slurp(std::string(QV_SOURCE_DIR) + "/README.md"));
    std::string line, block;
    bool insection = false, inblock = false;
    while (std::getline(in, line)) {
        if (line.rfind("## ", 0) == 0)
            insection = line == heading;
        if (!insection)
            continue;
        std::string text = line.substr(std::min(line.find_first_not_of(' '), line.size()));
        if (text.rfind("```", 0) == 0) {
            if (inblock && nth-- == 0)
                return block;
            inblock = !inblock;
            block.clear();
        } else if (inblock)
            block += text + eol;
    }
    return "";
}

// A forward queue file holds no live entry: every line is blanked out (its
// first character a blank), or there is none.
inline bool queue_done(const std::string &queue)
{
    for (size_t at = 0; at < queue.size(); at = queue.find('\n', at) + 1) {
        if (queue[at] != ' ' && queue[at] != '\r' && queue[at] != '\n')
            return false;
        if (queue.find('\n', at) == std::string::npos)
            break;
    }
    return true;
}

// The names in a directory, without the dot entries; none when it does not exist.
inline std::vector<std::string> entries(const std::string &dir)
{
    std::vector<std::string> v;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.')
                v.push_back(e->d_name);
        closedir(d);
    }
    return v;
}

// A language file whose text n reads "[n]" and then its argument, so that an
// answer shows which text was chosen (see tests/users/cmd_test.cpp).
inline std::string bracket_language()
{
    std::string s = "English\n";
    for (int n = 0; n < 190; n++) {
        bool text = n == 73 || n == 81 || n == 87 || n == 118 || n == 165 || n == 170 || n == 174;
        const char *arg = (n == 64 || n == 79) ? "%d" : text ? "%s" : "";
        s += "\"[" + std::to_string(n) + "]" + arg + (n == 91 ? "" : "\\n") + "\"\n";
    }
    return s;
}

// Received text with its line ends (CR, or CR LF on a telnet link) as LF.
inline std::string text_of(const std::string &got)
{
    std::string s;
    for (size_t i = 0; i < got.size(); i++) {
        if (got[i] == '\r') {
            s += '\n';
            if (i + 1 < got.size() && got[i + 1] == '\n')
                i++;
        } else
            s += got[i];
    }
    return s;
}

// One TCP client of the box's link port, as a telnet user or a partner box:
// everything received so far in `got`, and whether the box ended the stream.
class LinkClient {
public:
    // How received bytes are kept: as they came, or with every line end as LF
    // (the box ends its lines with CR, or CR LF for a telnet-style caller; as
    // LF they read like text).
    enum Mode { raw, cr_to_lf };

    std::string got;

    explicit LinkClient(Mode mode = raw) : mode_(mode) {}
    ~LinkClient() { close(); }
    LinkClient(const LinkClient &) = delete;
    LinkClient &operator=(const LinkClient &) = delete;

    // Connects to the loopback port. While nothing listens there it tries again
    // every 20 ms until `retry_ms` have passed; false when it never got through.
    bool open(int port, int retry_ms = 0)
    {
        close();
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(retry_ms);
        for (;;) {
            fd_ = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons((uint16_t)port);
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (connect(fd_, (sockaddr *)&a, sizeof a) == 0) {
                eof_ = false;
                return true;
            }
            close();
            if (std::chrono::steady_clock::now() >= end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    // Takes the next connection that comes to the test's own listening socket
    // (a partner the box calls); false when none came in time.
    bool accept_on(int lfd, int ms)
    {
        close();
        pollfd p{lfd, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0)
            return false;
        fd_ = accept(lfd, nullptr, nullptr);
        eof_ = false;
        return fd_ >= 0;
    }
    // Closes this side of the stream; nothing more is read after it.
    void close()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }
    // Sends the bytes as they are; a fatal test failure unless all went out.
    // A stream the box has closed gives an error, not a SIGPIPE.
    void send(const std::string &bytes)
    {
        ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), (ssize_t)bytes.size());
    }
    // Reads until `text` is in `got` (true), or the stream ended or the time
    // is up without it (false).
    bool wait(const std::string &text, int ms = 5000) { return wait_after(0, text, ms); }
    // The same, for a `text` that starts at `from` or later in `got`.
    bool wait_after(size_t from, const std::string &text, int ms = 5000)
    {
        return read_until([&] { return got.find(text, from) != std::string::npos; }, ms);
    }
    // Reads until `got` holds at least n bytes (true), or the stream ended or
    // the time is up before (false).
    bool wait_bytes(size_t n, int ms = 5000)
    {
        return read_until([&] { return got.size() >= n; }, ms);
    }
    // Reads to the end of the stream; true when the box ended it in time.
    bool wait_eof(int ms = 5000)
    {
        read_until([] { return false; }, ms);
        return eof_;
    }
    // Sends one line ended by CR and returns what came back until `until`
    // arrived (or the time was up); `got` holds just that answer.
    std::string command(const std::string &line, const std::string &until = "-->", int ms = 5000)
    {
        got.clear();
        send(line + "\r");
        wait(until, ms);
        return got;
    }

private:
    int fd_ = -1;
    bool eof_ = false;
    Mode mode_;
    bool after_cr_ = false;

    // Reads until `done` holds (true), or the stream ended or the time is up
    // without it (false).
    bool read_until(const std::function<bool()> &done, int ms)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!done()) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (eof_ || fd_ < 0 || left.count() <= 0)
                return false;
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, (int)left.count()) > 0)
                take();
        }
        return true;
    }
    // Appends what the socket has; an error or the end of the stream is its end.
    void take()
    {
        char buf[4096];
        ssize_t n = recv(fd_, buf, sizeof buf, 0);
        if (n <= 0) {
            eof_ = true;
            return;
        }
        for (ssize_t i = 0; i < n; i++) {
            if (mode_ == raw)
                got += buf[i];
            else if (!(buf[i] == '\n' && after_cr_))   // the LF of a telnet-style CR LF
                got += buf[i] == '\r' ? '\n' : buf[i];
            after_cr_ = buf[i] == '\r';
        }
    }
};

struct Box {
    std::string home;
    pid_t pid = -1;
    int status = -1;

    explicit Box(const std::string &prog = "quorvel-basic") : prog_(prog)
    {
        char tmpl[] = "/tmp/qve2e.XXXXXX";
        home = mkdtemp(tmpl);
        // The English texts and help, put into the fresh home the way the
        // start command does it.
        std::string make = std::string("'") + QV_SOURCE_DIR + "/scripts/newhome.sh' '" + home + "'";
        EXPECT_EQ(system(make.c_str()), 0) << make;
        // No links unless a test asks for them: boxes never compete for a port.
        std::ofstream(home + "/linkdrv.qvl") << "listen off\n";
    }
    ~Box()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        std::string cmd = "rm -rf '" + home + "'";
        if (system(cmd.c_str()) != 0) {
        }
    }
    std::string bin() const { return std::string(QV_BIN_DIR) + "/" + prog_; }
    // The program that the next start runs in this home.
    void program(const std::string &prog) { prog_ = prog; }

    // Starts the program with its standard output in <home>/stdout.txt and
    // the settings of `env` (QUORVEL_CLOCK, QUORVEL_DFREE, SHORT_TIMERS ...).
    void start(std::vector<std::string> args = {}, std::vector<std::string> env = {})
    {
        pid = fork();
        if (pid == 0) {
            int fd = open((home + "/stdout.txt").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            dup2(fd, 1);
            dup2(fd, 2);
            int nul = open("/dev/null", O_RDONLY);
            dup2(nul, 0);
            setenv("QUORVEL_HOME", home.c_str(), 1);
            setenv("TZ", "UTC", 1);   // the clock settings default from the host zone: the same everywhere
            for (auto &e : env)
                putenv(strdup(e.c_str()));
            std::vector<char *> argv;
            std::string b = bin();
            argv.push_back(b.data());
            for (auto &a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(b.c_str(), argv.data());
            _exit(127);
        }
    }
    // Runs the program to its end and returns its exit status.
    int run(std::vector<std::string> args = {}, int timeout_s = 10)
    {
        start(std::move(args));
        return wait_exit(timeout_s);
    }
    std::string file(const std::string &rel) const { return slurp(home + "/" + rel); }
    // Writes a file in the home, its bytes as given.
    void put(const std::string &rel, const std::string &data) const
    {
        std::ofstream(home + "/" + rel, std::ios::binary) << data;
    }
    // Gives the box a link listener on a free loopback port; the port.
    int listen() const
    {
        int port = free_port();
        put("linkdrv.qvl", "listen 127.0.0.1:" + std::to_string(port) + "\n");
        return port;
    }
    std::string out() const { return file("stdout.txt"); }
    // How many runs in this home have finished their start: each logs its
    // start first and prints its home last. (A box stopped right after its
    // start line may end before its start-up is done.)
    int started() const
    {
        int logged = count_of(file("trace/syslog.qvl"), "Start:"), done = count_of(out(), "Home: ");
        return logged < done ? logged : done;
    }

    bool wait_for(const std::function<bool()> &cond, int timeout_ms = 10000)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (std::chrono::steady_clock::now() < end) {
            if (cond())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return cond();
    }
    bool wait_file_has(const std::string &rel, const std::string &text, int timeout_ms = 10000)
    {
        return wait_for([&] { return file(rel).find(text) != std::string::npos; }, timeout_ms);
    }
    // Exit status, or -1 on a timeout, -2 when killed by a signal.
    int wait_exit(int timeout_s)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
        while (std::chrono::steady_clock::now() < end) {
            int st;
            pid_t r = waitpid(pid, &st, WNOHANG);
            if (r == pid) {
                pid = -1;
                status = WIFEXITED(st) ? WEXITSTATUS(st) : -2;
                return status;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }

private:
    std::string prog_;
};

// Starts a box DB0TST (sysop G4SYS, open to users) that listens for links,
// with further init.qvl lines and environment settings when given; the port,
// or 0 when it did not start. A box started again in the same home waits for
// the end of its own start.
inline int start_user_box(Box &box, const std::string &init_extra = "", std::vector<std::string> env = {})
{
    int before = box.started();
    int port = box.listen();
    box.put("init.qvl", "boxaddress DB0TST.#BAY.DEU.EU\r\nmycall DB0TST\r\nsysopcall G4SYS\r\nboxheader Test\r\n"
                        "disable 0\r\n" +
                            init_extra);
    box.start({"/N"}, std::move(env));
    return box.wait_for([&] { return box.started() > before; }) ? port : 0;
}

// Starts a box as start_user_box does, for users who work with messages:
// the bracket language, G4SYS a sysop by asysop.qvl on every link, and the
// boards of `bulletin` (lines of bulletin.qvl); environment settings when
// given. The port, or 0.
inline int start_board_box(Box &box, const std::string &bulletin, std::vector<std::string> env = {})
{
    box.put("msg/messages.gb", bracket_language());
    box.put("asysop.qvl", "G4SYS none none\r\n");
    box.put("bulletin.qvl", bulletin);
    mkdir((box.home + "/info").c_str(), 0755);
    return start_user_box(box, "", std::move(env));
}

// Logs a call in to the box `own` on `port` as a user, its lines ended by
// `eol`: waits for the prompt.
inline void login_user(LinkClient &u, int port, const std::string &call, int ms = 8000,
                       const std::string &own = "DB0TST", const std::string &eol = "\r")
{
    ASSERT_TRUE(u.open(port, 3000));
    ASSERT_TRUE(u.wait("Callsign : ", ms)) << u.got;
    u.send(call + " " + own + eol);
    // The login drops what was typed ahead: the first prompt comes first.
    ASSERT_TRUE(u.wait("-->", ms)) << u.got;
}

// The line ends a user's program may send: packet terminals CR, telnet CR LF
// or CR NUL, netcat and scripts LF.
struct LineEnd {
    std::string name, bytes;
};
inline const LineEnd line_ends[] = {
    {"CR", "\r"}, {"CR LF", "\r\n"}, {"CR NUL", std::string("\r\0", 2)}, {"LF", "\n"}};
inline void PrintTo(const LineEnd &e, std::ostream *os) { *os << e.name; }
// The name of a test case for a line end ("CRLF").
inline std::string line_end_name(const ::testing::TestParamInfo<LineEnd> &i)
{
    std::string n;
    for (char c : i.param.name)
        if (c != ' ')
            n += c;
    return n;
}

// Bytes as the link carries them to or from a client whose lines end in
// `eol`: on a telnet-style link (a call line ended in CR, CR LF or CR NUL)
// 0xFF travels doubled; a client whose call line ended in a bare LF (netcat)
// is a raw client, whose link carries every byte as it is.
inline std::string on_link(const std::string &bytes, const std::string &eol)
{
    std::string s;
    for (char c : bytes) {
        s += c;
        if ((unsigned char)c == 0xFF && eol != "\n")
            s += c;
    }
    return s;
}
inline std::string off_link(const std::string &bytes, const std::string &eol)
{
    std::string s;
    for (size_t i = 0; i < bytes.size(); i++) {
        s += bytes[i];
        if (eol != "\n" && (unsigned char)bytes[i] == 0xFF && i + 1 < bytes.size() && (unsigned char)bytes[i + 1] == 0xFF)
            i++;
    }
    return s;
}

// The byte values 0 to 255 in order.
inline std::string all_bytes()
{
    std::string s;
    for (int i = 0; i < 256; i++)
        s += (char)i;
    return s;
}

// Logs the call in to the box on `port`, its lines ended by `end`; false when
// the box does not yet take commands ended that way (two commands, each
// answered in time).
inline bool login_ending(LinkClient &u, int port, const std::string &call, const std::string &end)
{
    if (!u.open(port, 3000) || !u.wait("Callsign : ", 8000))
        return false;
    u.send(call + " DB0TST" + end);
    if (!u.wait("-->", 8000))
        return false;
    for (int i = 0; i < 2; i++) {
        u.got.clear();
        u.send("TIME" + end);
        if (!u.wait("-->", 3000))
            return false;
    }
    return true;
}

// The characters of pw at the positions of the box's five-position challenge
// line "DB0TST>  p1 p2 p3 p4 p5" in got (CR turned into LF).
inline std::string five_answer(const std::string &got, const std::string &pw, const std::string &own = "DB0TST")
{
    std::string head = own + "> ";
    size_t at = got.find(head);
    if (at == std::string::npos)
        return "";
    size_t from = at + head.size();
    size_t end = got.find('\n', at);
    std::istringstream in(got.substr(from, end == std::string::npos ? std::string::npos : end - from));
    std::string a;
    for (int p; in >> p;)
        if (p >= 1 && (size_t)p <= pw.size())
            a += pw[(size_t)p - 1];
    return a;
}

// A user at a client whose lines end in `eol` (CR, LF, CR LF or CR NUL),
// with what the box sends kept with LF line ends.
struct TypingUser {
    LinkClient link{LinkClient::cr_to_lf};
    std::string eol;

    // One line as the user types it; what came back up to `until`.
    std::string say(const std::string &line, const std::string &until = "-->", int ms = 10000)
    {
        link.got.clear();
        link.send(line + eol);
        EXPECT_TRUE(link.wait(until, ms)) << line << ": " << link.got;
        return link.got;
    }
};

// The 128-byte lines of the index list.qvl of a board or mailbox directory
// ("info/dx", "user/dl1abc") in the box's home; none when it has no index.
inline std::vector<std::string> index_of(const Box &box, const std::string &dir)
{
    std::string all = box.file(dir + "/list.qvl");
    std::vector<std::string> v;
    for (size_t at = 0; at + 128 <= all.size(); at += 128)
        v.push_back(all.substr(at, 128));
    return v;
}

// The message files (7-character names) of a board or mailbox directory of
// the box's home, read.
inline std::vector<std::string> message_files(const Box &box, const std::string &dir)
{
    std::vector<std::string> v;
    for (const std::string &e : entries(box.home + "/" + dir))
        if (e.size() == 7)
            v.push_back(box.file(dir + "/" + e));
    return v;
}

// The message files of a board or mailbox directory joined, "" when none.
inline std::string messages_in(const Box &box, const std::string &dir)
{
    std::string all;
    for (const std::string &m : message_files(box, dir))
        all += m;
    return all;
}

// A message as a user enters it: the send command, then its text lines and
// the end mark; the answer to the end mark. The box asks for the text with
// text 6 (which the bracket language shows as "[6]").
inline std::string send_message(TypingUser &u, const std::string &command, const std::vector<std::string> &text,
                                const std::string &text_prompt = "[6]")
{
    u.say(command, text_prompt);
    std::string all;
    for (const std::string &l : text)
        all += l + u.eol;
    return u.say(all + "/EX");
}

// A logged-in user (client in cr_to_lf mode) passes the sysop challenge of
// the box `own` against pw, line 1 of its passwd.qvl.
inline void sysop_challenge(LinkClient &u, const std::string &pw, const std::string &own = "DB0TST", int ms = 8000)
{
    u.got.clear();
    u.send("SYSOP\r");
    ASSERT_TRUE(u.wait(own + "> ", ms)) << u.got;
    ASSERT_TRUE(u.wait_after(u.got.find(own + "> "), "\n", ms)) << u.got;
    std::string answer = five_answer(u.got, pw, own);
    ASSERT_EQ(answer.size(), 5u) << u.got;
    u.got.clear();
    u.send(answer + "\r");
    ASSERT_TRUE(u.wait("-->", ms)) << u.got;
}
