// Starting, watching and ending child programs with posix_spawn: no shell
// parses anything here, the caller hands over the argument vector.
//
// A pseudo-terminal child: we keep the slave side open ourselves until the
// child was reaped, so that reading the master never sees a hang-up before the
// child opened its terminal; after that a read reports -1 once the terminal is
// drained and nobody holds it any more.
#include "platform/process.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

extern char **environ;

namespace {
void sleep_ms(int ms)
{
    timespec ts{ms / 1000, (long)(ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

// A descriptor below 3 would be overwritten by the other redirections before
// it is copied: it is handed on through a copy above them.
int high_copy(int fd, int &made)
{
    if (fd < 0 || fd > 2)
        return fd;
    made = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    return made;
}

// The box takes its terminal back after a console child ended.
void console_back(pf_child &c)
{
    if (!c.console)
        return;
    c.console = false;
    sigset_t block, old;
    sigemptyset(&block);
    sigaddset(&block, SIGTTOU);
    pthread_sigmask(SIG_BLOCK, &block, &old);
    tcsetpgrp(STDIN_FILENO, getpgrp());
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

// status < 0: the child is gone without a status for us.
void ended(pf_child &c, int status, int *result)
{
    int r = -1;
    if (status < 0)
        r = -1;
    else if (WIFEXITED(status))
        r = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        r = 128 + WTERMSIG(status);
    c.pid = -1;
    console_back(c);
    if (c.slave >= 0) {
        close(c.slave);
        c.slave = -1;
    }
    if (result)
        *result = r;
}

int open_pty(pf_child &c, char *slavename, size_t size)
{
    int m = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m < 0)
        return errno;
    if (grantpt(m) != 0 || unlockpt(m) != 0 || ptsname_r(m, slavename, size) != 0) {
        int e = errno;
        close(m);
        return e;
    }
    int s = open(slavename, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (s < 0) {
        int e = errno;
        close(m);
        return e;
    }
    winsize ws{};
    ws.ws_row = 25;
    ws.ws_col = 80;
    ioctl(m, TIOCSWINSZ, &ws);
    fcntl(m, F_SETFL, fcntl(m, F_GETFL) | O_NONBLOCK);
    c.pty = m;
    c.slave = s;
    return 0;
}
} // namespace

int pf_spawn(const char *const argv[], const char *dir, pf_term term, const pf_stdio &io, pf_child &child)
{
    child = pf_child{};
    if (!argv || !argv[0] || !argv[0][0])
        return ENOENT;
    char slavename[128];
    if (term == PF_PTY) {
        if (int e = open_pty(child, slavename, sizeof slavename))
            return e;
    }
    posix_spawnattr_t attr;
    posix_spawn_file_actions_t fa;
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_init(&fa);

    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (term == PF_CONSOLE) {
        flags |= POSIX_SPAWN_SETPGROUP;
        posix_spawnattr_setpgroup(&attr, 0);
        posix_spawn_file_actions_addtcsetpgrp_np(&fa, STDIN_FILENO);
    } else
        flags |= POSIX_SPAWN_SETSID;
    posix_spawnattr_setflags(&attr, flags);

    if (dir && *dir)
        posix_spawn_file_actions_addchdir_np(&fa, dir);
    int made[3] = {-1, -1, -1};
    if (term == PF_PTY) {
        // Opened after the new session began, so it becomes the controlling terminal.
        posix_spawn_file_actions_addopen(&fa, 0, slavename, O_RDWR, 0);
        posix_spawn_file_actions_adddup2(&fa, 0, 1);
        posix_spawn_file_actions_adddup2(&fa, 0, 2);
    } else if (term == PF_DETACHED) {
        const int given[3] = {high_copy(io.in, made[0]), high_copy(io.out, made[1]), high_copy(io.err, made[2])};
        for (int n = 0; n < 3; n++) {
            if (given[n] >= 0)
                posix_spawn_file_actions_adddup2(&fa, given[n], n);
            else
                posix_spawn_file_actions_addopen(&fa, n, "/dev/null", n ? O_WRONLY : O_RDONLY, 0);
        }
    }
    posix_spawn_file_actions_addclosefrom_np(&fa, 3);

    pid_t pid = -1;
    int e = posix_spawnp(&pid, argv[0], &fa, &attr, const_cast<char *const *>(argv), environ);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    for (int fd : made)
        if (fd >= 0)
            close(fd);
    if (e != 0) {
        pf_ptyclose(child);
        child = pf_child{};
        return e;
    }
    child.pid = pid;
    child.console = term == PF_CONSOLE;
    return 0;
}

int pf_childwait(pf_child &child, int ms, int *result)
{
    for (;;) {
        if (child.pid < 0) {
            if (result)
                *result = -1;
            return 1;
        }
        int status = 0;
        pid_t r = waitpid(child.pid, &status, WNOHANG);
        if (r == child.pid) {
            ended(child, status, result);
            return 1;
        }
        if (r < 0 && errno != EINTR) {
            ended(child, -1, result);   // not ours any more: nothing to reap
            return 1;
        }
        if (ms <= 0)
            return 0;
        int step = ms < 5 ? ms : 5;
        sleep_ms(step);
        ms -= step;
    }
}

int pf_hangup(pf_child &child)
{
    int result = -1;
    if (child.pid < 0)
        return result;
    kill(-child.pid, SIGHUP);
    kill(-child.pid, SIGCONT);
    if (pf_childwait(child, 1000, &result))
        return result;
    kill(-child.pid, SIGKILL);
    int status = 0;
    while (waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
    }
    ended(child, status, &result);
    return result;
}

int pf_ptyread(pf_child &child, char *buf, int size, int ms)
{
    if (child.pty < 0)
        return -1;
    pollfd p{child.pty, POLLIN, 0};
    int r = poll(&p, 1, ms);
    if (r <= 0)
        return 0;
    ssize_t n = read(child.pty, buf, (size_t)size);
    if (n > 0)
        return (int)n;
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return 0;
    return -1;   // EIO: no program holds the terminal any more
}

int pf_ptywrite(pf_child &child, char byte)
{
    if (child.pty < 0)
        return 1;
    ssize_t n = write(child.pty, &byte, 1);
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return 0;
    return 1;   // taken, or the terminal is gone and the byte with it
}

void pf_ptyclose(pf_child &child)
{
    if (child.pty >= 0)
        close(child.pty);
    if (child.slave >= 0)
        close(child.slave);
    child.pty = child.slave = -1;
}

bool pf_console_tty() { return isatty(STDIN_FILENO) && isatty(STDOUT_FILENO); }

void pf_console_write(const char *buf, int n)
{
    while (n > 0) {
        ssize_t w = write(STDOUT_FILENO, buf, (size_t)n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return;
        buf += w;
        n -= (int)w;
    }
}
