// White pages and erase records: the record lines and their checksum, the
// parsers' checks, the routing records relayed with hops and quality, which
// stored mails are read as white pages and what they change, remote erases
// passed on once, the white-pages mail made for a partner, and queues that are
// too large or cannot be written.
#include <functional>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "base/datetime.h"
#include "base/fileutil.h"
#include "forward/fwd_fixture.h"
#include "forward/hadr.h"
#include "forward/wp.h"
#include "kernel/sema.h"
#include "link/termio.h"
#include "store/bid.h"
#include "store/send.h"
#include "store/store_fixture.h"
#include "store/tree.h"
#include "users/cmd.h"
#include "users/import.h"

namespace {

// Two partners that take both kinds of records; ZZ0XFC is called at every hour.
const char *const wp_fwd = "ZZ0XFB - ZZ0XFB\n $WP $EM\nZZ0XFC - ZZ0XFC\n $WP $EM\n";

// Expected lines are built with the same wp_recordline the product uses, so these comparisons
// check the fields and not the checksum itself. Fixed checksum values stand only in the WpRecord
// test and in the V line of the partner mail test.
std::string rec_line(const std::string &text) { return wp_recordline(text); }

// A time as records write it.
std::string rtime(uint32_t t) { return std::to_string((long)t - 18000); }

// The helpers are static so that the test bodies, which run inside the box, can call them without
// a fixture object. Most tests only collect strings and flags there, in static locals, and compare
// them after in_wpbox has returned.
class WhitePages : public FwdHome {
protected:
    // The box DB0TST with the boards NEWS, WP and W, the BID files and the
    // home-address table, which knows the boxes ZZ0XFD and ZZ0XFE.
    static void in_wpbox(std::function<void()> b)
    {
        // The lambda given to in_box captures nothing, so the test body reaches it through this
        // static. Each call of in_wpbox replaces the body of the call before.
        static std::function<void()> inner;
        inner = std::move(b);
        in_box(wp_fwd, [] {
            store_setup();
            strcpy(cfg.boxheader, "Test");
            put_file("bulletin.qvl", "news 30 0\r\nwp 30 0\r\nw 30 0\r\n");
            for (const char *d : {"info/news", "info/wp", "info/w", "fwd"})
                make_dirs(d);
            // Comes after the board directories and bulletin.qvl were written, so that the tree is
            // read with NEWS, WP and W in place.
            readtree("info");
            bidinit(1);
            filedel("hadr4.qvl");
            filedel("hadrhash.qvl");
            hadr_convert();
            for (const char *box : {"ZZ0XFD.#NRW.DEU.EU", "ZZ0XFE.#NRW.DEU.EU"}) {
                // The R: line is dated one minute back. datestr works in local time, so
                // local_offset() is taken off first and the text comes out in UTC, as the z after
                // it says.
                std::string r = std::string("R:") + datestr(now_utc() - local_offset() - 60, 5) + "z @:" + box;
                EXPECT_EQ(update_hadr(r.c_str(), 1, 1), 1) << box;
            }
            // With the time of the last own record at 0, the first add_ownwpr of a test is due at
            // once; otherwise the 18000 s limit could hold it back.
            ownwpr_time = 0;
            inner();
        });
    }
    // The session as a user, an import, or a partner (fwdmode 1 known, 2
    // unknown) with its identifier letters.
    static void as(const char *call, int fwdmode, const char *letters = "", const char *uplink = "Port 1")
    {
        // Changes the running session in place, so it can be called again in the middle of a test
        // to go on as someone else. Whatever it sets, boxtype included, has to be overridden after
        // the call.
        session_t *s = cursession;
        setfield(s->call, call);
        setfield(s->uplink, uplink);
        s->fwdmode = (int16_t)fwdmode;
        s->options = 0;
        // Letter A is bit 0, so "W" sets bit 22. Only capital letters A to Z give a valid shift.
        for (const char *l = letters; *l; l++)
            s->options |= 1u << (*l - 'A');
        s->sysop = s->pwok = 0;
        s->boxtype = 8;
        for (auto &slot : s->bidtmp)
            slot[0] = 0;
    }
    // A mail as the session sends it: the arguments of its send command, then
    // its subject line (partners only) and text up to Ctrl-Z. The stored
    // message's path, empty when none was stored.
    static std::string deliver(char type, const std::string &args, const std::string &text)
    {
        session_t *s = cursession;
        write_text("input.txt", text + "\x1a\n");
        if (s->infile)
            s_fclose(s->infile);
        s->infile = s_fopen("input.txt", "lrt");
        curtask->inkind = IO_FILE;
        s->type = type;
        // Emptied before the send, so that a mail which is not stored returns an empty path and
        // not that of the mail before.
        s->mailpath[0] = 0;
        // mbsend takes a writable buffer, so the arguments are copied. Its second argument is 0
        // for a partner of either kind and 1 for a user or an import.
        char buf[CMDARG_SIZE];
        snprintf(buf, sizeof buf, "%s", args.c_str());
        mbsend(buf, s->fwdmode ? 0 : 1);
        screen_take();
        return s->mailpath;
    }
    static std::string line2(const std::string &path)
    {
        // The second line of a stored mail begins with its mark, which the tests cut out as two
        // characters: "*W" for a mail read as white pages, "*L" for an erased one. A missing or
        // one-line file gives an empty string.
        std::vector<std::string> l = lines_of(read_file(path));
        return l.size() > 1 ? l[1] : "";
    }
    static void clear_queues()
    {
        // Each partner has two queues: m_ holds the E and M lines, w_ the records with their
        // checksum.
        for (const char *q : {"fwd/m_zz0xfb.qvl", "fwd/w_zz0xfb.qvl", "fwd/m_zz0xfc.qvl", "fwd/w_zz0xfc.qvl"})
            filedel(q);
    }
    // Returns a reference into the partner table, so that a test can set lastwp and wpflag
    // directly. The call has to be one of the partners in wp_fwd, since the index is used
    // unchecked.
    static fwdpara &partner(const char *call) { return fp[fwdidx(call)]; }
    // The import files in temp, read and removed.
    static std::string take_imports()
    {
        // Removing the files makes each call return only what was made since the last one. A test
        // that wants to see them holds "sendlock" first, or the import may take them before they
        // are read here.
        std::string all;
        for (const std::string &f : temp_imports()) {
            all += read_file(f);
            unlink(f.c_str());
        }
        return all;
    }
};

TEST(WpRecord, TheChecksumCoversTheLetterToTheLastField)
{
    // Both fixed values equal the sum of the character codes modulo 256, in two hex digits. For "V
    // 10" that is 56 + 20 + 31 + 30 = D7 in hex, the spaces included; the R line adds up to 1508,
    // which leaves 228 or E4.
    EXPECT_EQ(wp_recordline("R ZZ0XFA 10 1699982000 1 100"), "E4 R ZZ0XFA 10 1699982000 1 100");
    EXPECT_EQ(wp_recordline("V 10"), "D7 V 10");
    // Any changed character changes the checksum, the letter included.
    for (const char *other : {"R ZZ0XFA 10 1699982000 1 101", "R ZZ0XFB 10 1699982000 1 100",
                              "B ZZ0XFA 10 1699982000 1 100"})
        EXPECT_NE(wp_recordline(other).substr(0, 2), "E4") << other;
}

TEST_F(WhitePages, ParsersCheckEveryField)
{
    // The parsers get the text after the record letter, without checksum and letter. Every case
    // states whether the parser has to accept it, and accepted ones can also check the fields that
    // were filled in.
    in_wpbox([] {
        uint32_t now = now_utc();
        // The old time lies a little over 29 days back and is too old for an M record. Records
        // write times 18000 s lower, so the "-18000" in the cases below stands for time 0, which
        // the R, M and B parsers refuse.
        std::string t = rtime(now - 3600), old = rtime(now - 2529100), future = rtime(now + 3600);
        // The lines in FBB form carry a date as yymmdd: yesterday is accepted, 30 days ago is
        // refused.
        std::string day = datestr(now - local_offset() - 86400, 8), month = datestr(now - local_offset() - 30 * 86400, 8);
        struct Case {
            char kind;
            std::string text;
            bool valid;
            std::function<void(const wprec &, const wperase &)> check;
        };
        auto none = [](const wprec &, const wperase &) {};
        // Several cases sit at the edge of a range. Hops 50 pass and 51 fail, and 0 fails
        // everywhere; quality 32767 passes and 32768 fails. In M records a BID of 5 characters
        // passes while 4 or 13 fail, and in E records 4 characters fail for either BID. A home
        // that begins with # is an area and not a box, and is refused.
        const std::vector<Case> cases = {
            {'V', "10", true, [](const wprec &r, const wperase &) { EXPECT_EQ(r.version, 10u); }},
            {'V', "0", false, none},
            {'V', "ten", false, none},
            {'R', "ZZ0XFA 10 " + t + " 1 0", true, [&](const wprec &r, const wperase &) {
                 EXPECT_STREQ(r.home, "ZZ0XFA");
                 EXPECT_EQ(r.time, now - 3600);
                 EXPECT_EQ(r.quality, 100) << "quality 0 reads 100";
             }},
            {'R', "ZZ0XFA 10 " + t + " 50 32767", true, none},
            {'R', "ZZ0XFA 10 " + t + " 51 100", false, none},
            {'R', "ZZ0XFA 10 " + t + " 0 100", false, none},
            {'R', "ZZ0XFA 10 " + t + " 1 100 x", false, none},
            {'R', "ZZ0XFA 10 " + t + " 1 32768", false, none},
            {'R', "ZZ0XFA 10 " + future + " 1 100", false, none},
            {'R', "ZZ0XFA 10 -18000 1 100", false, none},
            {'R', "ZZ0XFA 0 " + t + " 1 100", false, none},
            {'R', "#NRW.DEU 10 " + t + " 1 100", false, none},
            {'R', "ZZ0XFA 10 " + t + " 1", false, none},
            {'M', "ZZ1ABC ZZ0XFC.#NRW.DEU.EU BID12345 " + t + " ZZ0XFB 2 \"Hans Muster\" 45127 \"Essen Mitte\"", true,
             [&](const wprec &r, const wperase &) {
                 EXPECT_STREQ(r.call, "ZZ1ABC");
                 EXPECT_STREQ(r.home, "ZZ0XFC.#NRW.DEU.EU");
                 EXPECT_STREQ(r.bid, "BID12345");
                 EXPECT_EQ(r.time, now - 3600);
                 EXPECT_STREQ(r.source, "ZZ0XFB");
                 EXPECT_EQ(r.hops, 2);
                 EXPECT_STREQ(r.name, "Hans Muster");
                 EXPECT_STREQ(r.zip, "45127");
                 EXPECT_STREQ(r.qth, "Essen Mitte");
             }},
            {'M', "ZZ1ABC ZZ0XFC BID12 " + t + " ZZ0XFB 1 \"\" ? \"\"", true, [](const wprec &r, const wperase &) {
                 // Empty quotes are accepted and read as "?", the same sign an unknown zip has in
                 // the record.
                 EXPECT_STREQ(r.name, "?");
                 EXPECT_STREQ(r.zip, "?");
                 EXPECT_STREQ(r.qth, "?");
             }},
            {'M', "ZZ1ABC ZZ0XFC BID1 " + t + " ZZ0XFB 1 \"Hans\" 1 \"Q\"", false, none},
            {'M', "ZZ1ABC ZZ0XFC BID1234567890 " + t + " ZZ0XFB 1 \"Hans\" 1 \"Q\"", false, none},
            {'M', "ZZ1ABC ZZ0XFC BID12345 " + old + " ZZ0XFB 1 \"Hans\" 1 \"Q\"", false, none},
            {'M', "ZZ1ABC ZZ0XFC BID12345 -18000 ZZ0XFB 1 \"Hans\" 1 \"Q\"", false, none},
            {'M', "HANS ZZ0XFC BID12345 " + t + " ZZ0XFB 1 \"Hans\" 1 \"Q\"", false, none},
            {'M', "ZZ1ABC ZZ0XFC BID12345 " + t + " ZZ0XFB 0 \"Hans\" 1 \"Q\"", false, none},
            {'E', "ZZ0XFD ZZ9ABC ERASE0001ZZ TEST00000001 ZZ9ABC 1 \"old one\"", true,
             [](const wprec &, const wperase &e) {
                 EXPECT_STREQ(e.box, "ZZ0XFD");
                 EXPECT_STREQ(e.sender, "ZZ9ABC");
                 EXPECT_STREQ(e.erasebid, "ERASE0001ZZ");
                 EXPECT_STREQ(e.bid, "TEST00000001");
                 EXPECT_STREQ(e.eraser, "ZZ9ABC");
                 EXPECT_EQ(e.hops, 1);
                 EXPECT_STREQ(e.reason, "old one");
             }},
            {'E', "ZZ0XFD ZZ9ABC ERAS TEST00000001 ZZ9ABC 1 \"old\"", false, none},
            {'E', "ZZ0XFD ZZ9ABC ERASE0001ZZ TEST ZZ9ABC 1 \"old\"", false, none},
            {'E', "ZZ0XFD ZZ9ABC ERASE0001ZZ TEST00000001 ZZ9ABC 0 \"old\"", false, none},
            {'B', "ZZ0XFD.#NRW.DEU.EU 10 0 ZZ9SYS AX25 ZZ0XFD-7 " + t + " 1", true,
             [&](const wprec &r, const wperase &) {
                 EXPECT_STREQ(r.boxaddr, "ZZ0XFD.#NRW.DEU.EU");
                 EXPECT_STREQ(r.software, "0");
                 EXPECT_STREQ(r.sysop, "ZZ9SYS");
                 EXPECT_STREQ(r.protocol, "AX25");
                 EXPECT_STREQ(r.hwaddr, "ZZ0XFD-7");
                 EXPECT_EQ(r.time, now - 3600);
             }},
            {'B', "ZZ0XFD.#NRW.DEU.EU 10 0 ZZ9SYS AX25 ZZ0XFD-7 -18000 1", false, none},
            {'B', "ZZ0XFD.#NRW.DEU.EU 10 0 ZZ9SYS AX25 ZZ0XFD-7 " + t + " 0", false, none},
            {'F', "On " + day + " ZZ1ABC/U @ ZZ0XFC.#NRW.DEU.EU zip 45127 Hans Essen", true,
             [&](const wprec &r, const wperase &) {
                 // This form has no source, hops or BID of its own, so the parser fills them in:
                 // source WP, hops 1 and a new BID of 12 characters. The time is exactly that of
                 // the date in the line; the step back by one day seen in the mail test is made
                 // later.
                 EXPECT_STREQ(r.call, "ZZ1ABC");
                 EXPECT_STREQ(r.home, "ZZ0XFC.#NRW.DEU.EU");
                 EXPECT_EQ(r.time, yymmdd_time(day.c_str()));
                 EXPECT_STREQ(r.zip, "45127");
                 EXPECT_STREQ(r.name, "Hans");
                 EXPECT_STREQ(r.qth, "Essen");
                 EXPECT_STREQ(r.source, "WP");
                 EXPECT_EQ(r.hops, 1);
                 EXPECT_EQ(strlen(r.bid), 12u) << "a new own BID";
             }},
            {'F', "On " + day + " ZZ1ABC/U @ ZZ0XFC.#NRW.DEU.EU", true, [](const wprec &r, const wperase &) {
                 EXPECT_STREQ(r.zip, "?");
                 EXPECT_STREQ(r.name, "?");
                 EXPECT_STREQ(r.qth, "?");
             }},
            {'F', "On " + month + " ZZ1ABC/U @ ZZ0XFC.#NRW.DEU.EU zip 45127 Hans Essen", false, none},
            {'F', "On " + day + " ZZ1ABC/I @ ZZ0XFC.#NRW.DEU.EU zip 45127 Hans Essen", false, none},
            {'F', "On " + day + " ZZ1ABCD/U @ ZZ0XFC.#NRW.DEU.EU zip 45127 Hans Essen", false, none},
            {'F', "On " + day + " ZZ1ABC/U @ #NRW.DEU.EU zip 45127 Hans Essen", false, none},
            {'F', "On 261399 ZZ1ABC/U @ ZZ0XFC.#NRW.DEU.EU zip 45127 Hans Essen", false, none},
        };
        for (const Case &c : cases) {
            wprec r;
            wperase e;
            int valid = 0;
            // F is only this table's letter for a line in FBB form; the other letters are those of
            // the records.
            switch (c.kind) {
            case 'V': valid = wpparse_v(c.text.c_str(), &r); break;
            case 'R': valid = wpparse_r(c.text.c_str(), &r); break;
            case 'M': valid = wpparse_m(c.text.c_str(), &r); break;
            case 'E': valid = wpparse_e(c.text.c_str(), &e); break;
            case 'B': valid = wpparse_b(c.text.c_str(), &r); break;
            case 'F': valid = wpparse_fbb(c.text.c_str(), &r); break;
            }
            // The result has to be exactly 1 or 0. The fields are looked at only after an accepted
            // text, as a refused one promises nothing about them.
            EXPECT_EQ(valid, c.valid ? 1 : 0) << c.kind << " " << c.text;
            if (valid) {
                SCOPED_TRACE(c.text);
                c.check(r, e);
            }
        }
    });
}

// The session is ZZ0XFB, so whatever is passed on has to show up in the queue of ZZ0XFC and not in
// its own.
TEST_F(WhitePages, RoutingRecordsAreRelayedWithOneHopMore)
{
    static std::string toc, tob;
    static uint32_t t;
    in_wpbox([] {
        as("ZZ0XFB", 1);
        t = now_utc() - 600;
        // Hops 1 keeps the quality, hops 2 adds a tenth and 100.
        for (auto [box, hops] : {std::pair{"ZZ0XFD", 1}, std::pair{"ZZ0XFE", 2}}) {
            wprec w{};
            setfield(w.home, box);
            w.version = 10;
            w.time = t;
            w.hops = (int16_t)hops;
            w.quality = 1000;
            // The queue gets the record with hops raised by one. Hops 1 and quality 1000 become 2
            // and 1000; hops 2 and quality 1000 become 3 and 1000 + 100 + 100 = 1200.
            add_wpr(&w);
        }
        // A box the table does not know is not passed on; the own box always is.
        wprec w{};
        setfield(w.home, "ZZ0XFZ");
        w.version = 10;
        w.time = t;
        w.hops = 1;
        w.quality = 1000;
        add_wpr(&w);
        add_ownwpr();
        add_ownwpr();   // once in 18000 s
        toc = read_file("fwd/w_zz0xfc.qvl");
        tob = read_file("fwd/w_zz0xfb.qvl");
    });
    std::vector<std::string> l = lines_of(toc);
    // Three lines from five calls: ZZ0XFD, ZZ0XFE and a single own record. ZZ0XFZ is left out
    // because it is not in the table, and the second add_ownwpr comes too early.
    ASSERT_EQ(l.size(), 3u) << toc;
    EXPECT_EQ(l[0], rec_line("R ZZ0XFD 10 " + rtime(t) + " 2 1000") + "\r");
    EXPECT_EQ(l[1], rec_line("R ZZ0XFE 10 " + rtime(t) + " 3 1200") + "\r");
    // The checksum and most of the time depend on the moment of the run, so the comparison skips
    // the first two characters and stops after two digits of the time.
    EXPECT_EQ(l[2].substr(2, 15), " R DB0TST 10 17") << "the own record: " << l[2];
    EXPECT_EQ(l[2].substr(l[2].size() - 5), " 1 0\r") << l[2];
    EXPECT_EQ(tob, "") << "nothing goes back to the session partner";
}

// Which stored mails are read as white pages: only those a partner passes on,
// to WP (FBB lines) without W, to W (records) with W agreed.
TEST_F(WhitePages, OnlyWhitePagesFromAPartnerAreRead)
{
    struct Case {
        const char *name, *call;
        int fwdmode;
        const char *letters, *uplink, *args;
        bool read;
    };
    // Static, so that the box body can use it without a capture. The result vectors below get one
    // entry per case in the same order and are matched by index afterwards.
    static const Case cases[] = {
        {"partner", "ZZ0XFB", 1, "", "Port 1", "WP @ DB0TST < ZZ0XFB $WP0001ZZ0XFB", true},
        {"unknown partner", "ZZ0XFE", 2, "", "Port 1", "WP @ DB0TST < ZZ0XFE $WP0002ZZ0XFE", true},
        {"user", "DL2XYZ", 0, "", "Port 1", "WP WP Update", false},
        {"user, @ this box", "DL2XYZ", 0, "", "Port 1", "WP @ DB0TST WP Update", false},
        {"import", "DB0TST", 0, "", "Import", "WP WP Update", false},
        {"partner with W, to WP", "ZZ0XFB", 1, "W", "Port 1", "WP @ DB0TST < ZZ0XFB $WP0004ZZ0XFB", false},
        {"partner, for another box", "ZZ0XFB", 1, "", "Port 1", "WP @ ZZ0XFC < ZZ0XFB $WP0005ZZ0XFB", false},
    };
    static std::vector<std::string> marks, homes, names, zips, qths, mq, wq, bq;
    static std::vector<uint32_t> times;
    static uint32_t day;
    in_wpbox([] {
        day = yymmdd_time(datestr(now_utc() - local_offset() - 2 * 86400, 8));
        std::string fbb = std::string("On ") + datestr(day, 8) + " ZZ1ABC/U @ ZZ0XFC.#NRW.DEU.EU zip 45127 Hans Essen";
        // Each case starts from empty queues and an empty user file. The files are deleted and the
        // cache cleared before userinit, or the ZZ1ABC stored by an earlier case would make a
        // later one look as if it had been read.
        for (const Case &c : cases) {
            clear_queues();
            filedel("users4.qvl");
            filedel("userh2.qvl");
            ucache_clear();
            userinit();
            as(c.call, c.fwdmode, c.letters, c.uplink);
            // A partner sends the subject as the first line of the text, while a user or an import
            // has it in the arguments already.
            std::string path = deliver('P', c.args, (c.fwdmode ? "WP Update\n" : "") + fbb);
            marks.push_back(path.empty() ? "(not stored)" : line2(path).substr(0, 2));
            user_t u = record("ZZ1ABC");
            homes.push_back(u.mybbs);
            times.push_back(uint32_t{u.mybbstime});   // a copy: the record is packed
            names.push_back(u.name);
            zips.push_back(u.zip);
            qths.push_back(u.qth);
            mq.push_back(read_file("fwd/m_zz0xfc.qvl"));
            wq.push_back(read_file("fwd/w_zz0xfc.qvl"));
            // The m_ queue comes first and the w_ queue second; the comparison with mq + wq below
            // relies on that order.
            bq.push_back(read_file("fwd/m_zz0xfb.qvl") + read_file("fwd/w_zz0xfb.qvl"));
        }
    });
    ASSERT_EQ(marks.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); i++) {
        const Case &c = cases[i];
        SCOPED_TRACE(c.name);
        // Every case has to be stored, whether or not it is read. A mail that is not read must
        // also leave the user record and all four queues untouched.
        EXPECT_NE(marks[i], "(not stored)");
        EXPECT_EQ(marks[i] == "*W", c.read) << marks[i];
        if (!c.read) {
            EXPECT_STREQ(homes[i].c_str(), "");
            EXPECT_EQ(mq[i] + wq[i] + bq[i], "");
            continue;
        }
        EXPECT_EQ(homes[i], "ZZ0XFC.#NRW.DEU.EU");
        EXPECT_EQ(times[i], day - 86400) << "one day before the line's date";
        EXPECT_EQ(names[i], "Hans");
        EXPECT_EQ(qths[i], "Essen");
        EXPECT_EQ(zips[i], "45127");
        // The BID is made up while the line is read, so it is cut out of the queue, 12 characters
        // after the $, and put into the expected texts. The record in the w_ queue must therefore
        // carry the same BID as the M line.
        std::string m = "M @ THEBOX < ZZ1ABC $";
        ASSERT_EQ(mq[i].rfind(m, 0), 0u) << mq[i];
        std::string bid = mq[i].substr(m.size(), 12);
        EXPECT_EQ(mq[i], m + bid + " ZZ0XFC.#NRW.DEU.EU " + rtime(day - 86400) + "\r\n");
        // Hops are 2 because the line was read with hops 1 and is passed on with one more.
        EXPECT_EQ(wq[i], rec_line("M ZZ1ABC ZZ0XFC.#NRW.DEU.EU " + bid + " " + rtime(day - 86400) +
                                " WP 2 \"Hans\" 45127 \"Essen\"") + "\r\n");
        // The unknown partner ZZ0XFE is not in wp_fwd, so in its case both ZZ0XFB and ZZ0XFC get
        // the two lines.
        EXPECT_EQ(bq[i], c.fwdmode == 1 ? "" : mq[i] + wq[i]) << "nothing back to the partner that sent it";
    }
}

