// The configuration: keyword lines, range corrections, the start with
// init.qvl and qvl.ini, the own calls, and the file written back.
#include <sys/stat.h>
#include <utime.h>

#include "base/config.h"
#include "base/fileutil.h"
#include "kernel/kernel_fixture.h"

namespace {
// Checks the configuration by two routes: single lines go through mbinitbef, and whole files are
// put in the home directory and read by init_defaults. The results are seen in cfg, in the
// messages of trace/syslog.qvl and in the init.qvl that is written back. SetUp has already run
// init_defaults once, so each test begins with the defaults and a template file in place. The log
// grows during a test, so message counts cover all the starts made so far.
void put_file(const std::string &path, const std::string &data)
{
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    fwrite(data.data(), 1, data.size(), f);
    fclose(f);
}

// Sets fixed file times, so that tests of newer and older files need not wait for the clock.
void set_mtime(const char *path, time_t t)
{
    struct utimbuf u{t, t};
    utime(path, &u);
}

// Builds the mask of an option field, with A as bit 0: "AD" gives 1 + 8 = 9. Takes capitals only.
uint32_t letters(const char *l)
{
    uint32_t m = 0;
    for (; *l; l++)
        m |= 1u << (*l - 'A');
    return m;
}

std::string syslog() { return read_file("trace/syslog.qvl"); }

// The keywords of a saved file, in their order, sections as they are.
std::vector<std::string> saved_keys(const std::string &file)
{
    std::vector<std::string> keys;
    for (std::string l : lines_of(file)) {
        if (!l.empty() && l.back() == '\r')
            l.pop_back();
        // Section lines stay whole, and other lines are cut at the first blank. A keyword without
        // a value has no blank and is kept as it is.
        keys.push_back(l[0] == ';' ? l : l.substr(0, l.find(' ')));
    }
    return keys;
}

features_t full_features()
{
    // Starts from all zero, so a feature not named here is off.
    features_t s{};
    s.progname = "quorvel-test";
    s.mdpw = s.autofwd = s.runutils = s.filefwd = s.userLT = s.extract = s.fbbcheckmode = s.users4convert =
        s.mailserver = s.yapp = s.dudadado = true;
    return s;
}
} // namespace

class Config : public KernelHome {
protected:
    void SetUp() override
    {
        KernelHome::SetUp();
        // Needs the home directory that KernelHome has just prepared, for it reads and writes
        // files there.
        init_defaults();
    }
    void TearDown() override
    {
        cfg_clear();
        KernelHome::TearDown();
    }
    // Applies one file line; the result of mbinitbef.
    static int line(const char *text, int fromfile = 1)
    {
        // A copy gives mbinitbef a buffer of its own to work in; text beyond 299 characters is
        // cut.
        char buf[300];
        snprintf(buf, sizeof buf, "%s", text);
        return mbinitbef(buf, fromfile);
    }
};

// Sets nothing itself: these are the values that SetUp's init_defaults left behind.
TEST_F(Config, DefaultsOfTheTables)
{
    EXPECT_STREQ(cfg.boxaddress, "MYCALL.#BAY.DEU.EU");
    EXPECT_STREQ(cfg.boxcall, "MYCALL");
    EXPECT_STREQ(cfg.boxheader, "Quorvel");
    EXPECT_STREQ(cfg.sysopcall, "N0CALL");
    EXPECT_STREQ(cfg.infopath, "info");
    EXPECT_STREQ(cfg.userpath, "user");
    EXPECT_EQ(cfg.maxbids, 8388608u);
    EXPECT_EQ(cfg.defidir, letters("ADEKLMWYZ"));
    EXPECT_EQ(cfg.defcheck, letters("ABDEJLMWXY"));
    EXPECT_EQ(cfg.defps, 0u);
    EXPECT_STREQ(cfg.defprompt, "(%b)-->");
    EXPECT_EQ(cfg.tracelevel, 1);
    EXPECT_EQ(cfg.watchdog, 6);
    EXPECT_EQ(cfg.disable, 1);
    EXPECT_EQ(cfg.tellmode, 2);
    EXPECT_GT(inittime, 0u);
    // The placeholder box call is no valid call: no own calls come of it.
    EXPECT_STREQ(cfg.mycall[0], "");
}

