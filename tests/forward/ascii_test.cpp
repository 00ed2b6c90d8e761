// The plain-text forward protocol on a fake link, the test playing the
// partner DB0PAR: queued mail offered with its send line and sent after OK,
// the queue and the message settled for each answer, bad answers that keep
// the queue entry, messages received from the partner, erase lines, and the
// ends of the exchange.
#include <csignal>
#include <functional>
#include <string>
#include <sys/resource.h>

#include "forward/ascii.h"
#include "forward/fwd_fixture.h"
#include "forward/fwdsess.h"
#include "forward/routing.h"
#include "link/l2.h"
#include "link/l2fake.h"
#include "store/bid.h"
#include "store/change.h"
#include "users/alter.h"
#include "base/datetime.h"
#include "store/store_fixture.h"

namespace {

const char *const partners = "DB0PAR AAAAAAAAAAAAAAAAAAAAAAAA DB0PAR\n";


class Ascii : public FwdHome {
protected:
    // When set: runs in the box right before the session starts.
    static inline std::function<void()> at_start;
    void TearDown() override
    {
        at_start = nullptr;
        FwdHome::TearDown();
    }
    // A personal mail for DL1AAA @ DB0PAR queued for the partner.
    static void queue_usermail(char hold = '!') { queue_personal("DB0PAR.#BAY.DEU.EU", "USR0001DB0TS", "Private", 100, hold); }
    // Runs the machine (outgoing) in a session of DB0PAR on fake channel 5,
    // the partner's lines already waiting; what the box sent comes back.
    static std::string exchange(const std::string &input, int outgoing = 1)
    {
        static std::string in, out;
        static int dir;
        in = input;
        dir = outgoing;
        in_box(partners, [] {
            cfg.fwdtrace = 1;
            l2fake_open(5);
            l2fake_input(5, in);
            onlink = [] {
                cursession->options = fwdopt('A') | fwdopt('B') | fwdopt('H') | fwdopt('M');
                ascii_fwdmachine(dir);
            };
            if (at_start)
                at_start();
            int id = newtask(TF_SESSION, 5, onlink_task, "DB0PAR");
            for (int i = 0; i < 800 && tasktab[id]; i++)
                wdelay(50);
            EXPECT_FALSE(tasktab[id]) << "the exchange ended";
            out = l2fake_output(5);
        });
        return out;
    }
};

TEST_F(Ascii, QueuedUserMailIsSettledByTheAnswer)
{
    struct Case {
        const char *answer;
        bool text_sent;      // subject and text went out
        bool entry_kept;     // the queue entry stays
        const char *line2;   // expected start of line 2 (*F: erased)
    };
    static const Case cases[] = {
        // mail to a call-sign box is erased here once the partner has it
        {"OK\r", true, false, "*F"},
        {"NO - already have it\r", false, false, "*F"},
        {"REJ - not wanted\r", false, false, "DB0PAR "},
        {"LATER - busy\r", false, true, "DB0PAR "},
        {"E\r", false, true, "DB0PAR "},   // not now, as LATER
        {"WHAT?\r", false, true, "DB0PAR "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.answer);
        fresh_kernel();
        remove("trace/sfhold.qvl");
        remove("fwd/wlog/r_db0par.qvl");
        queue_usermail();
        // line 2 names the partner so that markfwd can mark it
        std::string t = read_file("user/dl1aaa/aaa0001");
        size_t l2 = t.find('\n') + 1;
        t.replace(l2, 7, "DB0PAR ");
        put_file("user/dl1aaa/aaa0001", t);
        std::string out = exchange(std::string(c.answer) + ">\r***done\r");
        std::vector<std::string> lines = link_lines(out);
        ASSERT_FALSE(lines.empty()) << out;
        // user mail @ the partner's own call goes without its @ part
        EXPECT_EQ(lines[0], "SP DL1AAA < DL2XYZ $USR0001DB0TS");
        EXPECT_EQ(out.find("\rPrivate\rR:250101/1200z @:DB0TST\r") != std::string::npos,
                  c.text_sent)
            << out;
        std::string queue = exists("fwd/u_db0par.qvl") ? read_file("fwd/u_db0par.qvl") : "";
        EXPECT_EQ(queue.find("DL1AAA/AAA0001") == 0, c.entry_kept) << queue;
        std::string msg = read_file("user/dl1aaa/aaa0001");
        std::string line2 = msg.substr(msg.find('\n') + 1, 7);
        EXPECT_EQ(line2.substr(0, strlen(c.line2)), c.line2) << msg.substr(0, 200);
        EXPECT_EQ(out.find("\x1a\r") != std::string::npos, c.text_sent);
        // A sent mail is measured for the link quality, as in FBB.
        std::string q = read_file("fwd/wlog/r_db0par.qvl");
        EXPECT_EQ(q.find("M DB0PAR DB0PAR ") == 0, c.text_sent) << q;
        if (!strncmp(c.answer, "WHAT", 4)) {
            EXPECT_NE(out.find("***send_error\r"), std::string::npos) << out;
        }
        if (!strncmp(c.answer, "REJ", 3)) {
            EXPECT_NE(read_file("trace/sfhold.qvl").find("rejected"), std::string::npos);
        }
    }
}

TEST_F(Ascii, HeldMailStaysQueuedAndGoesOnceReleased)
{
    for (char mark : {'X', 'M'}) {
        SCOPED_TRACE(mark);
        fresh_kernel();
        queue_usermail(mark);
        std::string out = exchange("***done\r");
        EXPECT_EQ(out.find("SP "), std::string::npos) << "not offered: " << out;
        EXPECT_EQ(read_file("fwd/u_db0par.qvl"), "DL1AAA/AAA0001 100\r\n");
        // The sysop releases it: it is queued again and goes.
        fresh_kernel();
        in_box(partners, [] {
            session_t *s = cursession;
            ASSERT_EQ(setfullpath("DL1AAA/AAA0001"), 1);
            setfield(s->boardname, "DL1AAA");
            s->optset = 1u << ('U' - 'A');
            EXPECT_EQ(hold(), 1);
        });
        fresh_kernel();
        l2fake_reset();
        out = exchange("OK\r>\r***done\r");
        EXPECT_EQ(link_lines(out).at(0), "SP DL1AAA < DL2XYZ $USR0001DB0TS") << out;
        EXPECT_NE(out.find("\rPrivate\r"), std::string::npos) << out;
        EXPECT_FALSE(exists("fwd/u_db0par.qvl")) << read_file("fwd/u_db0par.qvl");
    }
}

TEST_F(Ascii, MessagesOfThePartnerAreStored)
{
    std::string out = exchange("SP DL2XYZ < DB0PAR $PAR0001DB0PA\rHello there\rsome text\r\x1a\r"
                               "F>\r***done\r");
    std::vector<std::string> lines = link_lines(out);
    ASSERT_GE(lines.size(), 3u) << out;
    EXPECT_EQ(lines[0], "F>") << "nothing queued: the box hands over the turn";
    EXPECT_EQ(lines[1], "OK");
    EXPECT_NE(out.find("OK\r>\r"), std::string::npos) << out;
    std::string list = read_file("user/dl2xyz/list.qvl");
    EXPECT_NE(list.find("PAR0001DB0PA"), std::string::npos) << list;
    EXPECT_NE(list.find("Hello there"), std::string::npos) << list;
}

// A send line longer than the protocol allows is refused whole: its rest is
// never taken for the subject, nor the subject for the text.
TEST_F(Ascii, OverlongSendLineIsRefused)
{
    auto padded = [](const std::string &bid, size_t len) {
        std::string head = "SP DL2XYZ", tail = " < DB0PAR $" + bid;
        return head + std::string(len - head.size() - tail.size(), ' ') + tail;
    };
    std::string longest = padded("PAR0003DB0PA", 117), over = padded("PAR0004DB0PA", 118);
    ASSERT_EQ(longest.size(), 117u);
    // After each refusal the partner goes on with its next offer.
    std::string out = exchange("SP DL2XYZ < DB0PAR $" + std::string(180, 'Q') + "\r" + over + "\r" + longest + "\rSubject three\rtext three\r\x1a\r" +
                                   "SP DL2XYZ < DB0PAR $PAR0002DB0PA\rSubject two\rtext two\r\x1a\rF>\r***done\r",
                               0);
    std::vector<std::string> answers;
    for (const std::string &l : link_lines(out))
        if (l != ">")
            answers.push_back(l);
    std::vector<std::string> want = {"REJ - SEND LINE TOO LONG", "REJ - SEND LINE TOO LONG", "OK", "OK", "***done"};
    EXPECT_EQ(answers, want) << out;
    std::string list = read_file("user/dl2xyz/list.qvl");
    EXPECT_EQ(list.size(), 256u) << list;
    EXPECT_NE(list.find("Subject three"), std::string::npos) << list;
    EXPECT_NE(list.find("Subject two"), std::string::npos) << list;
    EXPECT_EQ(list.find("QQQ"), std::string::npos) << list;
    EXPECT_EQ(list.find("PAR0004"), std::string::npos) << list;
}

TEST_F(Ascii, AMessageTheDiskDoesNotKeepEndsTheSessionBeforeThePrompt)
{
    // The box said OK and cannot keep the message (a full disk, here a file
    // size limit below the message file's size): the prompt that would tell
    // the partner it arrived never comes, so the partner keeps it queued.
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    auto oldsig = signal(SIGXFSZ, SIG_IGN);
    at_start = [&old] {
        rlimit small = old;
        small.rlim_cur = 4096;
        setrlimit(RLIMIT_FSIZE, &small);
    };
    std::string out = exchange("SP DL2XYZ < DB0PAR $PAR0002DB0PA\rToo big\r" + std::string(5000, 't') +
                               "\r\x1a\rF>\r***done\r");
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, oldsig);
    std::vector<std::string> lines = link_lines(out);
    ASSERT_GE(lines.size(), 2u) << out;
    EXPECT_EQ(lines[1], "OK");
    EXPECT_EQ(lines.size(), 2u) << "no prompt after the mail: " << out;
    EXPECT_EQ(read_file("user/dl2xyz/list.qvl"), "");
}

