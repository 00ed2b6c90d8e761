// The FBB protocol with the test playing the partner on a fake link: the
// proposal lines, a batch received and stored, mails proposed from the queue,
// sent and settled by the answers, the checksum, and the protocol errors that
// end a session without storing or unqueuing anything.
#include <string>

#include "forward/fbb.h"
#include "forward/fwd_fixture.h"
#include "forward/fwdsess.h"
#include "forward/routing.h"
#include "link/l2.h"
#include "link/l2fake.h"
#include "store/bid.h"
#include "store/store_fixture.h"
#include "store/tree.h"
#include "users/alter.h"
#include "base/datetime.h"

namespace {

const char *const partners = "DB0PAR - DB0PAR\n -U\n";   // no polling for new mail

// The end line of a batch without D: the two's complement of the byte sum
// of the lines, each counted with 13 for its line end.
std::string endline(const std::vector<std::string> &lines)
{
    unsigned sum = 0;
    for (const std::string &l : lines) {
        for (unsigned char c : l)
            sum += c;
        sum += 13;
    }
    char b[16];
    snprintf(b, sizeof b, "F> %02X", (unsigned)(-sum & 0xff));
    return b;
}

std::string batch(const std::vector<std::string> &lines)
{
    std::string out;
    for (const std::string &l : lines)
        out += l + "\r";
    return out + endline(lines) + "\r";
}

std::function<void()> onlink;
void onlink_task(char *)
{
    l2_settask();
    setfield(cursession->call, "DB0PAR");
    cursession->fwdmode = 1;
    cursession->options = fwdopt('F');
    char c[8] = "DB0PAR";
    loaduser(c, curuser, 1);
    onlink();
}

class Fbb : public FwdHome {
protected:
    static inline std::string out;
    // Set: while the exchange runs, a second session of DB0PAR is in the box
    // (as when both boxes called each other at the same moment).
    static inline bool second_session = false;
    // Runs an FBB exchange of the box with DB0PAR on fake channel 5, the
    // partner's lines already waiting; `out` gets what the box sent.
    static void exchange(const std::string &input, int outgoing, std::function<void()> after = [] {})
    {
        static int dir;
        static std::string in;
        static std::function<void()> then;
        dir = outgoing;
        in = input;
        then = std::move(after);
        in_box(partners, [] {
            store_setup();
            bidinit(1);
            readtree(cfg.infopath);
            l2fake_open(5);
            l2fake_input(5, in);
            onlink = [] {
                fbb session;
                session.fwdmachine(dir);
            };
            static bool running;
            running = true;
            if (second_session)
                newtask(TF_SESSION, 0,
                        [](char *) {
                            setfield(cursession->call, "DB0PAR");
                            cursession->userjob = 9;   // waiting for proposals
                            while (running)
                                wdelay(100);
                        },
                        "second");
            int id = newtask(TF_SESSION, 5, onlink_task, "DB0PAR");
            for (int i = 0; i < 4000 && tasktab[id]; i++)
                wdelay(50);
            EXPECT_FALSE(tasktab[id]) << "the exchange ended";
            running = false;
            out = l2fake_output(5);
            then();
        });
    }
    static std::string list(const char *board) { return read_file(std::string("user/") + board + "/list.qvl"); }
    static void next_case()
    {
        fresh_kernel();
        l2fake_reset();
    }
    // A personal mail @ DB0PAR and a bulletin queued for the partner.
    static void queue_two()
    {
        queue_personal("DB0PAR", "TURNBID00001", "Personal", 200);
        queue_bulletin_today("ALL", "TURNBID00002", "Bulletin");
    }
};

// --- proposal lines ----------------------------------------------------------------------------

TEST_F(Fbb, ProposalLinesFillTheHeader)
{
    static const struct {
        const char *line;
        int ok;
        char type;
        const char *from, *at, *to, *bid;
        uint32_t bytes;
        int lifetime;
    } cases[] = {
        {"FB P DL1AAA DB0XYZ DL2XYZ BID001 1234", 1, 'P', "DL1AAA", "DB0XYZ", "DL2XYZ", "BID001", 1234, 0},
        {"FA B DL1AAA EU NEWS BID002 99", 1, 'B', "DL1AAA", "EU", "NEWS", "BID002", 99, 0},
        {"FD B DL1AAA WW NEWS BID003 99 30", 1, 'B', "DL1AAA", "WW", "NEWS", "BID003", 99, 30},
        {"FB P DL1AAAAAA DB0XYZ LONGADDRESSEE ABCDEFGHIJKLMNOP 5", 1, 'P', "DL1AAA", "DB0XYZ", "LONGADDR",
         "ABCDEFGHIJKL", 5, 0},
        {"FB P DL1AAA DB0TST.#NOE.AUT.EU DL2XYZ BID004 7", 1, 'P', "DL1AAA", "", "DL2XYZ", "BID004", 7, 0},
        {"FB P DL1AAA DB0TST SYSOP BID005 7", 1, 'P', "DL1AAA", "", "G4SYS", "BID005", 7, 0},
        {"FB B DL1AAA WW SYSOP BID006 7", 1, 'B', "DL1AAA", "WW", "SYSOP", "BID006", 7, 0},
        {"FB P DL1AAA DB0XYZ DL2XYZ BID007 0", 0, 'P', "DL1AAA", "DB0XYZ", "DL2XYZ", "BID007", 0, 0},
        {"FB P DL1AAA DB0XYZ DL2XYZ", 0, 'P', "DL1AAA", "DB0XYZ", "DL2XYZ", "", 0, 0},
        {"FC P DL1AAA DB0XYZ DL2XYZ BID008 5", 0, 0, "", "", "", "", 0, 0},
        {"FBP DL1AAA DB0XYZ DL2XYZ BID008 5", 0, 0, "", "", "", "", 0, 0},
        {"FB", 0, 0, "", "", "", "", 0, 0},
    };
    in_box(partners, [] {
        session_t *s = cursession;
        setfield(s->call, "DB0PAR");
        s->fwdmode = 1;
        fbb f;
        for (const auto &c : cases) {
            s->from[0] = s->to[0] = s->at[0] = s->bid[0] = 0;
            s->type = 0;
            EXPECT_EQ(f.parse_proposal(c.line), c.ok) << c.line;
            if (!c.type)
                continue;
            EXPECT_EQ(s->type, c.type) << c.line;
            EXPECT_STREQ(s->from, c.from) << c.line;
            EXPECT_STREQ(s->at, c.at) << c.line;
            EXPECT_STREQ(s->to, c.to) << c.line;
            EXPECT_STREQ(s->toboard, c.to) << c.line;
            EXPECT_STREQ(s->bid, c.bid) << c.line;
            EXPECT_EQ(s->bytes, c.bytes) << c.line;
            EXPECT_EQ(s->lifetime, c.lifetime) << c.line;
            EXPECT_STREQ(s->fwdby, "DB0PAR") << c.line;
        }
    });
}

// --- receiving ---------------------------------------------------------------------------------

TEST_F(Fbb, BatchIsAnsweredReceivedAndStored)
{
    std::string input = batch({"FB P DL1AAA DB0TST DL2XYZ RXBID0000001 30", "FB P DL1AAA DB0TST DL2XYZ  ",
                               "FB P DL1BBB DB0TST DL2XYZ RXBID0000002 30"}) +
                        "First subject\rline one\rline two\r\x1a\r" + "Second subject\rother text\r\x1a\r" + "FQ\r";
    exchange(input, 0);
    std::vector<std::string> lines = link_lines(out);
    ASSERT_GE(lines.size(), 2u) << out;
    EXPECT_EQ(lines[0], "FS +E+");
    EXPECT_EQ(lines[1], "FF") << "nothing to send back";
    std::string l = list("dl2xyz");
    EXPECT_NE(l.find("First subject"), std::string::npos) << l << out << syslog();
    EXPECT_NE(l.find("Second subject"), std::string::npos) << l;
    EXPECT_EQ(l.size(), 256u) << "two list entries";

    // The same BIDs offered again are refused.
    next_case();
    exchange(batch({"FB P DL1AAA DB0TST DL2XYZ RXBID0000001 30"}) + "FQ\r", 0);
    lines = link_lines(out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "FS -");
    EXPECT_EQ(list("dl2xyz").size(), 256u);
}

TEST_F(Fbb, HomeAndEraseRecordsAreHandedOnNeverStored)
{
    std::string t = std::to_string(now_utc() - 18000);
    std::string input = batch({"FB B DL1CCC THEBOX M MREC00000001 60", "FB B DB0XYZ THEBOX E EREC00000001 60"}) +
                        "DL1CCC.#BAY.DEU.EU " + t + "\r\r***sysfile\r\r\x1a\r" +
                        "NOSUCHBID001\r\r***sysfile\r\r\x1a\r" + "FQ\r";
    exchange(input, 0, [] {
        const char *ref = bidseek("MREC00000001");
        EXPECT_STREQ(ref ? ref : "", "E/M");
        char mybbs[40] = "";
        user_mybbs("DL1CCC", mybbs, 0);
        EXPECT_STREQ(mybbs, "DL1CCC.#BAY.DEU.EU");
    });
    std::vector<std::string> lines = link_lines(out);
    ASSERT_GE(lines.size(), 2u) << out;
    EXPECT_EQ(lines[0], "FS ++");
    EXPECT_EQ(out.find("***"), std::string::npos) << out;
    EXPECT_EQ(read_file("bulletin.qvl").find(" M"), std::string::npos) << "no board m: " << read_file("bulletin.qvl");
    EXPECT_FALSE(exists("info/tmp/m"));
    EXPECT_FALSE(exists("info/tmp/e"));
}

TEST_F(Fbb, NextLineRightBehindTheCtrlZIsRead)
{
    // The partner ends a mail with Ctrl-Z and says FF on the same line; the
    // box, with nothing to send, ends the session with FQ.
    std::string input = batch({"FB P DL1AAA DB0TST DL2XYZ CTLZBID00001 30"}) + "Subject\rtext\r\x1a" + "FF\r";
    exchange(input, 0);
    std::vector<std::string> lines = link_lines(out);
    ASSERT_GE(lines.size(), 3u) << out;
    EXPECT_EQ(lines[0], "FS +");
    EXPECT_EQ(lines[1], "FF");
    EXPECT_EQ(lines.back(), "FQ") << out;
    EXPECT_EQ(out.find("***"), std::string::npos) << out;
    EXPECT_NE(list("dl2xyz").find("Subject"), std::string::npos);
}

TEST_F(Fbb, OnItsTurnTheBoxProposesEveryQueueBeforeFF)
{
    // Both queues go in the session, also while a second session of the
    // partner is in the box; calling or called.
    for (bool second : {false, true})
        for (int outgoing : {1, 0}) {
            SCOPED_TRACE(std::string(second ? "a second session, " : "") + (outgoing ? "calling" : "called"));
            next_case();
            queue_two();
            second_session = second;
            static int round = 0;
            std::string mine = "FB P DL1CCC DB0TST DL2XYZ THEIRBID000" + std::to_string(round++) + " 30";
            // Called, the partner proposes first; the box answers, receives,
            // and proposes its own. Calling, the box proposes first.
            std::string input = outgoing ? "FS ++\r" + batch({mine}) + "Theirs\rtext\r\x1a\rFF\r"
                                         : batch({mine}) + "Theirs\rtext\r\x1a\r" + "FS ++\rFF\r";
            exchange(input, outgoing);
            second_session = false;
            std::vector<std::string> lines = link_lines(out);
            auto at = [&](const std::string &head) {
                for (size_t i = 0; i < lines.size(); i++)
                    if (lines[i].rfind(head, 0) == 0)
                        return (int)i;
                return -1;
            };
            int personal = at("FB P DL2XYZ DB0PAR DL1AAA TURNBID00001"), bulletin = at("FB B DL2XYZ WW ALL TURNBID00002");
            EXPECT_GE(personal, 0) << out;
            EXPECT_GE(bulletin, 0) << out;
            EXPECT_TRUE(at("FF") == -1 || at("FF") > std::max(personal, bulletin)) << "FF only once all went: " << out;
            EXPECT_NE(out.find("\rPersonal\r"), std::string::npos) << out;
            EXPECT_NE(out.find("\rBulletin\r"), std::string::npos) << out;
            EXPECT_EQ(lines.back(), "FQ") << out;
            EXPECT_EQ(out.find("***"), std::string::npos) << out;
            EXPECT_FALSE(exists("fwd/u_db0par.qvl"));
            EXPECT_FALSE(exists("fwd/i_db0par.qvl"));
            EXPECT_NE(list("dl2xyz").find("Theirs"), std::string::npos);
        }
}

TEST_F(Fbb, ProtocolErrorsEndTheSessionWithoutStoring)
{
    const std::string p1 = "FB P DL1AAA DB0TST DL2XYZ ERRBID000001 30";
    const std::string mail = "Subject\rtext\r\x1a\r";
    static const struct {
        const char *name;
        std::string input, answer;
    } cases[] = {
        {"bad checksum", p1 + "\rF> 00\r" + mail, "*** proposal checksum error"},
        {"empty proposal", "F> 00\r", "*** empty proposal"},
        {"six proposals", p1 + "\r" + p1 + "\r" + p1 + "\r" + p1 + "\r" + p1 + "\r" + p1 + "\rF> 00\r",
         "*** too many lines in proposal"},
    };
    for (const auto &c : cases) {
        next_case();
        exchange(c.input, 0);
        std::vector<std::string> lines = link_lines(out);
        ASSERT_GE(lines.size(), 2u) << c.name << ": " << out;
        EXPECT_EQ(lines[0], c.answer) << c.name;
        EXPECT_EQ(lines[1], "*** FBB forwarding error") << c.name;
        EXPECT_EQ(out.find("FS "), std::string::npos) << c.name;
        EXPECT_EQ(list("dl2xyz"), "") << c.name;
    }
}

TEST_F(Fbb, ChecksumMissingIsAcceptedUnlessD1)
{
    for (bool d1 : {false, true}) {
        next_case();
        static bool withd1;
        withd1 = d1;
        in_box(partners, [] {
            store_setup();
            bidinit(1);
            l2fake_open(5);
            l2fake_input(5, "FB P DL1AAA DB0TST DL2XYZ CRCBID000001 30\rF>\r");
            onlink = [] {
                if (withd1)
                    cursession->options |= SID_D1;
                fbb f;
                fbbwork w;
                int r = f.reply_proposal(&w);
                EXPECT_EQ(r, withd1 ? 'c' : 1);
                for (int k = 0; k < 5; k++)
                    bidtmpclear(k);
            };
            int id = newtask(TF_SESSION, 5, onlink_task, "DB0PAR");
            for (int i = 0; i < 400 && tasktab[id]; i++)
                wdelay(50);
            out = l2fake_output(5);
        });
        EXPECT_EQ(link_lines(out).at(0), d1 ? "*** CRC missing" : "FS +");
    }
}

// --- sending -----------------------------------------------------------------------------------

TEST_F(Fbb, QueuedMailIsProposedSentAndSettledByTheAnswer)
{
    static const struct {
        const char *name;
        const char *status;
        bool sent, queued, error;
    } cases[] = {
        {"accepted", "FS +", true, false, false},
        {"accepted from an offset", "FS !0", true, false, false},
        {"refused", "FS -", false, false, false},
        {"later", "FS =", false, true, false},
        {"rejected", "FS R", false, false, false},
        {"bad answer letter", "FS X", false, true, true},
        {"status too short", "FS ", false, true, true},
        {"no status line", "FX +", false, true, true},
        {"held by the sysop", nullptr, false, true, false},
    };
    for (const auto &c : cases) {
        next_case();
        queue_personal("DB0PAR", "TXBID0000001", "Queued subject", 200, c.status ? '!' : 'X');
        static bool queued;
        if (!c.status) {
            // Not proposed at all: the box has nothing and says so.
            exchange("FQ\r", 1);
            EXPECT_EQ(link_lines(out).at(0), "FF") << c.name << ": " << out;
            EXPECT_EQ(read_file("fwd/u_db0par.qvl"), "DL1AAA/AAA0001 200\r\n") << c.name;
            continue;
        }
        exchange(std::string(c.status) + "\rFQ\r", 1, [] {
            static char entries[FBB_ENTRIES];
            char *p = entries;
            queued = getfwdlistentry("DB0PAR", 'u', 5, &p) > 0;
        });
        std::vector<std::string> lines = link_lines(out);
        std::string prop = "FB P DL2XYZ DB0PAR DL1AAA TXBID0000001 ";
        ASSERT_GE(lines.size(), 2u) << c.name << ": " << out;
        EXPECT_EQ(lines[0].substr(0, prop.size()), prop) << c.name;
        EXPECT_EQ(lines[1], endline({lines[0]})) << c.name;
        EXPECT_EQ(out.find("Queued subject\r") != std::string::npos, c.sent) << c.name << ": " << out;
        EXPECT_EQ(out.find("line three\r\x1a\r") != std::string::npos, c.sent) << c.name << out;
        EXPECT_EQ(out.find("*** FBB forwarding error") != std::string::npos, c.error) << c.name;
        EXPECT_EQ(queued, c.queued) << c.name;
    }
}

} // namespace