TEST_F(Config, LinesAreReadWithTheirRules)
{
    // A valid box call is needed for the "callformat 1" row; with a call that does not fit, the
    // format would become 2.
    strcpy(cfg.boxcall, "DB0TST");
    struct line_case {
        const char *line;
        // Untyped because the fields differ in width; the loop below picks the right one for
        // reading.
        const void *field;
        int64_t want;           // numbers and masks
        const char *trace;      // expected level-2 text, or null
    } cases[] = {
        {"PACLEN=300", &cfg.paclen, 0, "paclen only between 40-255 or 0"},
        {"paclen 100", &cfg.paclen, 100, nullptr},
        {"paclen 39", &cfg.paclen, 0, "paclen only between 40-255 or 0"},
        {"defidir AD", &cfg.defidir, letters("AD"), nullptr},
        {"defps xz q9", &cfg.defps, letters("QXZ"), nullptr},
        {"watchdog 2 ; on", &cfg.watchdog, 2, nullptr},
        {"watchdog\t3", &cfg.watchdog, 3, nullptr},
        {"watchdog x", &cfg.watchdog, 0, nullptr},
        {"stimeoffset -5", &cfg.stimeoffset, -5, nullptr},
        {"minpaclen 10", &cfg.minpaclen, 40, "minpaclen too small, now 40"},
        {"maxpaclen 300", &cfg.maxpaclen, 256, "maxpaclen too big, now 256"},
        {"maxpaclen 40", &cfg.maxpaclen, 256, "maxpaclen <= minpaclen, now 256"},
        {"summertime 2", &cfg.summertime, 1, "summertime only 0 or 1, set to 1"},
        {"summertime 0", &cfg.summertime, 0, nullptr},
        {"maxbids 5", &cfg.maxbids, 131072, nullptr},
        {"maxbids 200000", &cfg.maxbids, 200000, nullptr},
        {"maxbids 99999999999", &cfg.maxbids, 0xFFFFFFFFll, nullptr},
        {"infolife 0", &cfg.infolife, 999, nullptr},
        {"oldestfwd 0", &cfg.oldestfwd, 999, nullptr},
        {"oldestbeacon 0", &cfg.oldestbeacon, 1, nullptr},
        {"oldestbeacon 1001", &cfg.oldestbeacon, 1, nullptr},
        {"oldestbeacon 1000", &cfg.oldestbeacon, 1000, nullptr},
        {"bidoffset 4", &cfg.bidoffset, 0, nullptr},
        {"bidoffset 3", &cfg.bidoffset, 3, nullptr},
        {"tellmode 3", &cfg.tellmode, 2, nullptr},
        {"ltquery 3", &cfg.ltquery, 0, nullptr},
        {"callformat 1", &cfg.callformat, 1, nullptr},
        {"callformat 7", &cfg.callformat, 0, nullptr},
        {"userq 7", &cfg.userquota, 7, nullptr},     // an abbreviation
        {"tracelevel 70000", &cfg.tracelevel, 70000 - 65536, nullptr},
    };
    // The rows share one cfg and depend on their order: "maxpaclen 40" is refused because an
    // earlier row set minpaclen to 40.
    for (const line_case &c : cases) {
        int before = count_of(syslog(), "#S mbinitbef: ");
        // The result 1 means that the keyword is known, not that the value was taken; corrected
        // values return 1 too.
        EXPECT_EQ(line(c.line), 1) << c.line;
        int64_t got;
        // These three are 32 bits wide and the others 16. A new row with a 32-bit field must be
        // added here, or only half of it is compared.
        if (c.field == &cfg.maxbids || c.field == &cfg.defidir || c.field == &cfg.defps)
            got = *(const uint32_t *)c.field;
        else
            got = *(const int16_t *)c.field;
        EXPECT_EQ(got, c.want) << c.line;
        if (c.trace)
            EXPECT_EQ(count_of(syslog(), std::string("#S mbinitbef: ") + c.trace), 1 + (c.line == std::string("paclen 39")))
                << c.line;
        else
            EXPECT_EQ(count_of(syslog(), "#S mbinitbef: "), before) << c.line;
        // Undoes the row that sets the trace level. Its 70000 does not fit 16 bits and is kept as
        // 4464.
        cfg.tracelevel = 1;
    }
}

