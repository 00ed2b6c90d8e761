// Idle wait over poll(), signal flags with a self-pipe, the injected keyboard
// buffer, the home lock, disk and memory figures.
#include "platform/sysio.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

namespace {
// Element 0 is the read end that io_wait polls, element 1 the end poke writes to. Both stay -1
// when no pipe could be made; then poke does nothing.
int wakepipe[2] = {-1, -1};
std::vector<int> watched;
volatile sig_atomic_t stop_signal = 0;
volatile sig_atomic_t power_failed = 0;
std::deque<uint16_t> keybuf;
void (*keyreader)();
int lockfd = -1;

void make_pipe()
{
    if (wakepipe[0] >= 0)
        return;
    // Both ends are non-blocking: the drain loop in io_wait has to stop at an empty pipe, and a
    // signal handler must not hang on a full one.
    if (pipe2(wakepipe, O_CLOEXEC | O_NONBLOCK) != 0)
        wakepipe[0] = wakepipe[1] = -1;
}

void poke()
{
    if (wakepipe[1] >= 0) {
        char c = 1;
        // A write to a full pipe may fail: the bytes already in it wake the poll just as well.
        ssize_t r = write(wakepipe[1], &c, 1);
        (void)r;
    }
}

void on_stop(int sig)
{
    // The write in poke may change errno, so the interrupted code gets its own value back.
    int e = errno;
    stop_signal = sig;
    poke();
    errno = e;
}

void on_power(int)
{
    int e = errno;
    power_failed = 1;
    poke();
    errno = e;
}
} // namespace

void io_watch(int fd)
{
    if (std::find(watched.begin(), watched.end(), fd) == watched.end())
        watched.push_back(fd);
}

void io_unwatch(int fd) { watched.erase(std::remove(watched.begin(), watched.end(), fd), watched.end()); }

void io_wake()
{
    make_pipe();
    poke();
}

void io_wait(int ms)
{
    make_pipe();
    // While a key is queued or a stop request is not cleared, every wait only looks at the
    // descriptors and returns at once.
    if (!keybuf.empty() || stop_signal)
        ms = 0;
    std::vector<pollfd> fds;
    // The pipe has to come first: the test after the poll takes fds[0] for it.
    if (wakepipe[0] >= 0)
        fds.push_back({wakepipe[0], POLLIN, 0});
    // Watched descriptors are not read here. Their owner must read them, or the next wait returns
    // at once.
    for (int fd : watched)
        fds.push_back({fd, POLLIN, 0});
    int r = poll(fds.data(), fds.size(), ms < 0 ? 0 : ms);
    if (r > 0 && wakepipe[0] >= 0 && (fds[0].revents & POLLIN)) {
        char buf[64];
        // Emptying the pipe makes many pokes count as one wake-up.
        while (read(wakepipe[0], buf, sizeof buf) > 0) {
        }
    }
}

void sig_install()
{
    // The handlers call poke, which never makes a pipe, so it must exist before they are
    // installed.
    make_pipe();
    struct sigaction sa{};
    sigemptyset(&sa.sa_mask);
    sa.sa_handler = on_stop;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    sa.sa_handler = on_power;
    sigaction(SIGPWR, &sa, nullptr);
    sa.sa_handler = SIG_IGN;
    sigaction(SIGHUP, &sa, nullptr);
    sigaction(SIGPIPE, &sa, nullptr);
}

int sig_stop_pending() { return stop_signal; }
void sig_stop_clear() { stop_signal = 0; }
bool sig_power_failed() { return power_failed != 0; }

void bios_set_reader(void (*fn)()) { keyreader = fn; }

bool bios_kbhit()
{
    // The reader runs first, so keys it queues through bios_inject count in this same call.
    if (keyreader)
        keyreader();
    return !keybuf.empty();
}

uint16_t bios_getkey()
{
    if (!bios_kbhit())
        return 0;
    uint16_t k = keybuf.front();
    keybuf.pop_front();
    return k;
}

void bios_inject(uint16_t key)
{
    keybuf.push_back(key);
    io_wake();
}

void bios_clear() { keybuf.clear(); }

std::string home_path()
{
    const char *h = getenv("QUORVEL_HOME");
    if (h && *h)
        return h;
    char buf[4096];
    if (getcwd(buf, sizeof buf))
        return buf;
    return ".";
}

bool home_lock(const std::string &home, std::string &err)
{
    std::string p = home + "/quorvel.lck";
    int fd = open(p.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        err = "cannot open " + p + ": " + strerror(errno);
        return false;
    }
    // The lock belongs to the open file and ends with the process, so a lock file left behind does
    // not stop the next start.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        err = "mailbox already running in " + home;
        return false;
    }
    char pid[32];
    int n = snprintf(pid, sizeof pid, "%d\n", (int)getpid());
    // The file is emptied only once the lock is held; a failed attempt leaves the running holder's
    // pid in place.
    if (ftruncate(fd, 0) == 0 && write(fd, pid, n) != n) {
        // the pid is only a hint for people; the lock is what counts
    }
    lockfd = fd;
    return true;
}

void home_unlock()
{
    if (lockfd >= 0) {
        close(lockfd);
        lockfd = -1;
    }
}

namespace {
// The free space tests set: -1 none, -2 not yet read from the environment.
int64_t fakefree = -2;
} // namespace

// Every negative value becomes -1, since -2 would make disk_kb read the environment again.
void disk_setfree(int64_t kb) { fakefree = kb < 0 ? -1 : kb; }

uint32_t disk_kb(const char *path, int which)
{
    if (fakefree == -2) {
        const char *env = getenv("QUORVEL_DFREE");
        fakefree = env && *env >= '0' && *env <= '9' ? strtoll(env, nullptr, 10) : -1;
    }
    // Only the free figure is replaced; the total stays the real one.
    if (!which && fakefree >= 0)
        return fakefree > 0xFFFFFFFFll ? 0xFFFFFFFFu : (uint32_t)fakefree;
    struct statvfs st;
    if (statvfs(path && *path ? path : ".", &st) != 0)
        return 0;
    unsigned long long blocks = which ? st.f_blocks : st.f_bavail;
    // For example, 1000000 blocks of 4096 bytes give 4000000 kB.
    unsigned long long kb = blocks * st.f_frsize / 1024;
    // Sizes too large for 32 bits are held at the maximum instead of wrapping to a small number.
    return kb > 0xFFFFFFFFull ? 0xFFFFFFFFu : (uint32_t)kb;
}

uint32_t mem_avail_kb()
{
    FILE *f = fopen("/proc/meminfo", "re");
    if (!f)
        return 0;
    char line[128];
    unsigned long kb = 0;
    // Without a matching line kb stays 0, the same answer as for a file that cannot be opened.
    while (fgets(line, sizeof line, f))
        if (sscanf(line, "MemAvailable: %lu kB", &kb) == 1)
            break;
    fclose(f);
    return kb > 0xFFFFFFFFul ? 0xFFFFFFFFu : (uint32_t)kb;
}