TEST_F(WhitePages, WprotMailAppliesItsRecordsUpToABadVersion)
{
    static std::string mark, home, name, toc, log, after;
    static int16_t wpflag;
    static uint32_t t;
    in_wpbox([] {
        t = now_utc() - 3600;
        as("ZZ0XFB", 1, "W");
        // The order matters: the good M and R records come first, then an R record about this box
        // and one with 51 hops, and then V 11. The last M record is valid in itself, so that only
        // the V record before it can keep it from being read.
        std::string text = "WPROT Update\n" + rec_line("V 10") + "\n" +
                           rec_line("M ZZ1ABC ZZ0XFC.#NRW.DEU.EU MREC00001ZZ " + rtime(t) +
                                  " ZZ0XFD 1 \"Hans Muster\" 45127 \"Essen\"") +
                           "\n" + rec_line("R ZZ0XFD 10 " + rtime(t) + " 2 1000") + "\n" +
                           rec_line("R DB0TST 10 " + rtime(t) + " 1 500") + "\n" +
                           rec_line("R ZZ0XFE 10 " + rtime(t) + " 51 500") + "\n" + rec_line("V 11") + "\n" +
                           rec_line("M ZZ1XYZ ZZ0XFC.#NRW.DEU.EU MREC00002ZZ " + rtime(t) + " ZZ0XFD 1 \"X\" 1 \"Y\"") +
                           "\n";
        std::string path = deliver('P', "W @ DB0TST < ZZ0XFB $WP0001ZZ0XFB", text);
        mark = line2(path).substr(0, 2);
        user_t u = record("ZZ1ABC");
        home = u.mybbs;
        name = u.name;
        after = record("ZZ1XYZ").mybbs;
        toc = read_file("fwd/w_zz0xfc.qvl");
        wpflag = partner("ZZ0XFB").wpflag;
        // The log is named after ZZ0XFD, the box the records name; its lines also name ZZ0XFB,
        // which delivered them.
        log = read_file("fwd/wlog/r_zz0xfd.qvl");
    });
    EXPECT_EQ(mark, "*W");
    EXPECT_EQ(home, "ZZ0XFC.#NRW.DEU.EU");
    EXPECT_EQ(name, "Hans Muster");
    EXPECT_EQ(after, "") << "nothing after the V record of version 11 is read";
    EXPECT_NE(toc.find(" M ZZ1ABC ZZ0XFC.#NRW.DEU.EU MREC00001ZZ "), std::string::npos) << toc;
    // Received with hops 2 and quality 1000, so it goes on with hops 3 and quality 1200.
    EXPECT_NE(toc.find(rec_line("R ZZ0XFD 10 " + rtime(t) + " 3 1200") + "\r\n"), std::string::npos) << toc;
    EXPECT_EQ(toc.find(" R DB0TST "), std::string::npos) << "a record of this box is not passed on: " << toc;
    EXPECT_EQ(toc.find(" R ZZ0XFE "), std::string::npos) << "51 hops are refused: " << toc;
    EXPECT_EQ(wpflag, 1) << "the partner handles routing records";
    EXPECT_NE(log.find("G ZZ0XFD ZZ0XFB "), std::string::npos) << log;
    EXPECT_NE(log.find("R ZZ0XFD ZZ0XFB "), std::string::npos) << log;
}

