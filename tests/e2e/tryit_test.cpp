// The README's "try it": a user talks to the box with the real telnet and nc
// clients, each with its own line ends; every answer comes, and QUIT ends the
// link.
#include <poll.h>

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
} // namespace