// Each text field has its own length and shape. Calls become capitals, paths small letters, and
// prompts stay as typed.
TEST_F(Config, TextsArePutIntoShapeAndCut)
{
    EXPECT_EQ(line("boxaddress db0abc-3.#bay.deu.eu"), 1);
    EXPECT_STREQ(cfg.boxaddress, "DB0ABC-3.#BAY.DEU.EU");
    EXPECT_STREQ(cfg.boxcall, "DB0ABC");
    EXPECT_EQ(line("BoxAdresS=db0xyz"), 1);   // the old spelling
    EXPECT_STREQ(cfg.boxcall, "DB0XYZ");
    // An address that is too long is cut, not refused: 39 characters stay, and the box call takes
    // the first six.
    EXPECT_EQ(line(("boxaddress " + std::string(60, 'a')).c_str()), 1);
    EXPECT_EQ(strlen(cfg.boxaddress), 39u);
    EXPECT_STREQ(cfg.boxcall, "AAAAAA");
    EXPECT_EQ(line(("boxheader " + std::string(60, 'h')).c_str()), 1);
    EXPECT_EQ(std::string(cfg.boxheader), std::string(44, 'h'));
    EXPECT_EQ(line("sysopcall dl1abcdef"), 1);
    EXPECT_STREQ(cfg.sysopcall, "DL1ABC");
    EXPECT_EQ(line("defprompt %c de %m>"), 1);
    EXPECT_STREQ(cfg.defprompt, "%c de %m>");
    EXPECT_EQ(line("defcmd r,l"), 1);
    EXPECT_STREQ(cfg.defcmd, "R,L");
    // Backslashes become slashes, the last slash goes, and the directory is made at once.
    EXPECT_EQ(line("userpath USERS\\Mail/"), 1);
    EXPECT_STREQ(cfg.userpath, "users/mail");
    EXPECT_EQ(isdir("users/mail"), 1);
    EXPECT_EQ(line("infopath /"), 1);   // no store at the root of the disk
    EXPECT_STREQ(cfg.infopath, "info");
    EXPECT_EQ(line(("infopath " + std::string(40, 'b')).c_str()), 1);
    EXPECT_EQ(std::string(cfg.infopath), std::string(28, 'b'));
    EXPECT_EQ(line("m_filter filter.exe -x"), 1);
    EXPECT_STREQ(cfg.m_filter, "filter.exe -x");
}

TEST_F(Config, OwnCallsLinesComments)
{
    // There are four places, and the fifth call is dropped without an error.
    EXPECT_EQ(line("mycall db0tst-1 db0tst-2 db0tst-3 db0tst-4 db0tst-5"), 1);
    EXPECT_STREQ(cfg.mycall[0], "DB0TST-1");
    EXPECT_STREQ(cfg.mycall[3], "DB0TST-4");
    // A new line replaces the whole list, so the second place is empty again. The call itself is
    // cut to nine characters.
    EXPECT_EQ(line("mycall db0tst-12345"), 1);
    EXPECT_STREQ(cfg.mycall[0], "DB0TST-12");
    EXPECT_STREQ(cfg.mycall[1], "");
    // Kept for the comparison after the loop, since several of the lines name watchdog but must
    // not change it.
    int16_t w = cfg.watchdog;
    for (const char *nothing : {"", "   ", "; watchdog 1", "[section]", "watchdog", "watchdog =", "timeslot 5",
                                "scrolldelay 9", "defspeech DL", "nextbid 17"})
        EXPECT_EQ(line(nothing), 1) << nothing;
    EXPECT_EQ(cfg.watchdog, w);
    EXPECT_EQ(cfg.scrolldelay, 1);
    // An unknown keyword gives 0 from either source, unlike the lines of the next loop.
    EXPECT_EQ(line("foo 1"), 0);
    EXPECT_EQ(line("foo 1", 0), 0);
    // Lines that some program writes but this one does not read pass quietly
    // in the file (nothing is applied); typed by the sysop they are unknown.
    for (const char *other : {"tcpiptrace 0", "TCPIPTRACE=1", "autofwdtime 5", "fspath /x", "fsbmail 0",
                              "maillistserv 1", "maillistsender 1", "deffbbcheckmode 1"}) {
        EXPECT_EQ(line(other), 1) << other;
        EXPECT_EQ(line(other, 0), 0) << other;
    }
    EXPECT_EQ(line("tcpip 1"), 0);   // only the whole keyword
    // Confirms that the lines accepted above left their fields at the defaults.
    EXPECT_EQ(cfg.autofwdtime, 0);
    EXPECT_STREQ(cfg.fspath, "off");
    EXPECT_EQ(cfg.maillistserv, 0);
    EXPECT_EQ(cfg.deffbbcheckmode, 0);
    // The sysop setting a valid box address also enables the box; the file does not.
    EXPECT_EQ(line("boxaddress db0tst.#bay", 1), 1);
    EXPECT_EQ(cfg.disable, 1);
    EXPECT_EQ(line("boxaddress db0tst.#bay", 0), 1);
    EXPECT_EQ(cfg.disable, 0);
}

