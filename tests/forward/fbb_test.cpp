// The FBB protocol with the test playing the partner on a fake link: the
// proposal lines, a batch received and stored, mails proposed from the queue,
// sent and settled by the answers, the checksum, the protocol errors that end
// a session without storing or unqueuing anything, and a link lost inside a
// mail, which leaves nothing of it.
#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <sys/resource.h>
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
#include "base/classic_lzhuf.h"
#include "base/crc.h"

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
// The partner's identifier letters of the next exchange.
uint32_t partner_options;
// The partner of the next exchange, and (when set) the identifier it sends
// first, which then gives its letters.
std::string partner_call = "DB0PAR", partner_sid;
void onlink_task(char *)
{
    l2_settask();
    setfield(cursession->call, partner_call.c_str());
    cursession->fwdmode = 1;
    cursession->options = partner_options ? partner_options : fwdopt('F');
    char c[8];
    setfield(c, partner_call.c_str());
    loaduser(c, curuser, 1);
    if (!partner_sid.empty()) {
        char buf[120];
        if (!sidauswert(buf, 0))
            return;
    }
    onlink();
}

class Fbb : public FwdHome {
protected:
    static inline std::string out;
    // Set: while the exchange runs, a second session of DB0PAR is in the box
    // (as when both boxes called each other at the same moment).
    static inline bool second_session = false;
    // Set: the partner's link is down behind its lines (it closed after them).
    static inline bool closed_behind = false;
    // Set: the partner's link goes down once the box has read all its input
    // (the partner's input just ends, as when a link breaks).
    static inline bool cut = false;
    // When set: runs in the box right before the session starts.
    static inline std::function<void()> at_start;
    // Runs an FBB exchange of the box with the partner (DB0PAR unless set
    // otherwise) on fake channel 5, the partner's lines (its identifier
    // first, when set) already waiting; `out` gets what the box sent.
    static void exchange(const std::string &input, int outgoing, std::function<void()> after = [] {})
    {
        static int dir;
        static std::string in;
        static std::function<void()> then;
        dir = outgoing;
        in = partner_sid.empty() ? input : partner_sid + "\r" + input;
        then = std::move(after);
        in_box((partner_call + " - " + partner_call + "\n -U\n").c_str(), [] {
            store_setup();
            make_dirs("fwd/fbb");
            bidinit(1);
            readtree(cfg.infopath);
            l2fake_open(5);
            l2fake_input(5, in);
            if (closed_behind)
                l2fake_drop(5);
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
            l2_rxwatch(5);
            if (at_start)
                at_start();
            int id = newtask(TF_SESSION, 5, onlink_task, partner_call.c_str());
            for (int i = 0; i < 4000 && tasktab[id]; i++) {
                if (cut && l2_rxdry(5))
                    l2fake_drop(5);
                wdelay(50);
            }
            EXPECT_FALSE(tasktab[id]) << "the exchange ended";
            running = false;
            out = l2fake_output(5);
            then();
        });
    }
    // Every test starts with DB0PAR, letters set by the test, a link that stays up.
    void TearDown() override
    {
        partner_call = "DB0PAR";
        partner_sid.clear();
        partner_options = 0;
        cut = false;
        at_start = nullptr;
        SessionHome::TearDown();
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

TEST_F(Fbb, PartnerThatClosesTheLinkBehindItsFQEndsCleanly)
{
    // Nothing either way: the box says FF, the partner FQ and is gone.
    closed_behind = true;
    exchange("FQ\r", 1);
    closed_behind = false;
    EXPECT_EQ(out, "FF\r");
}

TEST_F(Fbb, LinkLostInsideAMailStoresNothingAndEndsTheSession)
{
    // The link breaks inside a mail's text, and inside its binary part (the
    // partner's software takes binary parts): the reception ends at once,
    // nothing of the mail is kept, and its BID stays unknown, so that the
    // partner offers it again.
    static const struct {
        const char *name, *sid;
        std::string text;
        const char *traced;
    } cases[] = {
        {"text", "", "Subject\rline one\rline two\r", "writetext: link lost DL1AAA>DL2XYZ $LOSTBID00001"},
        {"binary part", "[THEBOX-1.9-FHM$]", "Subject\rline one\r#BIN#1000#|12345#$585DBF7D#x.bin\rsome bytes",
         "writebin: part cut at 10 of 1000 bytes DL1AAA>DL2XYZ $LOSTBID00001"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        next_case();
        partner_sid = c.sid;
        cut = true;
        exchange(batch({"FB P DL1AAA DB0TST DL2XYZ LOSTBID00001 30"}) + c.text, 0, [] {
            EXPECT_EQ(bidseek("LOSTBID00001"), nullptr);
        });
        cut = false;
        EXPECT_EQ(link_lines(out).at(0), "FS +") << out;
        EXPECT_EQ(list("dl2xyz"), "");
        std::error_code ec;
        for (const auto &e : std::filesystem::directory_iterator("user/dl2xyz", ec))
            ADD_FAILURE() << "left behind: " << e.path();
        EXPECT_NE(syslog().find(c.traced), std::string::npos) << syslog();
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

TEST_F(Fbb, AMailDroppedAfterItsPlusIsTracedWithItsBidAndReason)
{
    // Another session holds the BID in its reception slot when the mail's
    // text has come: the mail is not stored, and the log says which and why.
    in_box(partners, [] {
        store_setup();
        bidinit(1);
        static bool running;
        running = true;
        newtask(TF_SESSION, 0,
                [](char *) {
                    setfield(cursession->call, "DB0XYZ");
                    bidtmpset("RACEBID00001", 2);
                    while (running)
                        wdelay(50);
                },
                "other");
        wdelay(100);
        l2fake_open(5);
        onlink = [] {
            fbb f;
            EXPECT_TRUE(f.parse_proposal("FB P DL1AAA DB0TST DL2XYZ RACEBID00001 30"));
            bidtmpset(cursession->bid, 0);
            EXPECT_EQ(f.take_mail(0), 0);
            EXPECT_EQ(cursession->bidtmp[0][0], 0) << "the slot is given up";
            bidtmpset("OTHERBID0001", 0);
            EXPECT_TRUE(f.parse_proposal("FB P DL1AAA DB0TST DL2XYZ OTHERBID0001 30"));
            EXPECT_EQ(f.take_mail(0), 1) << "a BID only this session holds";
            EXPECT_STREQ(cursession->bidtmp[0], "OTHERBID0001") << "the slot is taken again to store";
            bidtmpclear(0);
        };
        int id = newtask(TF_SESSION, 5, onlink_task, "DB0PAR");
        for (int i = 0; i < 400 && tasktab[id]; i++)
            wdelay(50);
        running = false;
        wdelay(100);
    });
    std::string log = read_file("trace/syslog.qvl");
    EXPECT_NE(log.find("dropped $RACEBID00001 DL1AAA>DL2XYZ: = already receiving BID"), std::string::npos) << log;
    EXPECT_EQ(log.find("OTHERBID0001"), std::string::npos) << log;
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

// --- compressed transfer -----------------------------------------------------------------------

namespace {
// The blocks a partner sends for one mail: header with `offset`, the stream
// (with B1 behind its CRC) in blocks of `blocklen`, end block with the sum.
// With `d` (D agreed) the title goes into the stream CRC first. With
// `resume` (B1) the header carries that offset and the blocks the stream's
// first 6 positions (CRC and length field), then the stream from there on.
struct blocks {
    std::string title = "Packed subject", offset = "     0";
    int blocklen = 250;
    bool b1 = true, d1crc = false, thp = false, d = false;
    int badsum = 0, badcrc = 0, badblockcrc = 0;
    char blockid = 2;
    size_t resume = 0;
    std::string make(const std::string &text) const
    {
        std::string stream = classic::encode(text);
        crc16x fcrc;
        if (d)
            for (unsigned char c : title)
                fcrc.addbyte(c);
        for (unsigned char c : stream)
            fcrc.addbyte(c);
        fcrc.crc = (uint16_t)(fcrc.crc + badcrc);
        std::string data = stream;
        if (b1)
            data = std::string{(char)(fcrc.crc & 0xff), (char)(fcrc.crc >> 8)} + stream;
        std::string off = offset;
        if (resume) {
            data = data.substr(0, 6) + data.substr(resume);
            char o[16];
            snprintf(o, sizeof o, "%6zu", resume);
            off = o;
        }
        std::string head = title + '\0' + off + '\0';
        std::string out = std::string("\x01") + (char)head.size() + head;
        crc16a thpcrc;
        for (unsigned char c : head)
            thpcrc.addbyte(c);
        uint8_t sum = 0;
        for (size_t i = 0; i < data.size(); i += (size_t)blocklen) {
            std::string b = data.substr(i, (size_t)blocklen);
            out += blockid;
            out += (char)(b.size() == 256 ? 0 : b.size());
            out += b;
            crc16x bc;
            for (unsigned char c : b) {
                sum = (uint8_t)(sum + c);
                bc.addbyte(c);
                thpcrc.addbyte(c);
            }
            bc.crc = (uint16_t)(bc.crc + badblockcrc);
            if (d1crc)
                out += std::string{(char)(bc.crc & 0xff), (char)(bc.crc >> 8)};
        }
        out += '\x04';
        if (thp)
            out += std::string{(char)(thpcrc.crc & 0xff), (char)(thpcrc.crc >> 8)};
        else
            out += (char)(uint8_t)(-sum + badsum);
        return out;
    }
};
// One mail as the box sent it in blocks, from the first SOH of `out` on: the
// header's title and offset text, the data bytes of all blocks and the
// CRCthp over header and data; `end` holds the `endlen` bytes after EOT. ok
// when the blocks lay as expected and, with `blockcrc`, each block ended
// with its right CRC.
struct sent_blocks {
    std::string title, offset, data, end;
    uint16_t thp = 0;
    bool ok = false;
    sent_blocks(const std::string &out, bool blockcrc, size_t endlen)
    {
        size_t p = out.find('\x01');
        if (p == std::string::npos || p + 2 > out.size())
            return;
        std::string head = out.substr(p + 2, (uint8_t)out[p + 1]);
        title = head.substr(0, head.find('\0'));
        offset = head.substr(title.size() + 1);
        offset = offset.substr(0, offset.find('\0'));
        crc16a c;
        for (unsigned char b : head)
            c.addbyte(b);
        for (p += 2 + head.size(); p + 1 < out.size() && out[p] == 2;) {
            size_t n = (uint8_t)out[p + 1] ? (uint8_t)out[p + 1] : 256;
            std::string b = out.substr(p + 2, n);
            data += b;
            p += 2 + n;
            crc16x bc;
            for (unsigned char x : b) {
                bc.addbyte(x);
                c.addbyte(x);
            }
            if (blockcrc) {
                if (p + 2 > out.size() || (uint8_t)out[p] != (bc.crc & 0xff) || (uint8_t)out[p + 1] != bc.crc >> 8)
                    return;
                p += 2;
            }
        }
        thp = c.crc;
        if (p + endlen >= out.size() || out[p] != 4)
            return;
        end = out.substr(p + 1, endlen);
        ok = true;
    }
};
// Text that packs poorly (lines of 60 random letters and digits), so that a
// few thousand characters give a stream of many blocks.
std::string noisy_text(size_t lines)
{
    static const char chars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 ";
    std::string t;
    uint32_t x = 12345;
    for (size_t l = 0; l < lines; l++) {
        for (int i = 0; i < 60; i++) {
            x = x * 1103515245u + 12345u;
            t += chars[(x >> 16) % (sizeof chars - 1)];
        }
        t += "\r\n";
    }
    return t;
}
// The 127-byte head of a fragment file, then stream bytes up to `size`.
std::string fragment(const std::string &bid, size_t size, const char *sign2 = "FBBHSIGN",
                     const char *version = "001")
{
    std::string f(127, '\0');
    f.replace(0, 8, "FBBHSIGN");
    f.replace(11, 3, version);
    f.replace(15, bid.size(), bid);
    f.replace(116, 8, sign2);
    for (size_t i = f.size(); i < size; i++)
        f += (char)(i * 7);
    return f.substr(0, size);
}
// A personal mail @ DB0PAR queued for the partner, with 100 lines of
// noisy text behind its own.
void queue_big()
{
    queue_personal("DB0PAR", "TXBID0000001", "Queued subject", 6000);
    put_file("user/dl1aaa/aaa0001", read_file("user/dl1aaa/aaa0001") + noisy_text(100));
}
std::vector<std::string> dir_entries(const char *dir)
{
    std::vector<std::string> v;
    std::error_code ec;
    for (const auto &e : std::filesystem::directory_iterator(dir, ec))
        v.push_back(e.path().filename().string());
    return v;
}
// The stored message texts of a mailbox, one after the other.
std::string mailbox_texts(const std::string &box)
{
    std::string msg;
    for (const std::string &e : dir_entries(("user/" + box).c_str()))
        if (e.size() == 7)
            msg += read_file("user/" + box + "/" + e);
    return msg;
}
size_t count(const std::string &in, const std::string &what)
{
    size_t n = 0;
    for (size_t p = in.find(what); p != std::string::npos; p = in.find(what, p + 1))
        n++;
    return n;
}
// The proposal and its end line, with D1 the CRC form.
std::string batch_for(const std::string &prop, uint32_t options)
{
    if (!(options & SID_D1))
        return batch({prop});
    crc16a pc;
    for (unsigned char ch : prop)
        pc.addbyte(ch);
    char e[16];
    snprintf(e, sizeof e, "F> %02X%02X", pc.crc & 0xff, pc.crc >> 8);
    return prop + "\r" + e + "\r";
}
const std::string packed_text = "line one \xff\xff of the packed mail\r\nline two\r\n";
const std::string packed_prop = "FA P DL1AAA DB0TST DL2XYZ RXBID0000009 60";
} // namespace

TEST_F(Fbb, CompressedMailIsReceivedAndStored)
{
    static const struct {
        const char *name;
        uint32_t options;
        blocks b;
        std::string lineend;   // of the partner's proposal lines
    } cases[] = {
        {"B1, blocks of 250, lines end in CR LF", SID_B1, {}, "\r\n"},
        {"B1, lines end in LF", SID_B1, {}, "\n"},
        {"B1, lines end in CR NUL", SID_B1, {}, std::string("\r\0", 2)},
        {"B1, blocks of 256", SID_B1, {.blocklen = 256}, "\r"},
        {"B1, blocks of 1", SID_B1, {.blocklen = 1}, "\r"},
        {"B without 1", 0, {.b1 = false}, "\r"},
        {"B1 and D1: block CRCs", SID_B1 | SID_D1, {.d1crc = true}, "\r"},
        {"D1 without B1: no block CRC, CRCthp at the end", SID_D1, {.b1 = false, .thp = true}, "\r"},
    };
    std::string text = packed_text + std::string(3000, 'x') + "\r\nend\r\n";
    for (const auto &c : cases) {
        next_case();
        partner_options = fwdopt('F') | fwdopt('B') | c.options | ((c.options & SID_D1) ? fwdopt('D') : 0);
        static int bidno = 10;
        std::string prop = (c.options & SID_D1) ? "FD" + packed_prop.substr(2) : packed_prop;
        prop.replace(prop.find("RXBID0000009"), 12, "RXBID00000" + std::to_string(bidno++));
        std::string in;
        for (char ch : batch_for(prop, c.options))
            in += ch == '\r' ? c.lineend : std::string(1, ch);
        blocks b = c.b;
        b.d = c.options & SID_D1;
        in += b.make(text) + "FQ\r";
        size_t before = list("dl2xyz").size();
        exchange(in, 0);
        partner_options = 0;
        EXPECT_EQ(link_lines(out).at(0), "FS +") << c.name << out;
        EXPECT_EQ(out.find("***"), std::string::npos) << c.name << out;
        std::string l = list("dl2xyz");
        ASSERT_EQ(l.size(), before + 128) << c.name << out << syslog();
        EXPECT_NE(l.substr(l.size() - 128).find("Packed subject"), std::string::npos) << c.name;
        std::string msg = mailbox_texts("dl2xyz");
        std::string bid = prop.substr(prop.find("RXBID"), 12);
        // Each case's mail arrived unchanged, one more each time.
        EXPECT_EQ(count(msg, "\r\nline one \xff\xff of the packed mail\r\nline two\r\n" + std::string(3000, 'x') +
                                 "\r\nend\r\n"),
                  l.size() / 128)
            << c.name << "\n" << msg;
        EXPECT_TRUE(dir_entries("fwd/fbb").empty()) << c.name;
    }
}

// A received mail takes one name of the message series, the one of the
// message: its scratch files take names of their own, so that a box takes as
// many mails a period from a partner as from its users.
TEST_F(Fbb, AReceivedMailTakesOneMessageName)
{
    next_case();
    // The clock stands still at the start of a 4-second period.
    clock_fake_host((uint32_t)time(nullptr) / 4 * 4);
    mono_reset();
    partner_options = fwdopt('F') | fwdopt('B') | SID_B1;
    std::string prop = packed_prop;
    prop.replace(prop.find("RXBID0000009"), 12, "RXBID0000077");
    std::string text = packed_text + "end\r\n";
    std::string before = uniqname(0);
    exchange(batch_for(prop, SID_B1) + blocks{}.make(text) + "FQ\r", 0);
    partner_options = 0;
    std::string after = uniqname(0);
    clock_fake_host(0);
    mono_reset();
    std::string l = list("dl2xyz");
    ASSERT_GE(l.size(), 128u) << out << syslog();
    std::string stored = l.substr(l.size() - 128, 7);
    ASSERT_EQ(stored.substr(0, 6), before.substr(0, 6));
    ASSERT_EQ(after.substr(0, 6), before.substr(0, 6));
    EXPECT_EQ(digit36_value(stored[6]), digit36_value(before[6]) + 1) << before << " " << stored;
    EXPECT_EQ(digit36_value(after[6]), digit36_value(stored[6]) + 1) << stored << " " << after;
    EXPECT_TRUE(dir_entries("fwd/fbb").empty());
}

TEST_F(Fbb, BadCompressedInputIsRefusedAndNothingStored)
{
    static const struct {
        const char *name;
        uint32_t options;
        blocks b;
        const char *prefix;
        const char *text;
        bool fragment_kept;
    } cases[] = {
        {"no SOH", SID_B1, {}, "X", "*** not recvd start block-id", false},
        {"offset of 11 characters", SID_B1, {.offset = "12345678901"}, "", "*** offset too long", false},
        {"offset never offered", SID_B1, {.offset = "   900"}, "", "*** Offset > filesize", false},
        {"bad block id", SID_B1, {.blockid = 3}, "", "*** rcvd invalid block-id", true},
        {"bad sum", SID_B1, {.badsum = 1}, "", "*** file checksum error", false},
        {"bad stream CRC", SID_B1, {.badcrc = 1}, "", "*** CRCfbb of file invalid", false},
        {"bad block CRC", SID_B1 | SID_D1, {.d1crc = true, .badblockcrc = 1}, "", "*** block CRCfbb error", true},
        {"bad CRCthp", SID_D1, {.b1 = false, .thp = true, .badsum = 0, .badcrc = 0}, "", nullptr, false},
        {"bad block id without B1", 0, {.b1 = false, .blockid = 3}, "", "*** rcvd invalid block-id", false},
    };
    for (const auto &c : cases) {
        next_case();
        partner_options = fwdopt('F') | fwdopt('B') | c.options | ((c.options & SID_D1) ? fwdopt('D') : 0);
        blocks b = c.b;
        std::string body = b.make(packed_text);
        if (!c.text) {
            // The 16-bit end checksum damaged.
            body.back() = (char)(body.back() ^ 1);
        }
        std::string prop = (c.options & SID_D1) ? "FD" + packed_prop.substr(2) : packed_prop;
        exchange(batch_for(prop, c.options) + c.prefix + body + "FQ\r", 0);
        partner_options = 0;
        const char *text = c.text ? c.text : "*** file CRCthp error";
        EXPECT_NE(out.find(std::string(text) + "\r"), std::string::npos) << c.name << out;
        EXPECT_NE(out.find("*** FBB forwarding error"), std::string::npos) << c.name << out;
        if (strstr(text, "start block") || strstr(text, "offset too")) {
            EXPECT_NE(out.find("*** Mail header invalid"), std::string::npos) << c.name << out;
        }
        EXPECT_TRUE(list("dl2xyz").empty()) << c.name;
        EXPECT_EQ(!dir_entries("fwd/fbb").empty(), c.fragment_kept) << c.name;
        std::filesystem::remove_all("fwd/fbb");
    }
}

TEST_F(Fbb, QueuedMailIsSentCompressed)
{
    // Block CRCs only with B1 and D1; the 16-bit end checksum with D without B1.
    static const struct {
        const char *name;
        uint32_t options;
        bool blockcrc, thp;
    } cases[] = {
        {"B1", SID_B1, false, false},
        {"B without 1", 0, false, false},
        {"B1 and D1: block CRCs, title in the stream CRC", SID_B1 | SID_D1, true, false},
        {"D1 without B1: no block CRC, CRCthp at the end", SID_D1, false, true},
    };
    for (const auto &c : cases) {
        next_case();
        bool b1 = c.options & SID_B1, d = c.options & SID_D1;
        partner_options = fwdopt('F') | fwdopt('B') | c.options | (d ? fwdopt('D') : 0);
        queue_big();
        exchange("FS +\rFQ\r", 1);
        partner_options = 0;
        sent_blocks sent(out, c.blockcrc, c.thp ? 2 : 1);
        ASSERT_TRUE(sent.ok) << c.name << ": " << out;
        EXPECT_EQ(sent.title, "Queued subject") << c.name;
        EXPECT_EQ(sent.offset, "     0") << c.name;
        EXPECT_GT(sent.data.size(), 2000u) << c.name << ": many blocks";
        uint8_t sum = 0;
        for (unsigned char x : sent.data)
            sum = (uint8_t)(sum + x);
        if (c.thp)
            EXPECT_EQ(sent.end, std::string({(char)(sent.thp & 0xff), (char)(sent.thp >> 8)})) << c.name;
        else
            EXPECT_EQ((uint8_t)(sum + (uint8_t)sent.end[0]), 0) << c.name;
        std::string stream = b1 ? sent.data.substr(2) : sent.data;
        if (b1) {
            crc16x fcrc;
            for (unsigned char x : (d ? sent.title : "") + stream)
                fcrc.addbyte(x);
            EXPECT_EQ((uint8_t)sent.data[0] | (uint8_t)sent.data[1] << 8, fcrc.crc) << c.name;
        }
        std::string text = classic::decode(stream);
        EXPECT_NE(text.find("line three\r\n" + noisy_text(100)), std::string::npos) << c.name << text;
        EXPECT_TRUE(dir_entries("fwd/fbb").empty()) << c.name;
        EXPECT_EQ(read_file("fwd/u_db0par.qvl").find("DL1AAA"), std::string::npos) << c.name << ": unqueued";
    }
}

TEST_F(Fbb, AMailWhoseTextCannotBeWrittenWholeIsNotSent)
{
    // The scratch file of the text meets a full disk (here: a file size
    // limit below the text's size): nothing goes out, the mail stays queued.
    partner_options = fwdopt('F') | fwdopt('B') | SID_B1;
    queue_big();
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    auto oldsig = signal(SIGXFSZ, SIG_IGN);
    ASSERT_GT(read_file("user/dl1aaa/aaa0001").size(), 5000u);
    rlimit small = old;
    small.rlim_cur = 4096;
    setrlimit(RLIMIT_FSIZE, &small);
    exchange("FS +\rFQ\r", 1, [] {});
    partner_options = 0;
    std::string queue = read_file("fwd/u_db0par.qvl");
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, oldsig);
    EXPECT_NE(out.find("*** internal error sending mail"), std::string::npos) << out;
    EXPECT_EQ(out.find("\x02"), std::string::npos) << "no block sent: " << out;
    EXPECT_NE(queue.find("DL1AAA/AAA0001"), std::string::npos) << queue;
    EXPECT_TRUE(dir_entries("fwd/fbb").empty());
}

TEST_F(Fbb, AMailTheDiskDoesNotKeepEndsTheSessionAndIsNotSettled)
{
    // The box answered '+' and cannot keep the mail (a full disk, here a file
    // size limit that the message file outgrows while the text and the
    // packed stream still fit): it must not go on as if the mail were
    // stored, for its partner would unqueue it. It ends the session with an
    // error, without "FF", and keeps nothing of the mail.
    const std::string text = "line one\r\n" + std::string(4000, 'x') + "\r\nend\r\n";
    std::string plain;
    for (size_t i = 0; i < text.size(); i++)
        if (text.compare(i, 2, "\r\n") == 0)
            plain += '\r', i++;
        else
            plain += text[i];
    const struct {
        const char *name;
        uint32_t options;
        std::string mail;
    } cases[] = {
        {"plain", fwdopt('F'), batch({"FB P DL1AAA DB0TST DL2XYZ FULLBID00001 30"}) + "Subject\r" + plain + "\x1a\r"},
        {"compressed, B1", fwdopt('F') | fwdopt('B') | SID_B1,
         batch_for("FA P DL1AAA DB0TST DL2XYZ FULLBID00002 60", SID_B1) + blocks{}.make(text)},
        {"compressed, B without 1", fwdopt('F') | fwdopt('B'),
         batch_for("FA P DL1AAA DB0TST DL2XYZ FULLBID00003 60", 0) + blocks{.b1 = false}.make(text)},
    };
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    auto oldsig = signal(SIGXFSZ, SIG_IGN);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        next_case();
        partner_options = c.options;
        at_start = [&old] {
            rlimit small = old;
            small.rlim_cur = 4096;
            setrlimit(RLIMIT_FSIZE, &small);
        };
        static bool known;
        known = true;
        exchange(c.mail + "FQ\r", 0, [&old, &c] {
            setrlimit(RLIMIT_FSIZE, &old);
            std::string bid = c.mail.substr(c.mail.find("FULLBID"), 12);
            known = bidseek(bid.c_str()) != nullptr;
        });
        setrlimit(RLIMIT_FSIZE, &old);
        partner_options = 0;
        std::vector<std::string> lines = link_lines(out);
        ASSERT_FALSE(lines.empty()) << out;
        EXPECT_EQ(lines[0], "FS +");
        EXPECT_NE(out.find("*** FBB forwarding error"), std::string::npos) << out;
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "FF"), 0) << out;
        EXPECT_EQ(list("dl2xyz"), "");
        EXPECT_TRUE(mailbox_texts("dl2xyz").empty());
        EXPECT_FALSE(known) << "no BID for a mail not stored";
        EXPECT_TRUE(dir_entries("fwd/fbb").empty());
    }
    signal(SIGXFSZ, oldsig);
}

TEST_F(Fbb, QueuedMailIsSentFromThePartnersOffset)
{
    // What goes from an offset the partner gives is the whole mail's stream
    // from there, behind its CRC and length field; an offset without B1, in
    // the head or beyond the stream sends the whole mail.
    partner_options = fwdopt('F') | fwdopt('B') | SID_B1;
    queue_big();
    exchange("FS +\rFQ\r", 1);
    sent_blocks whole(out, false, 1);
    ASSERT_TRUE(whole.ok) << out;
    const size_t size = whole.data.size();   // stream positions: CRC, length field, code
    static const struct {
        const char *name;
        const char *answer;
        long offset;
        bool fromend;   // offset counted from the stream's end
        bool b1, resumed;
    } cases[] = {
        {"!2000", "!", 2000, false, true, true},
        {"A2000", "A", 2000, false, true, true},
        {"the last byte", "!", -1, true, true, true},
        {"the first byte of the code", "!", 6, false, true, true},
        {"inside the length field", "!", 5, false, true, false},
        {"just beyond the stream", "!", 0, true, true, false},
        {"far beyond the stream", "!", 1000, true, true, false},
        {"without B1", "!", 2000, false, false, false},
    };
    for (const auto &c : cases) {
        next_case();
        size_t at = (size_t)((c.fromend ? (long)size : 0) + c.offset);
        partner_options = fwdopt('F') | fwdopt('B') | (c.b1 ? SID_B1 : 0);
        queue_big();
        // The partner's lines end in CR, LF, CR LF and CR NUL by turns.
        static const std::string ends[] = {"\r", "\n", "\r\n", std::string("\r\0", 2)};
        const std::string &end = ends[(&c - cases) % 4];
        exchange("FS " + std::string(c.answer) + std::to_string(at) + end + "FQ" + end, 1);
        sent_blocks sent(out, false, 1);
        ASSERT_TRUE(sent.ok) << c.name << ": " << out;
        char offset[16];
        snprintf(offset, sizeof offset, "%6zu", c.resumed ? at : 0);
        EXPECT_EQ(sent.offset, offset) << c.name;
        std::string expect = c.resumed ? whole.data.substr(0, 6) + whole.data.substr(at) : whole.data;
        EXPECT_EQ(sent.data, c.b1 ? expect : expect.substr(2)) << c.name;
        uint8_t sum = 0;
        for (unsigned char x : sent.data)
            sum = (uint8_t)(sum + x);
        EXPECT_EQ((uint8_t)(sum + (uint8_t)sent.end[0]), 0) << c.name;
        EXPECT_EQ(read_file("fwd/u_db0par.qvl").find("DL1AAA"), std::string::npos) << c.name << ": unqueued";
    }
}

// --- fragments and resumption ------------------------------------------------------------------

namespace {
const std::string b1_sid = "[XYZ-1.0-B1FHM$]", b_sid = "[XYZ-1.0-BFHM$]";
void set_age(const std::string &path, int days)
{
    std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - std::chrono::hours(24 * days));
}
} // namespace

TEST_F(Fbb, KeptFragmentOfTheProposedBidIsOffered)
{
    // Fragment files of DB0PEE planted before its proposal; the answer offers
    // the fragment's size less 1151 for a match, and the check removes stale,
    // short and foreign ones.
    static const struct {
        const char *name;
        const std::string &sid;
        int nn;
        size_t size;
        int days;
        const char *bid, *sign2, *version;
        const char *answer;
        bool kept;
    } cases[] = {
        {"4,000 bytes, fresh", b1_sid, 1, 4000, 0, "601_DB0PEE", "FBBHSIGN", "001", "FS !2849", true},
        {"4,000 bytes, 9 days old", b1_sid, 1, 4000, 9, "601_DB0PEE", "FBBHSIGN", "001", "FS +", false},
        {"4,000 bytes, 6 days old", b1_sid, 1, 4000, 6, "601_DB0PEE", "FBBHSIGN", "001", "FS !2849", true},
        {"2,000 bytes", b1_sid, 1, 2000, 0, "601_DB0PEE", "FBBHSIGN", "001", "FS +", false},
        {"2,047 bytes", b1_sid, 1, 2047, 0, "601_DB0PEE", "FBBHSIGN", "001", "FS +", false},
        {"2,048 bytes", b1_sid, 1, 2048, 0, "601_DB0PEE", "FBBHSIGN", "001", "FS !897", true},
        {"other BID", b1_sid, 1, 4000, 0, "602_DB0PEE", "FBBHSIGN", "001", "FS +", true},
        {"second signature broken", b1_sid, 1, 4000, 0, "601_DB0PEE", "FBBHSIGX", "001", "FS +", false},
        {"version 002", b1_sid, 1, 4000, 0, "601_DB0PEE", "FBBHSIGN", "002", "FS +", false},
        {"number 50", b1_sid, 50, 4000, 0, "601_DB0PEE", "FBBHSIGN", "001", "FS !2849", true},
        {"number 51: never looked at", b1_sid, 51, 4000, 0, "601_DB0PEE", "FBBHSIGN", "001", "FS +", true},
        {"partner without B1", b_sid, 1, 4000, 0, "601_DB0PEE", "FBBHSIGN", "001", "FS +", true},
    };
    for (const auto &c : cases) {
        next_case();
        std::filesystem::remove_all("fwd/fbb");
        make_dirs("fwd/fbb");
        char name[40];
        snprintf(name, sizeof name, "fwd/fbb/db0pee%02d.lhb", c.nn);
        put_file(name, fragment(c.bid, c.size, c.sign2, c.version));
        set_age(name, c.days);
        partner_call = "DB0PEE";
        partner_sid = c.sid;
        cut = true;   // the partner goes after the answer
        exchange(batch({"FA B DL2XYZ WW NEWS 601_DB0PEE 9000"}), 0);
        EXPECT_EQ(link_lines(out).at(0), c.answer) << c.name << ": " << out;
        EXPECT_EQ(exists(name), c.kept) << c.name;
        if (!strcmp(c.sign2, "FBBHSIGX")) {
            EXPECT_NE(syslog().find(std::string("sign broken ") + name), std::string::npos) << syslog();
        }
    }
}

TEST_F(Fbb, HeaderOffsetZeroAfterOurOfferStartsTheFragmentAfresh)
{
    // A fragment of the proposal's BID is offered as 02 (01 is another's);
    // the partner sends the whole mail from offset 0 instead: it is stored
    // whole, and fragment 02 goes with it.
    make_dirs("fwd/fbb");
    put_file("fwd/fbb/db0par01.lhb", fragment("OTHERBID0001", 4000));
    put_file("fwd/fbb/db0par02.lhb", fragment("RXBID0000009", 4000));
    partner_options = fwdopt('F') | fwdopt('B') | SID_B1;
    std::string text = noisy_text(100);
    exchange(batch({packed_prop}) + blocks{}.make(text) + "FQ\r", 0);
    EXPECT_EQ(link_lines(out).at(0), "FS !2849") << out;
    EXPECT_EQ(out.find("***"), std::string::npos) << out;
    EXPECT_EQ(list("dl2xyz").size(), 128u) << out << syslog();
    EXPECT_EQ(count(mailbox_texts("dl2xyz"), text), 1u);
    EXPECT_EQ(dir_entries("fwd/fbb"), std::vector<std::string>{"db0par01.lhb"});
}

TEST_F(Fbb, CutInsideTheBlocksKeepsTheFragmentOnlyWithB1)
{
    // The partner's link breaks after 12 of its blocks of 250 bytes.
    std::string text = noisy_text(100);
    std::string stream = classic::encode(text);
    ASSERT_GT(stream.size(), 4000u);
    for (bool b1 : {true, false}) {
        next_case();
        std::filesystem::remove_all("fwd/fbb");
        partner_sid = b1 ? b1_sid : b_sid;
        cut = true;
        blocks b;
        b.b1 = b1;
        std::string all = b.make(text);
        size_t head = 2 + all[1];
        exchange(batch({packed_prop}) + all.substr(0, head + 12 * 252 + 100), 0);
        EXPECT_EQ(link_lines(out).at(0), "FS +") << out;
        EXPECT_TRUE(list("dl2xyz").empty());
        if (!b1) {
            EXPECT_TRUE(dir_entries("fwd/fbb").empty()) << "no fragment without B1";
            continue;
        }
        // The head with the BID, then the stream from its length field on as
        // far as whole blocks came (the first one less the stream CRC).
        ASSERT_EQ(dir_entries("fwd/fbb"), std::vector<std::string>{"db0par01.lhb"});
        EXPECT_EQ(read_file("fwd/fbb/db0par01.lhb"), fragment("RXBID0000009", 127) + stream.substr(0, 12 * 250 - 2));
    }
}

TEST_F(Fbb, CutMailIsResumedFromTheKeptFragment)
{
    // First session: the link breaks inside the blocks. Second session: the
    // box offers the fragment's size less 1151, the partner sends the stream
    // from there, and the mail is stored whole and once.
    static const struct {
        const char *name;
        std::string sid;
        int blocklen;   // of the second session
    } cases[] = {
        {"B1", b1_sid, 250},
        {"B1 and D1: title in the stream CRC, block CRCs", "[XYZ-1.0-B1D1FHM$]", 256},
        {"blocks of 4: the stream's head in two blocks", b1_sid, 4},
    };
    std::string text = noisy_text(100);
    for (const auto &c : cases) {
        next_case();
        std::filesystem::remove_all("fwd/fbb");
        static int bidno = 10;
        std::string prop = packed_prop;
        prop.replace(prop.find("RXBID0000009"), 12, "RSBID00000" + std::to_string(bidno++));
        bool d1 = c.sid.find("D1") != std::string::npos;
        if (d1)
            prop = "FD" + prop.substr(2);
        std::string proposal = batch_for(prop, d1 ? SID_D1 : 0);
        partner_sid = c.sid;
        cut = true;
        blocks b;
        b.d = b.d1crc = d1;
        std::string all = b.make(text);
        exchange(proposal + all.substr(0, 2 + all[1] + 12 * (252 + (d1 ? 2 : 0)) + 100), 0);
        ASSERT_EQ(dir_entries("fwd/fbb"), std::vector<std::string>{"db0par01.lhb"}) << c.name << out;
        size_t offer = std::filesystem::file_size("fwd/fbb/db0par01.lhb") - 1151;

        next_case();
        cut = false;
        b.resume = offer;
        b.blocklen = c.blocklen;
        size_t before = list("dl2xyz").size();
        exchange(proposal + b.make(text) + "FQ\r", 0);
        EXPECT_EQ(link_lines(out).at(0), "FS !" + std::to_string(offer)) << c.name << out;
        EXPECT_EQ(out.find("***"), std::string::npos) << c.name << out;
        EXPECT_EQ(list("dl2xyz").size(), before + 128) << c.name << out << syslog();
        EXPECT_EQ(count(mailbox_texts("dl2xyz"), text), before / 128 + 1) << c.name;
        EXPECT_TRUE(dir_entries("fwd/fbb").empty()) << c.name;
    }
}
