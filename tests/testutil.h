// Helpers shared by the unit tests: a fresh temporary home to run in, file reading.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

inline std::string read_file(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

inline int count_of(const std::string &hay, const std::string &needle)
{
    int n = 0;
    for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1))
        n++;
    return n;
}

// Runs body in a child process (a crash of the box is the child's end) while
// parent(pid) runs here; the child's wait status.
inline int in_child(std::function<void()> body, std::function<void(pid_t)> parent = [](pid_t) {})
{
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        body();
        _exit(0);
    }
    parent(pid);
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

// Running processes: those whose command line is exactly these words, and
// those whose parent is the test program.
template <class F> void each_process(F fn)   // fn("/proc/<pid>")
{
    DIR *d = opendir("/proc");
    while (dirent *e = d ? readdir(d) : nullptr)
        if (e->d_name[0] >= '0' && e->d_name[0] <= '9')
            fn(std::string("/proc/") + e->d_name);
    if (d)
        closedir(d);
}

// Processes with this command line that work in our directory: the programs a
// test started (they start in the test's home), not those of other test runs.
inline int processes_named(const std::string &cmdline)
{
    char here[4096];
    if (!getcwd(here, sizeof here))
        return 0;
    int n = 0;
    each_process([&](const std::string &p) {
        std::string c = read_file(p + "/cmdline");
        for (char &ch : c)
            if (!ch)
                ch = ' ';
        char cwd[4096];
        ssize_t len = readlink((p + "/cwd").c_str(), cwd, sizeof cwd - 1);
        n += c == cmdline + " " && len > 0 && std::string(cwd, (size_t)len) == here;
    });
    return n;
}

inline int children_of_ours()
{
    int n = 0;
    each_process([&](const std::string &p) {
        std::string st = read_file(p + "/stat");
        size_t close = st.rfind(')');   // the name may hold blanks; state and parent follow it
        n += close != std::string::npos && atoi(st.c_str() + close + 4) == (int)getpid();
    });
    return n;
}

// Runs each test in its own empty directory with the usual working folders.
// A death test's child (a new run of the test program) finds the parent's
// directory in QV_TEST_HOME and works there, so the parent can read its files.
class TempHome : public ::testing::Test {
protected:
    std::string dir, olddir;
    bool owner = false;
    void SetUp() override
    {
        if (const char *h = getenv("QV_TEST_HOME")) {
            dir = h;
        } else {
            char tmpl[] = "/tmp/qvtest.XXXXXX";
            dir = mkdtemp(tmpl);
            setenv("QV_TEST_HOME", dir.c_str(), 1);
            owner = true;
        }
        char buf[4096];
        olddir = getcwd(buf, sizeof buf) ? buf : "/";
        ASSERT_EQ(chdir(dir.c_str()), 0);
        for (const char *d : {"trace", "temp", "fwd", "fwd/wlog", "log", "msg"})
            mkdir(d, 0755);
#ifdef QV_MSG_GB
        // The English texts, as a fresh home gets them from the start command.
        std::ifstream gb(QV_MSG_GB, std::ios::binary);
        std::ofstream("msg/messages.gb", std::ios::binary) << gb.rdbuf();
#endif
    }
    void TearDown() override
    {
        if (!owner)
            return;
        unsetenv("QV_TEST_HOME");
        if (chdir(olddir.c_str()) != 0)
            return;
        std::string cmd = "rm -rf '" + dir + "'";
        if (system(cmd.c_str()) != 0)
            ADD_FAILURE() << "cannot remove " << dir;
    }
};
