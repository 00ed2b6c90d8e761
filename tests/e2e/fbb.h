// Debian's fbb mailbox as a real FBB-protocol partner of end-to-end tests, run
// as a black box: a fresh mailbox in a temporary directory, its telnet port
// and sysop console on free loopback ports, partners and users registered at
// its console, mail sent by its sysop, and its stored mail searched. The work
// is done by tests/e2e/fbb/fbbpeer.sh; the program itself runs as a child of
// the test, so that it is always ended.
#pragma once
#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "e2e/e2e.h"

class FbbPeer {
public:
    std::string dir, call;
    int telnet_port = 0, console_port = 0;

    // Whether fbb is installed (the test command installs it).
    static bool installed() { return access("/usr/sbin/xfbbd", X_OK) == 0; }

    explicit FbbPeer(const std::string &mailbox_call = "N0AAA") : call(mailbox_call)
    {
        char tmpl[] = "/tmp/qvfbb.XXXXXX";
        dir = mkdtemp(tmpl);
        telnet_port = free_port();
        console_port = free_port();
    }
    ~FbbPeer()
    {
        stop();
        std::string cmd = "rm -rf '" + dir + "'";
        if (system(cmd.c_str()) != 0) {
        }
    }
    FbbPeer(const FbbPeer &) = delete;
    FbbPeer &operator=(const FbbPeer &) = delete;

    // A fresh mailbox; false when its first run failed.
    bool make() { return script({"make", dir, call, std::to_string(telnet_port)}); }
    // The mailbox `partner` becomes fbb's forward partner, reached at
    // 127.0.0.1:port; fbb types `login` ahead when it calls (a port that asks
    // only for the call). Before start.
    bool partner(const std::string &partner, int port, const std::string &login)
    {
        return script({"partner", dir, partner, std::to_string(port), login});
    }
    // One more forward partner beside those already given, the same way. Before start.
    bool add_partner(const std::string &partner, int port, const std::string &login)
    {
        return script({"addpartner", dir, partner, std::to_string(port), login});
    }
    // Starts the program and waits until its console answers.
    bool start()
    {
        pid_ = fork();
        if (pid_ == 0) {
            int fd = open((dir + "/run.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            dup2(fd, 1);
            dup2(fd, 2);
            setenv("SHIM", QV_BINDLO, 1);
            std::string s = QV_FBBPEER, cp = std::to_string(console_port);
            execl(s.c_str(), s.c_str(), "run", dir.c_str(), cp.c_str(), (char *)nullptr);
            _exit(127);
        }
        for (int i = 0; i < 300; i++) {
            if (listening(console_port) && listening(telnet_port))
                return true;
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                return false;
            }
            usleep(100000);
        }
        return false;
    }
    void stop()
    {
        if (pid_ <= 0)
            return;
        kill(pid_, SIGTERM);
        for (int i = 0; i < 50; i++) {
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                return;
            }
            usleep(100000);
        }
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    // Registers a new call with a password and flags ("M", "B": a partner mailbox).
    bool adduser(const std::string &user, const std::string &password, const std::vector<std::string> &flags)
    {
        std::vector<std::string> a = {"adduser", std::to_string(console_port), call, user, password};
        a.insert(a.end(), flags.begin(), flags.end());
        return script(a);
    }
    // The sysop sends a private mail.
    bool mail(const std::string &to, const std::string &at, const std::string &title,
              const std::vector<std::string> &lines)
    {
        std::vector<std::string> a = {"mail", std::to_string(console_port), call, to, at, title};
        a.insert(a.end(), lines.begin(), lines.end());
        return script(a);
    }
    // One command at the sysop console, until the screen shows `pattern`.
    // ("FW <call>" starts forwarding to a partner at once; given while fbb
    // already has a session with that partner, fbb starts over inside it.)
    bool console(const std::string &command, const std::string &pattern)
    {
        return script({"console", std::to_string(console_port), call, pattern, command});
    }
    // The stored mail files that hold `text`.
    std::vector<std::string> mails_with(const std::string &text) const
    {
        std::vector<std::string> found;
        for (const std::string &sub : entries(dir + "/data/mail"))
            for (const std::string &f : entries(dir + "/data/mail/" + sub))
                if (f.size() > 4 && f.compare(f.size() - 4, 4, ".mes") == 0 &&
                    slurp(dir + "/data/mail/" + sub + "/" + f).find(text) != std::string::npos)
                    found.push_back(dir + "/data/mail/" + sub + "/" + f);
        return found;
    }
    std::string log() const { return slurp(dir + "/run.log"); }

private:
    pid_t pid_ = -1;

    // Runs a step of fbbpeer.sh; its output goes to the run log.
    bool script(const std::vector<std::string> &args) const
    {
        std::string cmd = "SHIM='" QV_BINDLO "' '" QV_FBBPEER "'";
        for (const std::string &a : args)
            cmd += " '" + a + "'";
        cmd += " >> '" + dir + "/steps.log' 2>&1";
        return system(cmd.c_str()) == 0;
    }
    // Whether a socket listens on the loopback port (asked of the system, so
    // that the program sees no connection).
    static bool listening(int port)
    {
        FILE *p = popen("ss -ltnH 2>/dev/null", "r");
        if (!p)
            return false;
        std::string want = "127.0.0.1:" + std::to_string(port) + " ";
        bool found = false;
        char line[512];
        while (fgets(line, sizeof line, p))
            found |= strstr(line, want.c_str()) != nullptr;
        pclose(p);
        return found;
    }
};

// fbb made and started with the box Q0QVL as its forward partner, which it
// calls at `port` typing its own call ahead, and the box registered at fbb as
// a partner mailbox with the password QVLPASS. False when a step failed (its
// output in the steps log, fbb's own in its run log).
inline bool fbb_with_box_partner(FbbPeer &fbb, int port)
{
    return fbb.make() && fbb.partner("Q0QVL", port, fbb.call) && fbb.start() &&
           fbb.adduser("Q0QVL", "QVLPASS", {"M", "B"});
}

// Starts the box `own` (Q0QVL unless named), listening on `port`, with fbb
// as its forward partner reached at fbb's telnet port with the password
// QVLPASS; `more` are the partner's options and further destinations in
// fwd.qvl. Option U: no polling once both sides are done, the box ends the
// session. The box's own pauses are short (fbb's are not). False when it did
// not start.
inline bool start_box_for_fbb(Box &box, int port, const FbbPeer &fbb, const std::string &more = "-U",
                              const std::string &own = "Q0QVL")
{
    box.put("linkdrv.qvl", "listen 127.0.0.1:" + std::to_string(port) + "\nroute " + fbb.call + " 127.0.0.1:" +
                               std::to_string(fbb.telnet_port) + " login QVLPASS\n");
    box.put("init.qvl", "boxaddress " + own + ".#TST.USA.NA\r\nmycall " + own +
                            "\r\nsysopcall G4SYS\r\nboxheader Test\r\ndisable 0\r\nfwdtrace 1\r\n");
    box.put("fwd.qvl", fbb.call + " - " + fbb.call + "\r\n " + more + "\r\n");
    box.start({"/N"}, {SHORT_TIMERS});
    return box.wait_file_has("trace/syslog.qvl", "Start:");
}
