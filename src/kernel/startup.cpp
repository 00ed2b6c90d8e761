// Program start and stop, the desktop task with its hot keys and periodic
// checks, the start of the mailbox proper (mbmainbegin), and the small system
// services (disk and memory figures, bounded formatting, CPU index).
//
// Exit statuses: 0 orderly stop, 1 fatal trace or unusable home, 2 restart
// requested, 3 watchdog or stack fault (for a supervisor to restart us).
#include "kernel/startup.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "base/config.h"
#include "base/datetime.h"
#include "console/window.h"
#include "forward/afwd.h"
#include "forward/fbb.h"
#include "forward/fwdconfig.h"
#include "forward/hadr.h"
#include "kernel/features.h"
#include "kernel/sema.h"
#include "kernel/task.h"
#include "kernel/taskmem.h"
#include "kernel/trace.h"
#include "link/l2.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/sysio.h"
#include "platform/terminal.h"
#include "platform/timers.h"
#include "services/cron.h"
#include "services/runutil.h"
#include "store/bid.h"
#include "store/check.h"
#include "store/convert.h"
#include "store/listfile.h"
#include "store/savemail.h"
#include "store/tree.h"
#include "users/login.h"
#include "users/passwd.h"
#include "users/user.h"

const features_t *features;
std::string homedir;
int16_t stopreq;
const char *stoptext;
volatile int16_t schedstop;
int16_t hotkey, wantwin;
int16_t critdev, critcode;
bool opt_lines25, opt_mono, opt_novideo;
uint32_t starttime;
int linksheld;
int exit_status_restart;

const char *const VERSION_BANNER = "Quorvel Packet-Radio Mailbox V1.06  ";

namespace {
uint32_t cpumax;
const char *const workdirs[] = {"log", "trace", "temp", "fwd", "fwd/export", "fwd/import", "msg", "fwd/fbb", "fwd/wlog"};

void usage(const char *prog)
{
    printf("\n%s [/C] [/M] [/N] [/F]\n", prog);
    printf(" /C  use only 25 lines of the terminal\n /M  use the monochrome colour set\n"
           " /N  no screen: run headless (also when the output is no terminal)\n"
           " /F  show how many files can be open at once\n"
           "The home directory is $QUORVEL_HOME, else the current directory; links\n"
           "arrive and leave as linkdrv.qvl there says.\n");
}

// Without a screen nobody sees the desktop: standard output tells the
// operator where the box lives, where users reach it and why they cannot.
void startup_report()
{
    if (!opt_novideo && term_active())
        return;
    for (int waits = 0; !l2_opened() && waits < 50; waits++)
        wdelay(20);   // the link daemon opens the driver as it starts
    printf("Home: %s\n", homedir.c_str());
    std::string at = l2_listening();
    if (at.empty())
        printf("Links: none (%s)\n", l2_nolinks().c_str());
    else {
        std::string host = at.substr(0, at.rfind(':')), port = at.substr(at.rfind(':') + 1);
        if (host.size() > 1 && host.front() == '[')
            host = host.substr(1, host.size() - 2);
        printf("Links: %s (try: telnet %s %s)\n", at.c_str(), host.c_str(), port.c_str());
    }
    if (cfg.disable)
        printf("Closed to users: disable is 1 in init.qvl (set it to 0 and restart, or type ENABLE as sysop)\n");
    else if (cfg.sfonly)
        printf("Closed to users: sfonly is 1 in init.qvl, only forward partners get in\n");
    else
        printf("Open to users.\n");
    // What still holds its placeholder, named as init.qvl names it.
    bool noheader = !strcmp(cfg.boxheader, BOXHEADER_DEFAULT);
    const char *unset[3];
    int n = 0;
    if (!strcmp(cfg.boxaddress, BOXADDRESS_DEFAULT))
        unset[n++] = "boxaddress";
    if (!strcmp(cfg.sysopcall, SYSOPCALL_DEFAULT))
        unset[n++] = "sysopcall";
    if (noheader)
        unset[n++] = "boxheader";
    if (n) {
        printf("Not configured yet: set ");
        for (int i = 0; i < n; i++)
            printf("%s%s", i == 0 ? "" : i == n - 1 ? " and " : ", ", unset[i]);
        printf(" in init.qvl\n");
    }
    if (noheader)   // genmail writes nothing then
        printf("No mail of its own while boxheader is %s: no acknowledgements, away replies,\n"
               "new-user requests, unknown-route notices, TELL or PING answers\n", BOXHEADER_DEFAULT);
    fflush(stdout);
}

// Opens "$$<n>.$$$" files until one fails or 100 are open, then removes them.
void filetest()
{
    FILE *f[100];
    char name[20];
    int n = 0;
    while (n < 100) {
        snprintf(name, sizeof name, "$$%d.$$$", n);
        f[n] = fopen(name, "wbe");
        if (!f[n])
            break;
        n++;
    }
    printf("FILES=%d\n", n);
    while (n-- > 0) {
        fclose(f[n]);
        snprintf(name, sizeof name, "$$%d.$$$", n);
        remove(name);
    }
}

// The desktop window lies under all others: a full redraw fills it with the desktop colour.
int desk_redraw(int full)
{
    if (full)
        win_clear(attrs[A_DESK]);
    return 1;
}
} // namespace

