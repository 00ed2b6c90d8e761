// Running other programs (the DOS shell services of the box): `dosshell` in
// its visible mode and as `shellout`, the remote user's bridge, and batch jobs.
//
// Every program starts through pf_spawn with an argument vector; only a command
// the sysop typed or configured is handed to "/bin/sh -c". Where the box may go
// on (shellout, a visible program without a terminal) the task waits in delays;
// where the whole box waits (a program on the console terminal, the remote
// bridge, batch jobs) it waits here without switching, with the watchdog in its
// long period. A task killed while it waits hangs its program up. Scratch
// files: two work names (workname_in) in the home directory, deleted on every path.
#include "kernel/shell.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include "base/fileutil.h"
#include "base/fio.h"
#include "base/utils.h"
#include "console/window.h"
#include "kernel/sema.h"
#include "kernel/startup.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "link/l2.h"
#include "link/termio.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/sysio.h"

namespace {
const char *const SHELL = "/bin/sh";

// The program each task waits for, hung up by the task's at-kill function.
pf_child running[MAXTASKS];
pf_child outside;   // a caller outside any task

void hangup_child(void *arg)
{
    pf_child *c = (pf_child *)arg;
    if (c->pid >= 0)
        pf_hangup(*c);
    pf_ptyclose(*c);
}

// At exit no program of ours runs on unseen.
void hangup_all()
{
    for (pf_child &c : running)
        hangup_child(&c);
    hangup_child(&outside);
}

// The current task's child slot, with its at-kill function registered once per task.
pf_child &childslot()
{
    static bool exit_registered;
    if (!exit_registered) {
        exit_registered = true;
        atexit(hangup_all);
    }
    if (!curtask || curtid < 0 || curtid >= MAXTASKS)
        return outside;
    pf_child &c = running[curtid];
    for (int i = 0; i < curtask->atkillcnt; i++)
        if (curtask->atkill[i] == hangup_child && curtask->atkillarg[i] == &c)
            return c;
    atkill2(hangup_child, &c);
    return c;
}

const char *home() { return homedir.empty() ? "." : homedir.c_str(); }

int start(const char *name, const char *const argv[], pf_term term, const pf_stdio &io, pf_child &c)
{
    int e = pf_spawn(argv, home(), term, io, c);
    if (e == 0)
        return 0;
    trace(2, 0, name, "cannot start %s: %s", argv[0] ? argv[0] : "", strerror(e));
    return -1;
}

// Waits in delays, so that the other tasks go on; with a limit (seconds,
// 0 none) the program is hung up once it has run that long.
int wait_yielding(pf_child &c, int limit_s = 0)
{
    int result;
    uint64_t end = limit_s > 0 ? mono_ms() + (uint64_t)limit_s * 1000 : 0;
    while (!pf_childwait(c, 5, &result)) {
        if (end && mono_ms() >= end) {
            trace(1, 0, "dosshell", "program killed after %d s", limit_s);
            return pf_hangup(c);
        }
        wdelay(55);
    }
    return result;
}

// The whole box waits; a stop request (a signal) hangs the program up.
int wait_blocking(pf_child &c)
{
    int result;
    while (!pf_childwait(c, 100, &result))
        if (sig_stop_pending())
            return pf_hangup(c);
    return result;
}

bool console_shown() { return !opt_novideo && pf_console_tty(); }

bool file_empty(const char *path)
{
    struct stat st;
    return stat(path, &st) != 0 || st.st_size == 0;
}

// Sends a scratch file to the user as text and deletes it.
void send_text(const char *path)
{
    if (!file_empty(path))
        fio_sendfile(path, 0);
    else if (pf_isregular(path))
        filedel(path);
}

int shellout_v(const char *const argv[], int limit_s = 0, bool show = true)
{
    settaskfn("shellout");
    if (!argv || !argv[0] || !argv[0][0])
        return 0;
    char names[2][8];
    int fds[2] = {-1, -1};
    int result = -1;
    for (int i = 0; i < 2; i++) {
        snprintf(names[i], sizeof names[i], "%s", workname_in("", ""));
        fds[i] = s_open(names[i], "swb");
        if (fds[i] < 0) {
            trace(2, 0, "shellout", "cannot create %s", names[i]);
            break;
        }
        s_setopt(fds[i], SO_DELDEATH);
    }
    if (fds[1] >= 0) {
        waitevent(EV_SWITCH);
        pf_stdio io;
        io.out = fds[0];
        io.err = fds[1];
        pf_child &c = childslot();
        if (start("shellout", argv, PF_DETACHED, io, c) == 0)
            result = wait_yielding(c, limit_s);
        waitevent(EV_SWITCH);
    }
    for (int i = 0; i < 2; i++)
        if (fds[i] >= 0)
            s_close(fds[i]);
    if (result != 0 || !show) {
        for (int i = 0; i < 2; i++)
            if (fds[i] >= 0)
                filedel(names[i]);
        return result;
    }
    for (auto &name : names) {
        send_text(name);
        waitevent(EV_SWITCH);
    }
    return 0;
}

// The program's output to the user: without NUL and CR, each byte once the
// link takes it, and the same to the local terminal when the console shows one.
void bridge_out(const char *buf, int n, bool local)
{
    if (local)
        pf_console_write(buf, n);
    for (int i = 0; i < n; i++) {
        unsigned char b = (unsigned char)buf[i];
        if (b == 0 || b == '\r')
            continue;
        while (!out_ready()) {
            if (!l2_isup())
                return;
            io_wait(10);
        }
        put_char(b);
    }
    put_flush();
}

// The remote user's program on a pseudo-terminal: the user's bytes go to it as
// they are, its output comes back, until it ends or the link drops. Nothing
// else of the box runs meanwhile; moving bytes renews the long watchdog period.
int bridge(const char *const argv[], const char *banner)
{
    curuser = nullptr;   // no paging or user settings on the program's output
    bool local = console_shown();
    pf_child &c = childslot();
    if (start("dosshell", argv, PF_PTY, pf_stdio{}, c) != 0)
        return -1;
    if (banner)
        bridge_out(banner, (int)strlen(banner), local);
    int keyslot = -1;   // a byte of the user's that the terminal could not take yet
    int result = -1;
    char buf[512];
    for (;;) {
        if (!l2_isup() || sig_stop_pending()) {
            result = pf_hangup(c);
            break;
        }
        bool moved = false;
        for (int n = 0; n < 256; n++) {
            if (keyslot < 0) {
                if (!input_waiting())
                    break;
                keyslot = get_byte();
            }
            if (!pf_ptywrite(c, (char)keyslot))
                break;
            keyslot = -1;
            moved = true;
        }
        int n = pf_ptyread(c, buf, sizeof buf, 20);
        if (n > 0) {
            bridge_out(buf, n, local);
            moved = true;
        }
        if (moved)
            wd_renew();
        if (pf_childwait(c, 0, &result)) {
            // What it wrote last may still be on its way through the terminal.
            while ((n = pf_ptyread(c, buf, sizeof buf, 100)) > 0)
                bridge_out(buf, n, local);
            break;
        }
    }
    pf_ptyclose(c);
    return result;
}

int visible(const char *const argv[], bool interactive)
{
    static const char *const shell_i[] = {SHELL, "-i", nullptr};
    static const char *const banner = "Type EXIT to return to Quorvel...\n";
    if (interactive)
        argv = shell_i;
    restorescreen();
    int result;
    if (curtask && !curtask->win && curtask->channel > 0) {
        result = bridge(argv, interactive ? banner : nullptr);
    } else if (curtask && curtask->win && console_shown()) {
        if (interactive)
            pf_console_write(banner, (int)strlen(banner));
        pf_child &c = childslot();
        result = start("dosshell", argv, PF_CONSOLE, pf_stdio{}, c) == 0 ? wait_blocking(c) : -1;
        if (!interactive) {
            pf_console_write("\r-- press a key --", 18);
            waitkey30();
            pf_console_write("\r              \r", 16);
        }
    } else {
        // No terminal for it: nothing to read, its output dropped.
        pf_child &c = childslot();
        result = start("dosshell", argv, PF_DETACHED, pf_stdio{}, c) == 0 ? wait_yielding(c) : -1;
    }
    home_chdir();
    videoinit();
    return result;
}

bool plain_name(const char *name) { return name && *name && !strpbrk(name, "/\\"); }
} // namespace