TEST_F(Config, CallFormatThatMakesTheBoxCallInvalidBecomesTwo)
{
    // The address has to be set before the format, which is checked against the box call.
    EXPECT_EQ(line("boxaddress w1aw.#usa"), 1);
    EXPECT_EQ(line("callformat 1"), 1);   // W1AW fits no extended pattern
    EXPECT_EQ(cfg.callformat, 2);
    EXPECT_EQ(count_of(syslog(), "#S mbinitbef: box callformat wrong, not saved"), 1);
}

TEST_F(Config, FeatureKeywordsBelongToTheirBuilds)
{
    int basic = 0;
    // The keyword list ends with a null pointer and follows the current features, so it is fetched
    // anew after each switch.
    for (const char *const *k = init_keywords(); *k; k++)
        basic++;
    EXPECT_EQ(basic, 83);
    // Static, because features keeps only the address of the structure.
    static features_t full = full_features();
    const features_t *old = features;
    features = &full;
    int all = 0;
    for (const char *const *k = init_keywords(); *k; k++)
        all++;
    EXPECT_EQ(all, 83 + 6);
    static features_t two{};
    two.autofwd = two.fbbcheckmode = true;
    features = &two;
    int autofbb = 0;
    for (const char *const *k = init_keywords(); *k; k++)
        autofbb++;
    EXPECT_EQ(autofbb, 85);
    // Without the autofwd feature the same line is accepted but not applied; here it must reach
    // the field.
    EXPECT_EQ(line("autofwdtime 5"), 1);
    EXPECT_EQ(cfg.autofwdtime, 5);
    // Puts the fixture's features back for what runs after this. The EXPECT checks above do not
    // leave the test early.
    features = old;
}