// An erase record erases the bulletin and is passed on once; an E line of the
// E/M queue does the same.
TEST_F(WhitePages, RemoteEraseIsCarriedOutAndPassedOnOnce)
{
    static std::string mark1, mark2, ref, m1, w1, m2, w2, mark3, m3;
    in_wpbox([] {
        as("ZZ0XFB", 1, "W");
        // The erase record and the E line below both name ZZ9ABC, the sender of the two bulletins.
        std::string b1 = deliver('B', "NEWS @ WW < ZZ9ABC $TEST00000001", "Old news\nline\n");
        std::string b2 = deliver('B', "NEWS @ WW < ZZ9ABC $TEST00000002", "Other news\nline\n");
        std::string erase = "WPROT Update\n" +
                            rec_line("E ZZ0XFD ZZ9ABC ERASE0001ZZ TEST00000001 ZZ9ABC 1 \"old\"") + "\n";
        deliver('P', "W @ DB0TST < ZZ0XFB $WP0001ZZ0XFB", erase);
        mark1 = line2(b1).substr(0, 2);
        ref = bidseek("ERASE0001ZZ") ? bidseek("ERASE0001ZZ") : "";
        m1 = read_file("fwd/m_zz0xfc.qvl");
        w1 = read_file("fwd/w_zz0xfc.qvl");
        // The same erase arrives in a mail with another BID, so the mail itself is new and only
        // the erase BID is known. The queues are not cleared in between; equal contents show that
        // nothing was appended.
        deliver('P', "W @ DB0TST < ZZ0XFB $WP0002ZZ0XFB", erase);
        m2 = read_file("fwd/m_zz0xfc.qvl");
        w2 = read_file("fwd/w_zz0xfc.qvl");
        // The same as an E/M line.
        as("ZZ0XFB", 1, "");
        // Without this the first erase line would still stand in front of the one expected here.
        clear_queues();
        deliver('?', "E $ERASE0002ZZ < ZZ9ABC TEST00000002", "");
        mark3 = line2(b2).substr(0, 2);
        m3 = read_file("fwd/m_zz0xfc.qvl");
    });
    EXPECT_EQ(mark1, "*L");
    EXPECT_EQ(ref, "E/M");
    // The box after @ is taken from the record. The E line sent later names none, and its copy
    // goes out with THEBOX instead.
    EXPECT_EQ(m1, "E @ ZZ0XFD < ZZ9ABC $ERASE0001ZZ TEST00000001\r\n");
    EXPECT_EQ(w1, rec_line("E ZZ0XFD ZZ9ABC ERASE0001ZZ TEST00000001 ZZ9ABC 2 \"old\"") + "\r\n");
    EXPECT_EQ(m2, m1) << "a known erase BID is not passed on again";
    EXPECT_EQ(w2, w1);
    EXPECT_EQ(mark3, "*L");
    EXPECT_EQ(m3, "E @ THEBOX < ZZ9ABC $ERASE0002ZZ TEST00000002\r\n");
}