const char *feature_list()
{
    static char buf[160];
    buf[0] = 0;
    if (!features)
        return buf;
    const struct {
        bool on;
        const char *name;
    } f[] = {{features->mdpw, "mdpw"},         {features->autofwd, "autofwd"},
             {features->runutils, "runutils"}, {features->filefwd, "filefwd"},
             {features->userLT, "userLT"},     {features->extract, "extract"},
             {features->fbbcheckmode, "fbbcheckmode"}, {features->users4convert, "users4convert"},
             {features->mailserver, "mailserver"}, {features->yapp, "yapp"},
             {features->dudadado, "dudadado"}};
    for (auto &e : f)
        if (e.on) {
            if (buf[0])
                strcat(buf, " ");
            strcat(buf, e.name);
        }
    return buf;
}

int cmdline(int argc, char **argv)
{
    printf("%s\n(%s)\n", VERSION_BANNER, feature_list());
    bool filetest_wanted = false;
    for (int i = argc - 1; i >= 1; i--) {
        char c = argv[i][0] ? argv[i][1] : 0;
        if (c >= 'a' && c <= 'z')
            c = (char)(c - 'a' + 'A');
        switch (c) {
        case 'C': opt_lines25 = true; break;
        case 'M': opt_mono = true; break;
        case 'N': opt_novideo = true; break;
        case 'F': filetest_wanted = true; break;
        default:
            usage(argv[0]);
            return 0;
        }
        if (filetest_wanted)
            break;
    }
    if (filetest_wanted) {
        std::string err;
        homedir = home_path();
        if (chdir(homedir.c_str()) != 0) {
            printf("cannot enter home %s: %s\n", homedir.c_str(), strerror(errno));
            return 1;
        }
        filetest();
        return 0;
    }
    return -1;
}

int home_chdir()
{
    std::string h = homedir;
    while (h.size() > 1 && (h.back() == '/' || h.back() == '\\'))
        h.pop_back();
    return chdir(h.c_str());
}

void stop_request(const char *text)
{
    stopreq = 1;
    stoptext = text;
}

void exitmsg()
{
    restorescreen();
    if (fataltext[0]) {
        printf("\a\n>>> unrecoverable error condition:\n    %s\n", fataltext);
        fflush(stdout);
    }
}