TEST_F(Config, StartReadsTheFileAndWritesEverySettingBack)
{
    // Mixes a comment, a valid address, letters out of order, an unknown keyword and a value out
    // of range.
    const std::string input = "; my box\r\nboxaddress db0tst.#bay.deu.eu\r\ndefidir da\r\nfoo 1\r\nPACLEN=300\r\n";
    put_file("init.qvl", input);
    init_defaults();
    // The backup holds the file as it was read, byte for byte, before the corrected one takes its
    // place.
    EXPECT_EQ(read_file("init.bak"), input);
    EXPECT_EQ(count_of(syslog(), "#L ini: line 3: foo 1"), 1) << syslog();
    EXPECT_EQ(count_of(syslog(), "#S mbinitbef: paclen only between 40-255 or 0"), 1);
    std::string saved = read_file("init.qvl");
    // As many line ends as lines: none is saved with a bare line feed.
    EXPECT_EQ(count_of(saved, "\r\n"), (int)lines_of(saved).size());
    EXPECT_EQ(count_of(saved, "boxaddress DB0TST.#BAY.DEU.EU\r\n"), 1);
    // Letters come back in alphabetical order, as they are stored as a mask.
    EXPECT_EQ(count_of(saved, "defidir AD\r\n"), 1);
    // An empty mask still gets its line, with the blank after the keyword.
    EXPECT_EQ(count_of(saved, "defps \r\n"), 1);
    EXPECT_EQ(count_of(saved, "maxbids 8388608\r\n"), 1);
    EXPECT_EQ(count_of(saved, "callformat"), 0);   // saved only when not 0
    // The full order of the saved file. The user's own comment and the unknown line are not in it,
    // so they do not survive the save. A new saved keyword has to be added at its place.
    std::vector<std::string> want = {
        "; --- mailbox ---", "boxaddress", "boxheader", "sysopcall", "savebroken", "infopath", "userpath",
        "remerase", "maxbids", "; --- packet interface ---", "mycall", "fwdssid", "; --- timers ---",
        "infolife", "userlife", "oldestfwd", "oldestbeacon", "fwdtimeout", "usrtimeout", "holdtime",
        "; --- logging ---", "tracelevel", "fwdtrace", "tcpiptrace", "eraselog", "; --- system ---", "disable",
        "sfonly", "usvsense", "watchdog", "timeslot", "dosinput", "summertime", "sysopbell", "crtsave", "pcisutc",
        "stimeoffset", "scrolldelay", "; --- user constraints ---", "paclen", "minpaclen", "maxpaclen",
        "mailbeacon", "altboardinfo", "timeoutwarning", "nounknownroute", "asklogin", "smoothheader", "userquota",
        "maxlogins", "userpw", "readlock", "createboard", "nopurge", "ltquery", "m_filter", "; --- server ---",
        "tellmode", "oldumail", "defswaplf", "; --- user defaults ---", "defstatus", "defprompt", "defcmd",
        "defhelp", "deflines", "deflf", "defidir", "defudir", "defilist", "defulist", "defiread", "defuread",
        "defcheck", "defps", "defrea", "defhold", "defhttpsurface"};
    EXPECT_EQ(saved_keys(saved), want);
    // The own calls come after the save; the next start reads its own file
    // without a report.
    EXPECT_STREQ(cfg.mycall[0], "DB0TST-8");
    EXPECT_STREQ(cfg.mycall[1], "DB0TST-7");
    init_defaults();
    // Still 1: that is the report of the first start, and the second has added none.
    EXPECT_EQ(count_of(syslog(), "#L ini: line"), 1) << syslog();
    EXPECT_EQ(read_file("init.bak"), saved);
    // Saving what was just read gives the same bytes, so repeated starts do not alter the file.
    EXPECT_EQ(read_file("init.qvl"), saved);
}

TEST_F(Config, EveryValueSurvivesTheRoundTrip)
{
    static features_t full = full_features();
    const features_t *old = features;
    features = &full;
    // Also shows that lines ending in a bare line feed are read. The values differ from the
    // defaults, and some need features that only the full set has.
    put_file("init.qvl", "boxaddress db0tst.#bay\nmycall db0tst-3\nstimeoffset -2\ndefhelp 65535\nbidoffset 2\n"
                         "fspath a b\nautofwdtime 9\ndeffbbcheckmode 1\nmaillistsender 1\ndefps z\n");
    init_defaults();
    // Taken before the second start, which fills cfg again from the saved file.
    config_t first = cfg;
    std::string saved = read_file("init.qvl");
    EXPECT_EQ(count_of(saved, "fspath a b\r\n"), 1);
    EXPECT_EQ(count_of(saved, "mycall DB0TST-3\r\n"), 1);
    EXPECT_EQ(count_of(saved, "defhelp 65535\r\n"), 1);   // written unsigned
    EXPECT_EQ(count_of(saved, "stimeoffset -2\r\n"), 1);
    EXPECT_EQ(count_of(saved, "bidoffset 2\r\n"), 1);
    init_defaults();
    first.mycall[1][0] = cfg.mycall[1][0];   // the derived second call is not saved before it exists
    // Compares the whole structure, so a new field is covered without a check of its own.
    EXPECT_EQ(memcmp(&first, &cfg, sizeof cfg), 0);
    EXPECT_EQ(read_file("init.qvl"), saved);
    features = old;
}