TEST_F(WhitePages, WhitePagesMailForAPartner)
{
    static std::string first, stored, queues, early, late, wlater, wprot;
    static uint32_t t;
    in_wpbox([] {
        as("DL2XYZ", 0);
        t = now_utc() - 3600;
        // Replaces the queue with n records whose calls count up in two letters: 0 gives ZZ1AA, 60
        // gives ZZ1CI (2 * 26 + 8). The BIDs count from BID10000 in step. Two letters are enough
        // for numbers below 676.
        auto fill = [](int n, int from) {
            std::string q;
            for (int i = from; i < from + n; i++) {
                char call[8];
                snprintf(call, sizeof call, "ZZ1%c%c", 'A' + i / 26, 'A' + i % 26);
                q += rec_line(std::string("M ") + call + " ZZ0XFC.#NRW.DEU.EU BID" + std::to_string(10000 + i) + " " +
                            rtime(t) + " ZZ0XFB 2 \"Hans " + call + "\" 45127 \"Essen\"") +
                     "\r\n";
            }
            put_file("fwd/w_zz0xfc.qvl", q);
        };
        // 51 records: a mail at once, however recent the last one.
        fill(51, 0);
        put_file("fwd/m_zz0xfc.qvl", "M @ THEBOX < ZZ1AA $BID10000 ZZ0XFC 1\r\n");
        // Set to the present, so that only the number of records can be the reason for this mail.
        partner("ZZ0XFC").lastwp = now_utc();
        lock_set("sendlock");   // the import waits until the file was read here
        gen_wpmail("ZZ0XFC");
        first = take_imports();
        queues = read_file("fwd/w_zz0xfc.qvl") + read_file("fwd/m_zz0xfc.qvl");
        queues += exists("fwd/w_zz0xfc.qvl") || exists("fwd/m_zz0xfc.qvl") ? "(a file is left)" : "";
        // 50 records wait 300 s since the last mail.
        fill(50, 60);
        gen_wpmail("ZZ0XFC");
        early = take_imports();
        // One second past the wait. The 50 records are still in the queue, because the early call
        // made no mail and left them there.
        partner("ZZ0XFC").lastwp = now_utc() - 301;
        gen_wpmail("ZZ0XFC");
        late = take_imports();
        // A partner that handles routing records: 1800 s.
        fill(50, 60);
        partner("ZZ0XFC").wpflag = 1;
        // 1000 s would be enough under the 300 s rule, so an empty result shows that the longer
        // wait is used. The records stay queued for the next step.
        partner("ZZ0XFC").lastwp = now_utc() - 1000;
        gen_wpmail("ZZ0XFC");
        wlater = take_imports();
        // W agreed: the records themselves after the head.
        cursession->options = 1u << ('W' - 'A');
        partner("ZZ0XFC").lastwp = now_utc() - 1801;
        gen_wpmail("ZZ0XFC");
        wprot = take_imports();
        // A mail stored through the import.
        lock_clr("sendlock");
        cursession->options = 0;
        fill(51, 0);
        gen_wpmail("ZZ0XFC");
        // The import removes its file from temp when it has taken it; the delay after that gives
        // it time to finish storing and queueing before the board list is read.
        wait_until([] { return temp_imports().empty(); });
        wdelay(500);
        std::string list = read_file("info/wp/list.qvl");
        // A list shorter than 128 bytes has no entry. The first 7 characters name the mail's file
        // in the board's directory, in lower case on disk. The "|" added below separates the mail
        // from the forward lists.
        stored = list.size() >= 128 ? read_file("info/wp/" + str_lower(list.substr(0, 7))) : "";
        stored += "|" + read_file("fwd/i_zz0xfc.qvl") + read_file("fwd/u_zz0xfc.qvl");
    });
    std::vector<std::string> l = lines_of(first);
    // Two lines of head, 51 lines for the records and two closing lines make 55.
    ASSERT_GE(l.size(), 55u) << first;
    EXPECT_EQ(l[0], "SP WP@ZZ0XFC\r");
    EXPECT_EQ(l[1], "WP Update\r");
    // The date of the record's time in UTC.
    std::string date = datestr(t - local_offset(), 8);
    // The space in the name "Hans ZZ1AA" becomes a hyphen, since spaces separate the fields in
    // this form and the second word would otherwise read as the place.
    EXPECT_EQ(l[2], "On " + date + " ZZ1AA/U @ ZZ0XFC.#NRW.DEU.EU zip 45127 Hans-ZZ1AA Essen\r");
    EXPECT_EQ(count_of(first, "\nOn " + date + " ZZ1"), 51);
    EXPECT_EQ(first.substr(first.size() - 16), "\r\nnnnn\r\nimpdel\r\n");
    EXPECT_EQ(queues, "") << "the w_ and m_ queues are gone";
    EXPECT_EQ(early, "") << "50 records wait";
    EXPECT_EQ(count_of(late, "\nOn "), 50);
    EXPECT_EQ(wlater, "") << "1800 s for a partner that handles routing records";
    l = lines_of(wprot);
    ASSERT_GE(l.size(), 5u) << wprot;
    EXPECT_EQ(l[0], "SP W@ZZ0XFC #4\r");
    EXPECT_EQ(l[1], "WPROT Update\r");
    EXPECT_EQ(l[2], "D7 V 10\r");
    // Only the first 7 digits of the time are compared, so the seconds that pass between making
    // the mail and this check seldom matter. Starting at position 2 leaves out the checksum.
    EXPECT_EQ(l[3].rfind(" B DB0TST.#NOE.AUT.EU 10 0 G4SYS AX25 DB0TST-7 " + rtime(now_utc()).substr(0, 7), 2), 2u)
        << "the own B record: " << l[3];
    EXPECT_EQ(l[3].substr(l[3].size() - 3), " 1\r") << l[3];
    EXPECT_EQ(count_of(wprot, " M ZZ1"), 50);
    EXPECT_NE(stored.find("WP < DB0TST "), std::string::npos) << stored;
    EXPECT_NE(stored.find("@ZZ0XFC"), std::string::npos) << stored;
    EXPECT_EQ(count_of(stored, "\r\nOn " + date + " ZZ1"), 51) << stored;
    EXPECT_EQ(stored.find("*W"), std::string::npos) << "the box's own mail is not read as white pages";
    EXPECT_NE(stored.find("|WP/"), std::string::npos) << "queued for ZZ0XFC: " << stored;
}

