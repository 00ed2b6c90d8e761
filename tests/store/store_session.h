// A session task in a box home with a board tree: the base of the store tests
// that run commands as a user and read what the window shows.
#pragma once
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "store/store_fixture.h"
#include "users/cmd.h"
#include "users/session_home.h"

// The reader: a call with a record, only the subject line as default option, plain user rights.
inline void as_user(const char *call, int sysop = 0)
{
    session_t *s = cursession;
    char c[8];
    snprintf(c, sizeof c, "%s", call);
    loaduser(c, &s->user, 1);
    setfield(s->call, call);
    setfield(s->uplink, "Port 1");
    s->sysop = (uint8_t)sysop;
    s->pwok = 0;
    s->fwdmode = 0;
    s->optset = 0;
    s->user.iread = s->user.uread = 1u << ('W' - 'A');   // the subject shows which message it is
    s->user.lines = 0;
    s->user.lf = 0;
    s->nextnum = 0;
    s->nextboard[0] = 0;
    s->usermail = 0;
    setfield(s->board, "NEWS");
}

class StoreSession : public SessionHome {
protected:
    // bulletin.qvl of the home; each board's directory under "info".
    static inline std::string tree = "news 30 0\r\n";
    static inline std::vector<std::string> boarddirs = {"info/news"};

    // A test that sets its own tree leaves the usual one behind.
    void TearDown() override
    {
        tree = "news 30 0\r\n";
        boarddirs = {"info/news"};
        SessionHome::TearDown();
    }

    // Runs f in a session task with a window whose text can be read, after
    // the box start and the board tree.
    static void in_session(std::function<void()> f)
    {
        body() = std::move(f);
        maintask_with(trampoline, "Test", TF_SESSION | TF_WINDOW);
    }

    // The session's user: the record of the call (made when missing) with
    // change applied and saved, no paging, the session logged in as that
    // call, with sysop rights or not.
    template <class F> static void login_as(const char *call, int sysop, F change)
    {
        session_t *s = cursession;
        char c[8];
        snprintf(c, sizeof c, "%s", call);
        loaduser(c, &s->user, 1);
        change(s->user);
        s->user.lines = 0;
        saveuser(&s->user);
        setfield(s->call, call);
        s->sysop = (uint8_t)sysop;
        s->fwdmode = 0;
        s->lastcheck = 0;
    }
    // What a command line printed.
    static std::string command(const std::string &line)
    {
        screen_take();
        usercmd(line.c_str(), 1);
        return screen_take();
    }

private:
    static std::function<void()> &body()
    {
        static std::function<void()> b;
        return b;
    }
    static void trampoline(char *)
    {
        boxstart();
        store_setup();
        screen_open();
        strcpy(cfg.boxheader, "Test");
        put_file("bulletin.qvl", tree);
        for (const std::string &d : boarddirs)
            make_dirs(d);
        readtree("info");
        body()();
        finish();
    }
};

// The lines of a listing that begin with a number: the number and the line.
inline std::vector<std::pair<int, std::string>> listed(const std::string &out)
{
    std::vector<std::pair<int, std::string>> v;
    for (const std::string &l : lines_of(out)) {
        size_t i = l.find_first_not_of(' ');
        if (i != std::string::npos && l[i] >= '0' && l[i] <= '9')
            v.push_back({atoi(l.c_str() + i), l});
    }
    return v;
}

inline std::vector<int> numbers(const std::string &out)
{
    std::vector<int> v;
    for (auto &[n, l] : listed(out))
        v.push_back(n);
    return v;
}