TEST_F(Config, OwnCallsAtTheStart)
{
    // want needs four entries in each case, one for each place in cfg.mycall, because the loop
    // reads all four.
    struct calls_case {
        const char *file;
        std::vector<std::string> want;
    } cases[] = {
        {"boxaddress db0tst.#bay\nmycall db0tst-1\n", {"DB0TST-1", "DB0TST-7", "", ""}},
        {"boxaddress db0tst.#bay\nmycall a-1 b-2 c-3 d-4 e-5\n", {"A-1", "B-2", "C-3", "D-4"}},
        {"boxaddress db0tst.#bay\n", {"DB0TST-8", "DB0TST-7", "", ""}},
        {"mycall db0tst-1\n", {"DB0TST-1", "", "", ""}},
        {"", {"", "", "", ""}},
    };
    // A missing first or second call is derived from the box call, with 8 and 7 as the numbers.
    // Calls that are given stay as they are, and without a box address none is derived.
    for (const calls_case &c : cases) {
        put_file("init.qvl", c.file);
        init_defaults();
        for (int i = 0; i < 4; i++)
            EXPECT_EQ(cfg.mycall[i], c.want[i]) << c.file << i;
        unlink("init.qvl");
    }
}

TEST_F(Config, ANewerQvlIniReplacesTheInitFile)
{
    put_file("init.qvl", "boxaddress db0old\n");
    put_file("qvl.ini", "boxaddress db0new\n");
    // The two times lie 100 seconds apart, with qvl.ini the newer.
    set_mtime("init.qvl", 1000000000);
    set_mtime("qvl.ini", 1000000100);
    init_defaults();
    EXPECT_STREQ(cfg.boxcall, "DB0NEW");
    // A time of 0 stands for a file that is gone: qvl.ini was used up when it took over.
    EXPECT_EQ(filetime("qvl.ini"), 0u);
    // An older one is left alone.
    put_file("qvl.ini", "boxaddress db0ini\n");
    // The time must be set back, or the file just written would count as the newer one.
    set_mtime("qvl.ini", 1000000000);
    init_defaults();
    EXPECT_STREQ(cfg.boxcall, "DB0NEW");
    EXPECT_GT(filetime("qvl.ini"), 0u);
}

TEST_F(Config, AnUnconfiguredBoxNeverOverwritesAFile)
{
    // The first start of a home writes the template.
    EXPECT_GT(filesize("init.qvl"), 1000u);
    EXPECT_EQ(count_of(read_file("init.qvl"), "boxaddress MYCALL.#BAY.DEU.EU\r\n"), 1);
    // The address holds no valid call, yet the other line is still applied: only the saving is
    // left out.
    const std::string mine = "boxaddress x.y\nwatchdog 2\n";
    put_file("init.qvl", mine);
    init_defaults();
    // Even the bare line feeds are kept, which a save would have changed.
    EXPECT_EQ(read_file("init.qvl"), mine);
    EXPECT_EQ(count_of(syslog(), "#S parsave: BOXADDR not specified, not saved"), 1);
    EXPECT_EQ(cfg.watchdog, 2);
}

TEST_F(Config, AFailedSaveLeavesTheOldFile)
{
    const std::string mine = "boxaddress db0tst.#bay\n";
    put_file("init.qvl", mine);
    // A directory with the name of the work file makes its fopen fail. As the new text goes there
    // first, init.qvl is not touched.
    mkdir("init.$$$", 0755);   // the work file cannot be made
    init_defaults();
    EXPECT_EQ(read_file("init.qvl"), mine);
    // Only the start of the message is compared, as the error number depends on the system.
    EXPECT_EQ(count_of(syslog(), "#S mbparsave: fopen errno="), 1) << syslog();
}

TEST_F(Config, OverlongLinesAreCutAndControlCharactersBlanked)
{
    std::string longline = "boxheader " + std::string(400, 'a') + "\r\n";
    // The literal is split after \x01 because the digit 3 would otherwise be read as part of the
    // hex escape.
    put_file("init.qvl", "boxaddress db0tst\r\n" + longline + "watchdog\x01" "3\r\n");
    init_defaults();
    EXPECT_EQ(std::string(cfg.boxheader), std::string(44, 'a'));
    // The control character counts as a blank and so separates the keyword from its value.
    EXPECT_EQ(cfg.watchdog, 3);
    // No report at all: the rest of the overlong line was dropped, not taken for a line of its own
    // with an unknown keyword.
    EXPECT_EQ(count_of(syslog(), "#L ini: "), 0) << syslog();
}