int dosshellv(const char *const argv[], int mode)
{
    settaskfn("dosshell");
    user_t *keptuser = curuser;
    wd_set(2);
    l2_resetall();
    bool empty = !argv || !argv[0] || !argv[0][0];
    int result = mode == 1 ? visible(argv, empty) : shellout_v(argv);
    wd_set(1);
    redrawreq++;
    curuser = keptuser;
    return result;
}

int dosshellv_limit(const char *const argv[], int limit_s, bool show)
{
    settaskfn("dosshell");
    user_t *keptuser = curuser;
    int result = shellout_v(argv, limit_s, show);
    curuser = keptuser;
    return result;
}

int dosshell(const char *command, int mode)
{
    const char *const argv[] = {SHELL, "-c", command, nullptr};
    return dosshellv(command && *command ? argv : nullptr, mode);
}

int shellout(const char *command)
{
    const char *const argv[] = {SHELL, "-c", command, nullptr};
    return shellout_v(command && *command ? argv : nullptr);
}

int batchjob(const char *name)
{
    settaskfn("batchjob");
    if (!plain_name(name)) {
        trace(2, 0, "batchjob", "bad name %s", name ? name : "");
        return -1;
    }
    std::string bat = std::string(name) + ".bat", out = std::string(name) + ".out",
                err = std::string(name) + ".err", script = "./" + bat;
    if (!pf_isregular(bat.c_str())) {
        trace(2, 0, "batchjob", "cannot start %s: not found", bat.c_str());
        return -1;
    }
    wd_set(2);
    int result = -1;
    pf_stdio io;
    io.out = s_open(out.c_str(), "swb");
    io.err = s_open(err.c_str(), "swb");
    if (io.out < 0 || io.err < 0)
        trace(2, 0, "batchjob", "cannot create %s", io.out < 0 ? out.c_str() : err.c_str());
    else {
        const char *const argv[] = {SHELL, script.c_str(), nullptr};
        pf_child &c = childslot();
        if (start("batchjob", argv, PF_DETACHED, io, c) == 0)
            result = wait_blocking(c);
    }
    if (io.out >= 0)
        s_close(io.out);
    if (io.err >= 0)
        s_close(io.err);
    wd_set(1);
    return result;
}