int qv_main(int argc, char **argv, const features_t &set)
{
    features = &set;
    settaskfn("main");
    setvbuf(stdout, nullptr, _IOLBF, 0);
    clock_init();
    timers_init();
    int rc = cmdline(argc, argv);
    if (rc >= 0)
        return rc;
    sig_install();
    t_init();
    homedir = home_path();
    if (home_chdir() != 0) {
        printf("cannot enter home %s: %s\n", homedir.c_str(), strerror(errno));
        return 1;
    }
    // The home by its full path from here on: messages name it so, and
    // paths made from it stay right now that it is the current directory.
    if (homedir.empty() || homedir[0] != '/') {
        char cwd[4096];
        if (getcwd(cwd, sizeof cwd))
            homedir = cwd;
    }
    std::string err;
    if (!home_lock(homedir, err)) {
        printf("%s\n", err.c_str());
        return 1;
    }
    videoinit();
    atexit(exitmsg);
    maintask();
    return exit_status_restart;
}

void emptytempdir()
{
    mkdir("temp", 0755);
    bool cleaned = false;
    if (DIR *d = opendir("temp")) {
        while (dirent *e = readdir(d)) {
            if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, ".."))
                continue;
            std::string p = std::string("temp/") + e->d_name;
            if (unlink(p.c_str()) == 0)
                cleaned = true;
        }
        closedir(d);
    }
    if (cleaned)
        trace(1, 0, "emptytempdir", "Cleaned temp directory");
    mkdir("temp", 0755);
}

void mbmainbegin()
{
    settaskfn("mbmainbegin");
    trace(1, 0, "Start", "V1.06 DOS mem %skB hd %ldMB", freemem(0), (long)(dfree(".", 0) / 1024));
    emptytempdir();
    hadr_recover();
    hadr_convert();
    linksheld = 1;
    newtask(0, 0, logind, "logind");
    // The configuration first: the user files' defaults and the language
    // table (speech.qvl for the configured call format) depend on it.
    init_defaults();
    passwd_startcheck();
    userinit();
    bidinit(1);
    initfwdlist();
    if (features && features->autofwd)
        initafwdlist();   // the automatic routes
    startcron();   // the timed jobs, task "crond"
    readtree(cfg.infopath);
    cvtload();
    // The check list is whole again, and stores a crash interrupted are
    // finished or removed, before anything is stored: only then does the
    // login daemon take the links that called meanwhile. (Cron waits before
    // its first job.)
    checkinit();
    savemail_recover();
    names_resume();
    linksheld = 0;
    if (features && features->runutils)
        runutil_init();   // the utilities table
    starttime = now_utc();
    startup_report();
}

void waitkey30()
{
    uint32_t end = now_utc() + 30;
    while (now_utc() < end) {
        if (bios_kbhit()) {
            bios_getkey();
            return;
        }
        io_wait(100);
    }
}

void critical_error()
{
    if (!critdev && !critcode)
        return;
    trace(2, 0, "critical_error", "device=%d errno=%d", critdev, critcode);
    critdev = critcode = 0;
}

void desk_check()
{
    static int pass;
    // No printer port here: neither the watchdog pulse nor the UPS line of it.
    // SIGPWR stands for the UPS line.
    if (++pass >= timer_len(52)) {
        pass = 0;
        if (cfg.usvsense && sig_power_failed() && !stopreq) {
            stop_request("usv failure");
            trace(2, 0, "desktop", "USV failure detected");
        }
    }
    critical_error();
}