TEST_F(Ascii, HomeAndEraseRecordsAreHandedOnNeverStored)
{
    static std::string t;
    t = std::to_string(now_utc() - 18000);
    std::string out = exchange("S M @ THEBOX < DL1CCC $MREC00000002 DL1CCC.#BAY.DEU.EU " + t + "\r\x1a\r"
                               "S E @ THEBOX < DB0XYZ $EREC00000002 NOSUCHBID001\r\x1a\r"
                               "F>\r***done\r", 0);
    std::vector<std::string> lines = link_lines(out);
    ASSERT_GE(lines.size(), 4u) << out;
    EXPECT_EQ(lines[1], "OK") << out;
    EXPECT_EQ(out.find("***syntax_error"), std::string::npos) << out;
    EXPECT_EQ(count_of(out, "OK\r"), 2) << out;
    in_box(partners, [] {
        bidinit(1);
        const char *ref = bidseek("MREC00000002");
        EXPECT_STREQ(ref ? ref : "", "E/M");
        char mybbs[40] = "";
        user_mybbs("DL1CCC", mybbs, 0);
        EXPECT_STREQ(mybbs, "DL1CCC.#BAY.DEU.EU");
    });
    EXPECT_EQ(read_file("bulletin.qvl").find(" M"), std::string::npos) << read_file("bulletin.qvl");
    EXPECT_FALSE(exists("info/tmp/m"));
    EXPECT_FALSE(exists("info/tmp/e"));
}

TEST_F(Ascii, SessionEnds)
{
    struct Case {
        const char *input;
        int outgoing;
        const char *last;   // the last line the box sent
    };
    static const Case cases[] = {
        {">\r>\r>\r>\r>\r>\r>\r", 0, "***syntax_error"},
        {">\r>\r>\r>\r>\r>\r***done\r", 0, ">"},
        {"GARBAGE\r", 0, "***syntax_error"},
        {"F>\r", 0, "***done"},
        {"***done\r", 1, "F>"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.input);
        fresh_kernel();
        std::vector<std::string> lines = link_lines(exchange(c.input, c.outgoing));
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), c.last);
    }
}

} // namespace