// A DP box sends routing records but takes only those that name this box.
TEST_F(WhitePages, ADpPartnerGetsOnlyRoutingRecordsAboutThisBox)
{
    static std::string mail;
    static int16_t flag;
    in_wpbox([] {
        as("ZZ0XFC", 1, "W");
        // Has to follow as(), which sets the type to 8. With that type a routing record sets
        // wpflag, as the WPROT test shows; with 6 it must stay 0.
        cursession->boxtype = 6;
        uint32_t t = now_utc() - 3600;
        deliver('P', "W @ DB0TST < ZZ0XFC $WP0001ZZ0XFC",
                "WPROT Update\n" + rec_line("R ZZ0XFE 10 " + rtime(t) + " 1 900") + "\n");
        flag = partner("ZZ0XFC").wpflag;
        put_file("fwd/w_zz0xfc.qvl", rec_line("R ZZ0XFD 10 " + rtime(t) + " 2 1000") + "\r\n" +
                                         rec_line("R DB0TST 10 " + rtime(t) + " 1 0") + "\r\n");
        // A last mail at time 0 means the wait is long over, so two records are enough for a mail.
        partner("ZZ0XFC").lastwp = 0;
        lock_set("sendlock");
        gen_wpmail("ZZ0XFC");
        mail = take_imports();
    });
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(mail.find(" R ZZ0XFD "), std::string::npos) << mail;
    EXPECT_NE(mail.find(" R DB0TST 10 "), std::string::npos) << mail;
}

