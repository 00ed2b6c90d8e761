// End-to-end helpers: start a real quorvel program in a fresh temporary home,
// wait for what it writes, stop it as an operator would.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <arpa/inet.h>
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

// A loopback TCP port that nothing listens on at the moment.
inline int free_port()
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, (sockaddr *)&a, sizeof a);
    socklen_t n = sizeof a;
    getsockname(fd, (sockaddr *)&a, &n);
    close(fd);
    return ntohs(a.sin_port);
}

inline std::string slurp(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

struct Box {
    std::string home;
    pid_t pid = -1;
    int status = -1;

    explicit Box(const std::string &prog = "quorvel-basic") : prog_(prog)
    {
        char tmpl[] = "/tmp/qve2e.XXXXXX";
        home = mkdtemp(tmpl);
        // The English texts, as the start command puts them into a fresh home.
        mkdir((home + "/msg").c_str(), 0755);
        std::ifstream gb(QV_MSG_GB, std::ios::binary);
        std::ofstream(home + "/msg/messages.gb", std::ios::binary) << gb.rdbuf();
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

    // Starts the program with its standard output in <home>/stdout.txt.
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
    std::string out() const { return file("stdout.txt"); }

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

// A user's TCP stream to the box.
struct Stream {
    int fd = -1;
    std::string got;
    ~Stream()
    {
        if (fd >= 0)
            close(fd);
    }
    bool connect_to(int port)
    {
        for (int i = 0; i < 30; i++) {
            fd = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons((uint16_t)port);
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (connect(fd, (sockaddr *)&a, sizeof a) == 0)
                return true;
            close(fd);
            fd = -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }
    void say(const std::string &s) { (void)!write(fd, s.data(), s.size()); }
    // Reads until the text arrived; CR becomes LF.
    bool expect(const std::string &text, int ms = 8000)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (got.find(text) == std::string::npos) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return false;
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, (int)left.count()) <= 0)
                continue;
            char buf[2048];
            ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0)
                return got.find(text) != std::string::npos;
            for (ssize_t i = 0; i < n; i++)
                got += buf[i] == '\r' ? '\n' : buf[i];
        }
        return true;
    }
    // Sends a line and waits for the next prompt; what came back.
    std::string command(const std::string &line)
    {
        got.clear();
        say(line + "\r");
        expect("-->");
        return got;
    }
};
