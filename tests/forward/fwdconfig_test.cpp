// The forward configuration: loading fwd.qvl (partners, hours, paths,
// options, destinations, the sample file, line errors and the limits), the
// lookups of partners and hours, the own address tail, and the three displays.
#include <string>

#include "base/datetime.h"
#include "base/fileutil.h"
#include "forward/fwd_fixture.h"
#include "kernel/taskmem.h"
#include "link/termio.h"

namespace {

// Writes small fwd.qvl texts, loads them in a session and compares the partner records fp[], the
// destination table and the printed lists with what the text should give. in_box() does the first
// load before a body runs and keeps its answer in loadtext; bodies that change the file call
// initfwdlist() again themselves. Destinations sit in boxdest as words with a blank after each,
// and dest_idx holds a bit mask of partners for each word in the same order, which dest_table()
// turns back into text. The helpers that cut addresses and paths are called directly, without a
// box.
class FwdConfig : public FwdHome {};

// A line that starts in the first column names a partner, with hours and path after the call; a
// line that starts with a blank adds options and destinations to the partner above it. The text
// mixes in comments, an empty line, a comma after a word, a call in small letters and a partner
// with nothing but its call.
const char *const sample_cfg = "; my partners\n"
                               "DB0ABC AAAAAAAAAAAAAAAAAAAAAAAA DB0ABC-8 / ZZ0NOD\n"
                               " -B5000 -O *DL ZZ0* .#WIE.AUT.EU\n"
                               " .AUT.EU, ZZ0XFB.#NOE.AUT.EU ; a comment\n"
                               "\n"
                               "DB0XYZ - DB0XYZ\n"
                               " -B500 ZZ0* **\n"
                               "DUMMY\n"
                               " -F *DL\n"
                               "db0tst -\n"
                               " $WP\n"
                               "DB0ONL\n";

TEST_F(FwdConfig, LoadsPartnersOptionsAndDestinations)
{
    in_box(sample_cfg, [] {
        // The five partners include DUMMY and the box's own call: both take a record although
        // neither becomes a destination.
        EXPECT_EQ(loadtext, "initfwdlist: 5 partners, 9 destinations.\n");
        ASSERT_EQ(fwdpartners, 5);
        EXPECT_EQ(fp[5].call[0], 0);   // the end mark
        const fwdpara &a = fp[0];
        EXPECT_STREQ(a.call, "DB0ABC");
        EXPECT_STREQ(a.hours, "AAAAAAAAAAAAAAAAAAAAAAAA");
        EXPECT_STREQ(a.path, "DB0ABC-8 / ZZ0NOD ");
        EXPECT_EQ(a.link, 1);
        // The path gives no SSID of its own for the record, so the configured one is used; the
        // "-8" stays part of the path text.
        EXPECT_EQ(a.ssid, cfg.fwdssid);
        EXPECT_EQ(a.maxsize, 5000);
        EXPECT_EQ(a.options, fwdopt('B') | fwdopt('O'));
        const fwdpara &x = fp[1];
        // The single '-' stands for a whole day of letters: P in the second hour and A in the
        // other 23.
        EXPECT_STREQ(x.hours, "APAAAAAAAAAAAAAAAAAAAAAA");   // a '-' word
        EXPECT_EQ(x.maxsize, 500);                            // stored, too small to apply
        EXPECT_EQ(x.options, fwdopt('B'));
        EXPECT_EQ(fp[2].options, fwdopt('F'));
        EXPECT_STREQ(fp[3].call, "DB0TST");
        const fwdpara &o = fp[4];   // the call alone: can log in, is never called
        EXPECT_STREQ(o.hours, "");
        EXPECT_STREQ(o.path, "");
        EXPECT_EQ(o.link, 0);
        // Own calls of partners are destinations (not the box's own call, not
        // DUMMY); suffixes are cut to what differs from the own address, and
        // one the own address ends with disappears.
        EXPECT_EQ(dest_table(), "DB0ABC:DB0ABC *DL:DB0ABC,DUMMY ZZ0*:DB0ABC,DB0XYZ .#WIE:DB0ABC ZZ0XFB:DB0ABC "
                                "DB0XYZ:DB0XYZ **:DB0XYZ $WP:DB0TST DB0ONL:DB0ONL");
        EXPECT_EQ(fwddests, 9);
        EXPECT_EQ(boxdestlen, (int16_t)strlen(boxdest));
        EXPECT_EQ(fwdidx("DB0ONL"), 4);
        // DUMMY holds record 2 and its *DL counts, but a lookup by call does not find it. Nor does
        // the beginning of a call, such as DB0AB, match.
        EXPECT_EQ(fwdidx("DUMMY"), -1);
        EXPECT_EQ(fwdidx("DB0AB"), -1);
        EXPECT_EQ(isforwardtime("DB0ONL", 0), 0);
        EXPECT_EQ(isforwardtime("DB0NIX", 0), 0);
    });
    EXPECT_NE(syslog().find("5 partners, 9 destinations"), std::string::npos);
}

TEST_F(FwdConfig, MissingFileBecomesTheSampleAndLoadsEmpty)
{
    // With null no fwd.qvl is written, so the first load creates the sample and says nothing to
    // the session. Reading that sample is left to the second load, which then reports zero of
    // both.
    in_box(nullptr, [] {
        EXPECT_EQ(fwdpartners, 0);
        EXPECT_EQ(loadtext, "");
        initfwdlist();   // the sample holds comments only
        EXPECT_EQ(screen_take(), "initfwdlist: 0 partners, 0 destinations.\n");
    });
    EXPECT_EQ(read_file("fwd.qvl"), ";sample fwd file\n;\n;zz0xfa - zz0xfa-8 zz9xb-2\n;     zz0xfa  $wp\n;\n");
    EXPECT_NE(syslog().find("sample fwd.qvl generated"), std::string::npos);
}

TEST_F(FwdConfig, LineErrorKeepsTheConfigurationInUse)
{
    static const struct {
        const char *text;
        int line;
    } cases[] = {
        {"DB0ABC AAAAAAAAAAAAAAAAAAAAAAA\n", 1},                // 23 hour letters
        {"; c\nDB0ABC -\n\nBAD*X -\n", 4},                      // bad call (comment and empty lines count)
        {"DB0ABCD -\n", 1},                                     // seven characters
        {" *DL\nDB0ABC\n", 1},                                  // options before any partner
        {"DB0ABC - ABCDEFGHIJKLMNO\n", 1},                      // path word of 15
        {"DB0ABC - ABCDEFGHIJKLM ABCDEFGHIJKLM ABCDEFGHIJKLM ABCDEFGHIJKLM ABCDEFGHIJKLM ABCDEFGHIJKLM "
         "ABCDEFGHIJKLM A\n", 1},                              // path of 100
    };
    // Static so that the body, which captures nothing, can see which case is running.
    static int i;
    for (i = 0; i < (int)std::size(cases); i++) {
        fresh_kernel();
        in_box("DB0OLD -\n *DL\n", [] {
            ASSERT_EQ(fwdpartners, 1);
            // Replaces the file under a configuration that is already loaded. The reload must
            // finish reading without error before anything is taken over, so DB0OLD with its two
            // destinations survives even where a valid DB0ABC line came before the bad one.
            write_text("fwd.qvl", cases[i].text);
            initfwdlist();
            EXPECT_EQ(screen_take(), "initfwdlist: line " + std::to_string(cases[i].line) + " error.\n")
                << cases[i].text;
            EXPECT_EQ(fwdpartners, 1) << cases[i].text;
            EXPECT_EQ(fwddests, 2);
            EXPECT_EQ(fwdidx("DB0OLD"), 0);
            EXPECT_EQ(fwdidx("DB0ABC"), -1);
            EXPECT_EQ(dest_table(), "DB0OLD:DB0OLD *DL:DB0OLD");
        });
    }
    // A path of 99 characters with its last blank still fits.
    fresh_kernel();
    // Six words of 13 letters with their blanks give 84 characters and the word of 14 with its
    // blank gives 15, so 99 in all. The last failing text above comes to 7 x 14 + 2 = 100.
    in_box("DB0ABC - ABCDEFGHIJKLM ABCDEFGHIJKLM ABCDEFGHIJKLM ABCDEFGHIJKLM ABCDEFGHIJKLM ABCDEFGHIJKLM "
           "ABCDEFGHIJKLMN\n",
           [] {
               EXPECT_EQ(fwdpartners, 1);
               EXPECT_EQ(strlen(fp[0].path), 99u);
           });
}

TEST_F(FwdConfig, TheTwentyFourthPartnerIsNotKept)
{
    std::string text;
    // The last two letters count in tens and units from A: number 22 is DB0ACC, the last one kept,
    // and number 23 is DB0ACD, the one refused.
    for (int i = 0; i < 24; i++)
        text += "DB0A" + std::string(1, (char)('A' + i / 10)) + std::string(1, (char)('A' + i % 10)) + " -\n";
    in_box(text.c_str(), [] {
        EXPECT_EQ(loadtext, "[187]\ninitfwdlist: 23 partners, 23 destinations.\n");
        EXPECT_EQ(fwdpartners, 23);
        // Record 23 has to stay empty as the end mark, which is why 23 partners is the limit.
        EXPECT_EQ(fp[23].call[0], 0);
        EXPECT_EQ(fwdidx("DB0ACC"), 22);
        EXPECT_EQ(fwdidx("DB0ACD"), -1);
    });
}

TEST_F(FwdConfig, DestinationLimitsDropTheRestOfTheLine)
{
    // 249 destinations: the own call and 248 more; the rest of the line that
    // overflows is dropped, the next line tries again.
    std::string text = "DB0ABC -\n";
    // Makes 260 words, D1000 to D1259. With DB0ABC's own call in the first place 248 of them fit,
    // so the last is D1247, the eighth word of the thirteenth line. A line is 1 + 20 x 6 = 121
    // characters long.
    for (int l = 0; l < 13; l++) {   // 20 words a line: lines stay below 126 characters
        text += " ";
        for (int w = 0; w < 20; w++)
            text += "D" + std::to_string(1000 + l * 20 + w) + " ";
        text += "\n";
    }
    text += "DB0XYZ -\n";
    in_box(text.c_str(), [] {
        EXPECT_EQ(fwddests, 249);
        // One message for a line, not for a word: the twelve words dropped from the last line give
        // a single [186].
        EXPECT_EQ(count_of(loadtext, "[186]"), 2);   // the last line and DB0XYZ's own call
        EXPECT_EQ(fwdpartners, 1);                    // the partner whose call did not fit is dropped
        EXPECT_NE(std::string(boxdest).find("D1247 "), std::string::npos);
        EXPECT_EQ(std::string(boxdest).find("D1248 "), std::string::npos);
    });
    // The text limit: 39-character words fill boxdest below 3000.
    fresh_kernel();
    text = "DB0ABC -\n";
    // Offers 78 words of 39 characters, each taking 40 with its blank. The text limit is met long
    // before the 249 destinations, so this run tests the length of boxdest alone.
    for (int l = 0; l < 26; l++) {
        text += " ";
        for (int w = 0; w < 3; w++) {
            std::string n = std::to_string(100 + l * 3 + w);
            text += "W" + n + std::string(35, 'X') + " ";
        }
        text += "\n";
    }
    in_box(text.c_str(), [] {
        EXPECT_EQ(fwddests, 75);   // 7 + 74 x 40 = 2967; one more would reach 3000
        EXPECT_LT(boxdestlen, 3000);
        EXPECT_EQ(fwdpartners, 1);
    });
}

TEST_F(FwdConfig, HourLettersByKind)
{
    static const struct {
        char letter;
        int want[4];   // kinds 0..3 for a partner that can be called
    } cases[] = {{'A', {2, 2, 2, 0}}, {'P', {2, 2, 2, 2}}, {'U', {2, 0, 0, 0}}, {'-', {0, 0, 0, 0}}, {'.', {0, 0, 0, 0}}};
    in_box("", [] {
        // The answer joins two things. 0 means the hour is closed for that kind; an open hour
        // gives 2 for a partner with a path and 1 for one without, which may log in but cannot be
        // called. A opens kinds 0 to 2, P also kind 3, and U kind 0 alone.
        for (const auto &c : cases) {
            int hour = ltime(now_utc() + local_offset()).tm_hour;
            // Only the present local hour gets the letter and the other 23 stay closed, so a
            // lookup that used UTC or the wrong position would find '-'.
            std::string hours(24, '-');
            hours[(size_t)hour] = c.letter;
            write_text("fwd.qvl", "DB0ABC " + hours + " DB0ABC\nDB0XYZ " + hours + "\n");
            initfwdlist();
            for (int k = 0; k < 4; k++) {
                EXPECT_EQ(isforwardtime("DB0ABC", k), c.want[k]) << c.letter << " kind " << k;
                EXPECT_EQ(isforwardtime("DB0XYZ", k), c.want[k] ? 1 : 0) << c.letter << " kind " << k;
            }
        }
    });
}

TEST_F(FwdConfig, OwnAddressTailIsCutOff)
{
    // The cut falls at a dot where the rest equals the end of the own address. "#BAY.DEU.EU"
    // therefore keeps "#BAY", as no dot stands before it, ".DEU.EU" vanishes whole, and an address
    // ending in NA shares no tail and stays complete.
    static const struct {
        const char *in, *out;
    } cases[] = {
        {"ZZ0XFB.#BAY.DEU.EU", "ZZ0XFB"}, {"#BAY.DEU.EU", "#BAY"}, {".#NRW.DEU.EU", ".#NRW"},
        {"*DL", "*DL"},                   {"ZZ0XFA.#BAY.DEU.EU", "ZZ0XFA"}, {".DEU.EU", ""},
        {"ZZ0XFB.#BAY.DEU.NA", "ZZ0XFB.#BAY.DEU.NA"}, {"", ""},
    };
    snprintf(cfg.boxaddress, sizeof cfg.boxaddress, "ZZ0XFA.#BAY.DEU.EU");
    for (const auto &c : cases) {
        // The function shortens the text in place, so it works on a copy and not on the literal of
        // the table.
        char a[40];
        snprintf(a, sizeof a, "%s", c.in);
        strip_hadr(a);
        EXPECT_STREQ(a, c.out) << c.in;
    }
}

TEST_F(FwdConfig, IgateHopIsTakenOutOfThePath)
{
    // A hop counts if its word contains IGATE, in capitals or not, with or without a '%'. It goes
    // together with one separator, so the slashes still stand between the remaining calls. The
    // result is the new length, or -1 with the path untouched if there was no such hop.
    static const struct {
        const char *in, *out;
        int len;
    } cases[] = {
        {"ZZ0XFA / %ZZ0IGATE / ZZ0XFB ", "ZZ0XFA / ZZ0XFB ", 16},
        {"ZZ0XFA igate ", "ZZ0XFA ", 7},
        {"ZZ0IGATE ZZ0XFB ", " ZZ0XFB ", 8},
        {"ZZ0XFA ZZ0XFB ", "ZZ0XFA ZZ0XFB ", -1},
    };
    for (const auto &c : cases) {
        char p[100];
        snprintf(p, sizeof p, "%s", c.in);
        EXPECT_EQ(strip_igate(p), c.len) << c.in;
        EXPECT_STREQ(p, c.out) << c.in;
    }
}

TEST_F(FwdConfig, OptionWords)
{
    in_box("DB0ABC -\n", [] {
        // The second argument is the index of the partner whose record takes the option. 1 means
        // the word was an option and has been stored, 0 that it was none: a '-' needs a letter
        // after it, so "-" and "-5" are refused.
        EXPECT_EQ(scanforwardoption("-B20000", 0), 1);
        EXPECT_EQ(scanforwardoption("-x", 0), 1);
        EXPECT_EQ(scanforwardoption("-", 0), 0);
        EXPECT_EQ(scanforwardoption("-5", 0), 0);
        EXPECT_EQ(scanforwardoption("*DL", 0), 0);
        // Just the two accepted words have left a bit, and the small x was stored as X.
        EXPECT_EQ(fp[0].options, fwdopt('B') | fwdopt('X'));
        EXPECT_EQ(fp[0].maxsize, 20000);
    });
}

TEST_F(FwdConfig, PartnerRecordOfTheSession)
{
    static bool survived;
    // The flag is static and would keep its value if the test ran again in the same process.
    survived = false;
    in_box("DB0ABC -\nDB0XYZ - DB0XYZ\n", [] {
        session_t *s = cursession;
        // The session's call, DL2XYZ, is no partner, but without a forward mode the call is not
        // looked up at all.
        EXPECT_EQ(fpara(), &fp[0]);   // not a forward session: the first record
        setfield(s->call, "DB0XYZ");
        s->fwdmode = 1;
        EXPECT_EQ(fpara(), &fp[1]);
        // A call that is no partner, in a forward session: its own record
        // from the user-forward path of its user record.
        user_t u{};
        char c[8] = "DL9AAA";
        ASSERT_EQ(loaduser(c, &u, 1), 1);
        setfield(u.ufwd, "DL9AAA / DB0NOD");
        // Must come before fpara(), which takes the path from the stored user record and not from
        // this local copy.
        saveuser(&u);
        setfield(s->call, "DL9AAA");
        s->fwdmode = 2;
        // In mode 2 the record is made for the session: open at all hours, with the user's path.
        // The second call must give the same pointer, so what is noted in the record during the
        // session is not lost.
        fwdpara *t = fpara();
        ASSERT_NE(t, nullptr);
        EXPECT_STREQ(t->call, "DL9AAA");
        EXPECT_STREQ(t->path, "DL9AAA / DB0NOD");
        EXPECT_STREQ(t->hours, "AAAAAAAAAAAAAAAAAAAAAAAA");
        EXPECT_EQ(t->link, 1);
        EXPECT_EQ(fpara(), t);   // made once per session
        // A session taken for a known partner must find its record.
        newtask(TF_SESSION, 0,
                [](char *) {
                    setfield(cursession->call, "DL9BBB");
                    cursession->fwdmode = 1;
                    fpara();
                    survived = true;
                },
                "Unknown");
        // Lets the other task run to its end before the box is closed; without the wait the check
        // below would prove nothing.
        wdelay(200);
    });
    EXPECT_FALSE(survived);
    EXPECT_NE(syslog().find("DL9BBB unknown fwd params"), std::string::npos);
}

// The hop through DB0IGATE gives the first partner a path that differs from the one in use, and
// ZZ0* belongs to both partners, which the lists below have to show.
const char *const display_cfg = "DB0ABC - DB0ABC / %DB0IGATE\n"
                                " *DL ZZ0* -D\n"
                                "DB0XYZ -\n"
                                " ZZ0* $WP\n";

TEST_F(FwdConfig, PartnerAndDestinationLists)
{
    in_box(display_cfg, [] {
        // Part of a call in small letters is enough to choose DB0ABC. The path in use is the
        // stored one after the IGATE hop has been taken out.
        printfwdlist("abc");
        EXPECT_EQ(screen_take(), "\n; BBS  012345678901234567890123 Path\n"
                                 "DB0ABC APAAAAAAAAAAAAAAAAAAAAAA DB0ABC / %DB0IGATE \n"
                                 "                currently used: DB0ABC \n"
                                 " -D\n"
                                 " DB0ABC *DL ZZ0*\n");
        fp[0].failcnt = 1;   // after a failed connect the whole path is used
        printfwdlist("");
        std::string all = screen_take();
        EXPECT_EQ(all.find("currently used"), std::string::npos);
        // Destinations come in table order, not in the order of the partner's lines: ZZ0* was
        // entered for DB0ABC already and so stands before DB0XYZ's own call.
        EXPECT_NE(all.find("DB0XYZ APAAAAAAAAAAAAAAAAAAAAAA \n ZZ0* DB0XYZ $WP\n"), std::string::npos);
        // With no argument the list gives bare words in columns of 20 characters, four to a line,
        // so the fifth starts a new one. A part of a word, or "+" for all five, adds the partners
        // after a colon.
        dirfwdlist("");
        EXPECT_EQ(screen_take(), "DB0ABC              *DL                 ZZ0*                DB0XYZ             \n"
                                 "$WP                 \n");
        dirfwdlist("ZZ");
        EXPECT_EQ(screen_take(), "\n               ZZ0* : DB0ABC DB0XYZ \n");
        dirfwdlist("+");
        EXPECT_EQ(count_of(screen_take(), " : "), 5);
    });
}

TEST_F(FwdConfig, ForwardStatisticsCountTheQueues)
{
    mkdir("fwd", 0755);
    // The second entry begins with a blank and is already done, so neither its count nor its 200
    // bytes may appear.
    write_text("fwd/u_db0abc.qvl", "NEWS/AAA0001 100\n EWS/AAA0002 200\n");
    write_text("fwd/i_db0abc.qvl", "ALL/BBB0001 1000\n");
    write_text("fwd/m_db0abc.qvl", "E DB0XYZ 12345\n");
    in_box(display_cfg, [] {
        fp[0].mailtx = 3;
        fwdstat("");
        std::string out = screen_take();
        EXPECT_EQ(out.rfind("   BBS  Status    In   Out MailTX MailRX  RTT    User    Info   WP/EM  Bytes\n" +
                                std::string(79, '-'),
                            0),
                  0u);
        // One entry in each queue. The bytes are 100 + 1000 from the size fields and 255 for the
        // erase record, whose 12345 is not taken as a size.
        std::string queues = "       1       1       1   1355";
        std::string abc = "\nDB0ABC ok      " + std::string(12, ' ') + "     3 " + std::string(7 + 4, ' ') + queues;
        EXPECT_NE(out.find(abc), std::string::npos) << out << "|";
        // A partner with no path, no queues and no traffic gets its name and blanks, not zeros or
        // a status.
        EXPECT_NE(out.find("\nDB0XYZ " + std::string(62, ' ') + "\n"), std::string::npos) << out;
        // The sums repeat DB0ABC's figures, as the other partner adds nothing, and the date is
        // that of the box's start.
        std::string total = "\nTotal (" + std::string(datestr(inittime, 10)) + "):        3 " + std::string(7 + 4, ' ') +
                            queues + "\n";
        EXPECT_NE(out.find(total), std::string::npos) << out;
        fwdstat("XYZ");
        EXPECT_EQ(screen_take().find("DB0ABC"), std::string::npos);
    });
}

} // namespace