TEST_F(WhitePages, AQueueTooLargeOrNotWritableLosesOnlyWhatItMust)
{
    static std::string made, toc, log;
    static bool dropped;
    in_wpbox([] {
        as("DL2XYZ", 0);
        put_file("fwd/w_zz0xfc.qvl", std::string(200001, 'x'));
        // Holds the import back, so that a mail made by mistake would still be in temp and be
        // seen.
        lock_set("sendlock");
        gen_wpmail("ZZ0XFC");
        made = take_imports();
        dropped = !exists("fwd/w_zz0xfc.qvl");
        // A queue that cannot be opened for appending: that partner only.
        mkdir("fwd/m_zz0xfb.qvl", 0755);
        // The directory made under the queue's name cannot be opened for appending. The session is
        // a user, so the line is due for both partners: ZZ0XFC must still get it, and the failure
        // for ZZ0XFB goes to the system log.
        add_emfile("E @ ZZ0XFD < ZZ9ABC $ERASE0003ZZ TEST00000003", "", "M", "E", "$EM");
        toc = read_file("fwd/m_zz0xfc.qvl");
        log = read_file("trace/syslog_r.qvl");
    });
    EXPECT_EQ(made, "");
    EXPECT_TRUE(dropped);
    EXPECT_EQ(toc, "E @ ZZ0XFD < ZZ9ABC $ERASE0003ZZ TEST00000003\r\n");
    EXPECT_NE(log.find("fopen fwd/m_zz0xfb.qvl errno="), std::string::npos) << log;
}

} // namespace
