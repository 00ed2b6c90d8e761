// Talk between sessions inside the box: what the sender hears about a
// delivery, the receiver's printing of its queue, and the talk command's
// refusals and warnings. The talk loop and the new-mail notice as a user
// meets them are in tests/e2e/convers_test.cpp.
#include <string>
#include <vector>

#include "kernel/taskmem.h"
#include "services/convers.h"
#include "users/session_home.h"

namespace {
class Convers : public SessionHome {
protected:
    static inline bool done = false;
    // A logged-in session that never reads its queue; its call is the task name.
    static void idle_session(char *name)
    {
        setfield(cursession->call, name);
        while (!done)
            wdelay(100);
    }
    static int start_session(const char *call)
    {
        int id = newtask(TF_SESSION, 0, idle_session, call);
        wdelay(55);   // let it set its call
        return id;
    }
    static std::vector<std::string> queue_of(int id)
    {
        std::vector<std::string> v;
        for (convblock *b = tasktab[id]->session->convq; b; b = b->next)
            v.push_back(b->text);
        return v;
    }
    // Runs fn in a session task logged in as DL1ABC whose window can be read.
    static void as_dl1abc(void (*fn)(char *))
    {
        done = false;
        run(fn, TF_SESSION | TF_WINDOW);
    }
    static void begin()
    {
        boxstart();
        screen_open();
        setfield(cursession->call, "DL1ABC");
    }
    static void end()
    {
        done = true;
        wdelay(200);
        finish();
    }
};

TEST_F(Convers, NoticeTellsTheSenderHowFullTheQueueWas)
{
    static const struct {
        int result;
        const char *want;
    } cases[] = {
        {0, "*** DL2XYZ: user not logged on.\n"},   {10, "*** DL2XYZ: 10 lines pending.\n"},
        {15, "*** DL2XYZ: 15 lines pending.\n"},    {20, "*** DL2XYZ: too many lines pending.\n"},
        {25, "*** DL2XYZ: too many lines pending.\n"}, {1, ""}, {9, ""}, {11, ""}, {19, ""},
    };
    static std::vector<std::string> got;
    got.clear();
    as_dl1abc([](char *) {
        begin();
        for (const auto &c : cases) {
            conv_notice(c.result, "dl2xyz");
            got.push_back(screen_take());
        }
        end();
    });
    ASSERT_EQ(got.size(), std::size(cases));
    for (size_t i = 0; i < got.size(); i++)
        EXPECT_EQ(got[i], cases[i].want) << cases[i].result;
}

TEST_F(Convers, QueuedLinesArePrintedOnceAfterOneLineEnd)
{
    static std::string first, second;
    static int r1, r2;
    as_dl1abc([](char *) {
        begin();
        session_t *s = cursession;
        convin(curtid, s, "DL2XYZ", "hello", 1);
        convin(curtid, s, "\x01", "not a notice", 1);   // unreadable: dropped
        convin(curtid, s, "SYSTEM", "*** Timeout warning!\n", 0);
        r1 = conv_sysmsg(1);
        first = screen_take();
        r2 = conv_sysmsg(1);
        second = screen_take();
        EXPECT_EQ(s->convq, nullptr);
        end();
    });
    EXPECT_EQ(r1, 1);
    EXPECT_EQ(first, "\n*DL2XYZ*: hello\n*** Timeout warning!\n\n");
    EXPECT_EQ(r2, 0);
    EXPECT_EQ(second, "") << "nothing queued: no line end either";
}

TEST_F(Convers, TalkWithATextWarnsAtTenAndFifteenAndDropsTheTwentieth)
{
    static std::vector<std::string> got;
    static std::vector<std::string> queued;
    got.clear();
    as_dl1abc([](char *) {
        begin();
        int rx = start_session("DL2XYZ");
        for (int i = 1; i <= 21; i++) {
            char arg[40];
            snprintf(arg, sizeof arg, "dl2xyz line %d", i);
            convers(arg, "TALK");
            got.push_back(screen_take());
        }
        queued = queue_of(rx);
        end();
    });
    ASSERT_EQ(got.size(), 21u);
    for (int i = 1; i <= 21; i++) {
        std::string want = i == 10 || i == 15 ? "*** DL2XYZ: " + std::to_string(i) + " lines pending.\n"
                           : i >= 20          ? "*** DL2XYZ: too many lines pending.\n"
                                              : "";
        EXPECT_EQ(got[(size_t)i - 1], want) << i;
    }
    ASSERT_EQ(queued.size(), 19u);
    EXPECT_EQ(queued.front(), "*DL1ABC*: line 1");
    EXPECT_EQ(queued.back(), "*DL1ABC*: line 19");
}

TEST_F(Convers, TargetsNobodyHasAreRefusedAndAllReachesTheOthers)
{
    static std::vector<std::string> got;
    static std::vector<std::string> other, own;
    got.clear();
    as_dl1abc([](char *) {
        begin();
        int rx = start_session("DL2XYZ");
        for (const char *arg : {"DL9QQQ x", "12345 x", "", "ALL hi", "DL1ABC to myself"}) {
            char a[40];
            snprintf(a, sizeof a, "%s", arg);
            convers(a, "WRITE");
            got.push_back(screen_take());
        }
        other = queue_of(rx);
        for (convblock *b = cursession->convq; b; b = b->next)
            own.push_back(b->text);
        EXPECT_EQ(cursession->userjob, UJ_CONVERS);
        end();
    });
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(got[0], "*** DL9QQQ: user not logged on.\n");
    EXPECT_EQ(got[1], "[78]WRITE\n") << "not a call";
    EXPECT_EQ(got[2], "[78]WRITE\n") << "no target at all";
    EXPECT_EQ(got[3], "");
    EXPECT_EQ(got[4], "*** DL1ABC: user not logged on.\n") << "no other session of the own call";
    EXPECT_EQ(other, std::vector<std::string>{"*DL1ABC*: hi"});
    EXPECT_TRUE(own.empty());
}

// The background tasks that act for a session (answers to TELL and PING, the
// mailing-list server) start as a copy of it: its talk lines stay its own.
TEST_F(Convers, ACopyOfTheSessionTakesNoneOfItsQueuedLines)
{
    static convblock *copied;
    static std::vector<std::string> kept;
    as_dl1abc([](char *) {
        begin();
        convin(curtid, cursession, "DL2XYZ", "for the creator", 1);
        copied = (convblock *)cursession;   // anything but null
        int id = newtask(TF_SESSION | TF_COPY, 0, [](char *) { copied = cursession->convq; }, "copy");
        SessionHome::wait_until([id] { return !tasktab[id]; });
        kept = queue_of(curtid);
        end();
    });
    EXPECT_EQ(copied, nullptr);
    EXPECT_EQ(kept, std::vector<std::string>{"*DL2XYZ*: for the creator"});
}
} // namespace
