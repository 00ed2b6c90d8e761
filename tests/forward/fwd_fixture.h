// A box for the forward tests: DB0TST.#NOE.AUT.EU with its init.qvl, language
// texts that show their number ("[186]"), and a session task that loads a
// given fwd.qvl before the test body runs.
#pragma once
#include <functional>
#include <string>

#include "base/config.h"
#include "base/datetime.h"
#include "forward/fwdconfig.h"
#include "kernel/session.h"
#include "link/l2.h"
#include "store/store_fixture.h"
#include "users/user.h"
#include "users/session_home.h"

// A task on a link as the partner DB0PAR's session (a known partner): runs
// `onlink` once the session is set up.
inline std::function<void()> onlink;
inline void onlink_task(char *)
{
    l2_settask();
    setfield(cursession->call, "DB0PAR");
    cursession->fwdmode = 1;
    char c[8] = "DB0PAR";
    loaduser(c, curuser, 1);
    onlink();
}

// A personal mail for DL1AAA @ `at` (user/dl1aaa/aaa0001) queued for the
// partner DB0PAR with the size field `size`.
inline void queue_personal(const char *at, const char *bid, const char *subject, int size, char hold = '!')
{
    make_dirs("user/dl1aaa");
    make_dirs("fwd");
    msgfields m;
    m.type = 'P';
    m.to = "DL1AAA";
    m.at = at;
    m.bid = bid;
    m.subject = subject;
    m.hold = hold;
    put_file("user/dl1aaa/aaa0001", message_text(m));
    put_file("fwd/u_db0par.qvl", "DL1AAA/AAA0001 " + std::to_string(size) + "\r\n");
}

// A bulletin of today to `board` @ WW (info/<board>/bbb0001, an old one is
// not forwarded) queued for the partner DB0PAR, with its board in bulletin.qvl.
inline void queue_bulletin_today(const std::string &board, const char *bid, const char *subject, int reqlt = 0)
{
    std::string lower = board;
    for (char &c : lower)
        c = (char)tolower((unsigned char)c);
    make_dirs("info/" + lower);
    make_dirs("fwd");
    msgfields m;
    m.type = 'B';
    m.to = board;
    m.at = "WW";
    m.bid = bid;
    m.reqlt = reqlt;
    m.subject = subject;
    std::string b = message_text(m);
    std::string today = std::string("R:") + datestr(now_utc() - local_offset(), 5) + "z";
    b.replace(b.find("R:250101/1200z"), 14, today);
    put_file("info/" + lower + "/bbb0001", b);
    put_file("bulletin.qvl", lower + " 30 0\r\n");
    put_file("fwd/i_db0par.qvl", board + "/BBB0001 200\r\n");
}

class FwdHome : public SessionHome {
protected:
    static inline std::function<void()> body;
    static inline std::string loadtext;   // what initfwdlist told the session

    // Writes fwd.qvl (unless null), starts the box, loads the forward lists in
    // a session of DL2XYZ and runs b in the same task.
    static void in_box(const char *fwdqvl, std::function<void()> b)
    {
        if (fwdqvl)
            write_text("fwd.qvl", fwdqvl);
        body = std::move(b);
        run(
            [](char *) {
                boxstart();
                cfg.tracelevel = 0;
                screen_open();
                setfield(cursession->call, "DL2XYZ");
                initfwdlist();
                loadtext = screen_take();
                body();
                finish();
            },
            TF_SESSION | TF_WINDOW);
    }

    static std::string syslog() { return read_file("trace/syslog_r.qvl"); }

    // The destinations of boxdest with the calls of their partners, "D:A,B D2:C".
    static std::string dest_table()
    {
        std::string out, word;
        int i = 0;
        for (int p = 0; p < boxdestlen; p++) {
            if (boxdest[p] != ' ') {
                word += boxdest[p];
                continue;
            }
            out += (out.empty() ? "" : " ") + word + ":";
            bool first = true;
            for (int k = 0; k < fwdpartners; k++)
                if (dest_idx[i] & (1u << k)) {
                    out += (first ? "" : ",") + std::string(fp[k].call);
                    first = false;
                }
            word.clear();
            i++;
        }
        return out;
    }
};