void desktop(char *)
{
    settaskfn("desktop");
    for (const char *d : workdirs)
        mkdir(d, 0755);
    fbb_clear_scratch();
    cfg.tracelevel = 0;
    if (curwin) {
        curwin->x1 = 0;
        curwin->y1 = 0;
        curwin->x2 = (int16_t)(scr_cols - 1);
        curwin->y2 = (int16_t)(scr_rows - 1);
        curwin->redraw = desk_redraw;
        wopen();
        win_clear(attrs[A_DESK]);
    }
    newtask(TF_WINDOW, 0, l2sim, "Monitor");
    newtask(TF_WINDOW, 0, tracewin, "Console");
    newtask(TF_SESSION | TF_WINDOW | TF_FOCUS, 0, mbwindows, "Sysop");
    cpuindex();
    // Name, version and a small antenna mast as the logo.
    static const char *const about[] = {"Quorvel Packet-Radio Mailbox", "", "        Version 1.06", "",
                                        "             \x1e", "            /|\\", "           / | \\", nullptr};
    hotkey = 1;
    message("About", about, timer_len(6));
    hotkey = 0;
    while (!stopreq) {
        wdelay(146);
        if (hotkey) {
            char buf[24];
            switch (hotkey) {
            case 23:
                buf[0] = 0;
                if (inputwin("Login", "Call [Boxcall]:", buf, 20) != 27) {
                    for (char *p = buf; *p; p++)
                        if (*p >= 'a' && *p <= 'z')
                            *p = (char)(*p - 'a' + 'A');
                    newtask(TF_SESSION | TF_WINDOW | TF_FOCUS, 0, conwin, buf);
                }
                break;
            case 25:
            case 90: win_zoom(focuswin(), 0); break;
            case 26:
            case 78: wantwin = (int16_t)(focuswin() + 1); break;
            case 27:
            case 82: win_zoom(focuswin(), 1); break;
            case 33:
                if (ynbox("Close window?", 1) == 1)
                    killtask(focustid, 0);
                break;
            case 35:
                wd_set(2);
                restorescreen();
                waitkey30();
                videoinit();
                wd_set(1);
                wantwin = (int16_t)focuswin();
                break;
            case 48:
                snprintf(buf, sizeof buf, "%d", focuswin());
                if (inputwin("Window", "new window:", buf, 3) != 27 && atoi(buf))
                    wantwin = (int16_t)atoi(buf);
                break;
            case 83: scr_saver(1); break;
            case 88:
                if (ynbox("Mailbox shutdown?", 1) == 1)
                    stop_request("alt-x pressed");
                break;
            }
            hotkey = 0;
        }
        scr_saver(0);
        desk_check();
    }
}

uint32_t dfree(const char *path, int which)
{
    // A "X:" drive prefix has no meaning here: the file system holding the path counts.
    if (path && path[0] && path[1] == ':')
        path += 2;
    // A path not made yet lives on the file system of its nearest existing
    // directory, as a DOS path on its drive does.
    std::string p = path && *path ? path : ".";
    struct stat st;
    while (!p.empty() && (stat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))) {
        size_t slash = p.find_last_of('/');
        p = slash == std::string::npos ? "" : p.substr(0, slash ? slash : 1);
    }
    return disk_kb(p.empty() ? "." : p.c_str(), which);
}

const char *freemem(int flag)
{
    static char buf[16];
    if (flag)
        return "-";
    snprintf(buf, sizeof buf, "%u", mem_avail_kb());
    return buf;
}

int resetreadonly(const char *path)
{
    if (!pf_readonly(path))
        return 0;
    trace(1, 0, "resetreadonly", "%s", path);
    if (sema_test(path) != 0)
        return -1;   // a file in use keeps its attribute
    return pf_setwritable(path);
}

int qv_snprintf(char *buf, unsigned bound, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int full = vsnprintf(buf, (size_t)bound + 1, fmt, ap);
    va_end(ap);
    if (full > (int)bound)
        trace(3, 0, "snprintf", "strlen %d overflow %s", full, fmt);
    return full;
}

namespace {
volatile int spin_sink;
}

uint32_t cpuindex()
{
    if (ticks_are_manual())
        return 0;
    uint32_t t0 = ticks();
    while (ticks() == t0) {
    }
    uint32_t start = ticks();
    uint32_t count = 0;
    while (ticks() == start) {
        for (int i = 0; i < 1200; i++)
            spin_sink = i;
        count++;
    }
    if (ticks() - start == 1 && count > cpumax)
        cpumax = count;
    return count;
}

const char *cpuinfo()
{
    static char buf[64];
    if (!cpumax)
        return "CPU: ??";
#if defined(__x86_64__) || defined(__i386__)
    const char *gen = "80686";
#else
    const char *gen = "unknown";
#endif
    snprintf(buf, sizeof buf, "CPU: %s  Index: %ld", gen, (long)cpumax);
    return buf;
}
