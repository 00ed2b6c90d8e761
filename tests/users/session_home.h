// A home for session tests: the box DB0TST with sysop G4SYS, language texts
// that show their number ("[71]") and arguments, a greeting and a farewell
// text, and a test task that plays the login daemon for fake link channels.
#pragma once
#include <cstdio>
#include <dirent.h>
#include <string>
#include <vector>

#include "base/config.h"
#include "base/texts.h"
#include "kernel/session.h"
#include "kernel/tasklist.h"
#include "link/l2fake.h"
#include "users/login.h"
#include "users/user.h"
#include "kernel/kernel_fixture.h"

inline void write_text(const std::string &path, const std::string &data)
{
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    fwrite(data.data(), 1, data.size(), f);
    fclose(f);
}

class SessionHome : public KernelHome {
protected:
    void SetUp() override
    {
        KernelHome::SetUp();
        l2fake_reset();
        ucache_clear();
        msg_reset();
        write_text("init.qvl", "boxaddress DB0TST.#NOE.AUT.EU\nboxheader Test\nsysopcall G4SYS\ndisable 0\n"
                               "tracelevel 0\n");
        std::string texts = "English\n";
        for (int n = 0; n < MSGTEXTS; n++) {
            std::string arg;
            switch (n) {
            case 18: case 66: case 68: case 70: case 73: case 76: case 78: case 81: case 165: arg = "%s"; break;
            case 69: arg = "%d %d"; break;
            case 7: arg = "%d %s"; break;
            case 9: arg = "%s %d"; break;
            case 75: arg = "%s %s"; break;
            }
            texts += "\"[" + std::to_string(n) + "]" + arg + "\\n\"\n";
        }
        write_text("msg/messages.gb", texts);
        write_text("msg/ctext.gb", "\nWelcome %c%j\n");
        write_text("msg/qtext.gb", "Bye %c\n");
    }
    void TearDown() override
    {
        ucache_clear();
        KernelHome::TearDown();
    }

    // The box's configuration and user files, as the start of the mailbox makes them.
    static void boxstart()
    {
        init_defaults();
        userinit();
    }

    // The record of a call as it is on disk; an empty call when there is none.
    static user_t record(const char *call)
    {
        ucache_clear();
        user_t u{};
        char c[8];
        snprintf(c, sizeof c, "%s", call);
        if (!loaduser(c, &u, 0))
            u.call[0] = 0;
        return u;
    }

    // Waits (in a task) until cond holds, at most about `ms` of box time.
    template <class F> static bool wait_until(F cond, int ms = 20000)
    {
        for (int t = 0; t < ms && !cond(); t += 50)
            wdelay(50);
        return cond();
    }

    // A link session as the login daemon starts it: channel ch connected to the
    // own call `own`, the connection text `conn`. Returns the task id.
    static int connect(int ch, const char *conn, const char *own = "DB0TST-8")
    {
        l2fake_open(ch);
        l2fake_setpeer(ch, own);
        return newtask(TF_SESSION, (int16_t)ch, boxusertask, conn);
    }
    static bool gone(int id) { return !tasktab[id]; }
    // Sends a line once the output of the channel holds `prompt` after `from`.
    static bool answer(int ch, const std::string &prompt, const std::string &line, size_t from = 0)
    {
        if (!wait_until([&] { return l2fake_output(ch).find(prompt, from) != std::string::npos; }))
            return false;
        l2fake_input(ch, line);
        return true;
    }
    // The link goes down: the login daemon ends the task on it.
    static void drop(int ch)
    {
        l2fake_drop(ch);
        killport(ch);
    }
};

// The lines of a link's output (line ends are CR there).
inline std::vector<std::string> link_lines(const std::string &out)
{
    std::vector<std::string> v;
    std::string cur;
    for (char c : out) {
        if (c == '\r') {
            v.push_back(cur);
            cur.clear();
        } else
            cur += c;
    }
    if (!cur.empty())
        v.push_back(cur);
    return v;
}

// True when the texts occur in this order (not necessarily next to each other).
inline bool in_order(const std::string &hay, const std::vector<std::string> &texts)
{
    size_t at = 0;
    for (const std::string &t : texts) {
        size_t p = hay.find(t, at);
        if (p == std::string::npos)
            return false;
        at = p + t.size();
    }
    return true;
}

// What went out on channel ch since the last call with the same `taken`, line
// ends as '\n'.
inline std::string link_since(int ch, std::string &taken)
{
    std::string all = l2fake_output(ch);
    std::string s = all.substr(taken.size());
    taken = all;
    for (char &c : s)
        if (c == '\r')
            c = '\n';
    return s;
}

// The import files waiting in temp.
inline std::vector<std::string> temp_imports()
{
    std::vector<std::string> v;
    if (DIR *d = opendir("temp")) {
        while (dirent *e = readdir(d))
            if (std::string n = e->d_name; n.size() > 4 && n.substr(n.size() - 4) == ".imp")
                v.push_back("temp/" + n);
        closedir(d);
    }
    return v;
}
