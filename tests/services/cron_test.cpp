// The cron task: the field syntax of crontab.qvl, the jobs a table starts, a
// job that runs once in its minute, the hourly checks that disable the box,
// the summer-time step at midnight and the monthly information mail.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "base/box_clock.h"
#include "base/datetime.h"
#include "base/utils.h"
#include "kernel/kernel_fixture.h"
#include "platform/clock.h"
#include "forward/fwdconfig.h"
#include "forward/hadr_bytes.h"
#include "services/cron.h"

namespace {
void put(const std::string &path, const std::string &text) { std::ofstream(path, std::ios::binary) << text; }

class Cron : public KernelHome {
protected:
    void SetUp() override
    {
        KernelHome::SetUp();
        homedir = dir;
        strcpy(cfg.boxaddress, "DB0TST.#BAY.DEU.EU");
        strcpy(cfg.boxcall, "DB0TST");
        strcpy(cfg.sysopcall, "G4SYS");
        strcpy(cfg.userpath, "user");
        strcpy(cfg.infopath, "info");
        cfg.tracelevel = 0;    // the stand-ins' notes are level-0 traces
        cfg.stimeoffset = 1;
        cfg.summertime = 1;
        cron_dfree = plenty;
        features = &test_features();
        set_clock(at(2024, 5, 15, 12, 0, 30));
    }
    void TearDown() override
    {
        cron_dfree = dfree;
        clock_fake_host(0);
        mono_reset();
        features = &test_features();
        KernelHome::TearDown();
    }
    static uint32_t plenty(const char *, int) { return 1u << 30; }

    // The host's UTC clock reads `host`, the PC clock `pc` (default: host + 1 h),
    // and the monotonic clock starts afresh from it.
    static void set_clock(uint32_t pc) { set_clock2(pc - 3600, pc); }
    static void set_clock2(uint32_t host, uint32_t pc)
    {
        clock_fake_host(host);
        pc_setclock(pc);
        mono_reset();
    }

    // Runs fn in a task, with the configuration as the test set it (the
    // scheduler starts with a cleared one).
    static std::function<void()> body;
    static config_t wanted;
    static void in_task(std::function<void()> fn)
    {
        body = std::move(fn);
        wanted = cfg;
        run([](char *) {
            cfg = wanted;
            body();
            finish();
        });
    }
    // Lets the tasks started meanwhile run.
    static void settle() { wdelay(1000); }

    static std::string syslog() { return read_file("trace/syslog_r.qvl"); }
    static struct tm local(uint32_t pc) { return ltime(pc); }
};
std::function<void()> Cron::body;
config_t Cron::wanted;

// --- the field syntax ------------------------------------------------------------
TEST_F(Cron, FieldsAdmitTheirValues)
{
    struct Case {
        const char *field;
        std::vector<int> match, nomatch;
    } cases[] = {
        {"*", {0, 7, 59}, {}},
        {"*/15", {0, 15, 30, 45}, {1, 14, 59}},
        {"*/0", {}, {0, 1, 15}},
        {"*/", {}, {0, 5}},
        {"*/x", {}, {0, 5}},
        {"7", {7}, {0, 6, 8, 17, 70}},
        {"07", {7}, {0, 70}},
        {"5-10,20", {5, 6, 9, 10, 20}, {4, 11, 19, 21}},
        {"0,15,30,45", {0, 15, 30, 45}, {1, 5, 16, 44}},
        {"1-3,5-7", {1, 2, 3, 5, 6, 7}, {0, 4, 8}},
        {"3,1-2", {1, 2, 3}, {0, 4}},
        {"x", {}, {0, 1}},
        {"", {}, {0, 1}},
        {"1,*", {1}, {0, 2}},
        {"*5", {}, {0, 5}},
        {"99999999999", {}, {0, 99999}},
    };
    for (const Case &c : cases) {
        for (int v : c.match)
            EXPECT_EQ(cron_match(c.field, v), 1) << "\"" << c.field << "\" " << v;
        for (int v : c.nomatch)
            EXPECT_EQ(cron_match(c.field, v), 0) << "\"" << c.field << "\" " << v;
    }
}

// --- the table ---------------------------------------------------------------------
TEST_F(Cron, AMissingTableIsWrittenWithTheDefaultAndRead)
{
    struct Case {
        bool autofwd;
        size_t size;   // on disk, with CR LF line ends
    } cases[] = {{false, 567 + 13}, {true, 612 + 14}};
    for (const Case &c : cases) {
        static features_t set;
        set = test_features();
        set.autofwd = c.autofwd;
        features = &set;
        unlink("crontab.qvl");
        unlink("trace/syslog.qvl");
        // A batch job named in the default table: it runs from the new table.
        put("quarter.bat", "echo q >> quarter.txt\n");
        unlink("quarter.txt");
        in_task([] { crontab_run(ltime(at(2024, 5, 15, 12, 15))); });
        fresh_kernel();
        std::string tab = read_file("crontab.qvl");
        EXPECT_EQ(tab.size(), c.size) << c.autofwd;
        EXPECT_EQ(tab.find(";minute   hour  day month weekday   command\r\n"), 45u);
        EXPECT_NE(tab.find("\r\n5            4    *     *       0   reorg\r\n"), std::string::npos);
        EXPECT_EQ(tab.find("afwdlist") != std::string::npos, c.autofwd);
        EXPECT_EQ(count_of(read_file("trace/syslog.qvl"), "#L cron: crontab.qvl generated"), 1);
        EXPECT_EQ(read_file("quarter.txt"), "q\n");
    }
}

TEST_F(Cron, JobsRunWhenAllFieldsMatchAndBadLinesAreReported)
{
    put("crontab.qvl",
        "; comment 1 2 3 4 5 6\r\n"
        "5 * * *   short\r\n"                      // line 2: five words
        "* * * * *   every\r\n"
        "\r\n"
        "0 * * * * hourly\r\n"
        "* * * * 0   sunday\r\n"
        "* * * * 1-5 workday\r\n"
        "* 12 15 5 *   may15noon\r\n"
        "* 12 15 6 *   june15noon\r\n"
        "*/2 * * * *   even\r\n"
        "* *\r\n"                                  // line 11: a job line too short: skipped
        "* * * *  *\r\n"                           // line 12: five words again
        "* * * * * last\r\n");
    for (const char *job : {"every", "hourly", "sunday", "workday", "may15noon", "june15noon", "even", "last"})
        put(std::string(job) + ".bat", std::string("echo x >> ") + job + ".txt\n");
    struct Case {
        uint32_t when;
        std::vector<std::string> ran;
    } cases[] = {
        // Wednesday 15 May 2024, 12:00
        {at(2024, 5, 15, 12, 0), {"every", "hourly", "workday", "may15noon", "even", "last"}},
        // Sunday 19 May 2024, 13:01
        {at(2024, 5, 19, 13, 1), {"every", "sunday", "last"}},
        // Saturday 15 June 2024, 12:30
        {at(2024, 6, 15, 12, 30), {"every", "june15noon", "even", "last"}},
    };
    for (const Case &c : cases) {
        for (const char *job : {"every", "hourly", "sunday", "workday", "may15noon", "june15noon", "even", "last"})
            unlink((std::string(job) + ".txt").c_str());
        unlink("trace/syslog.qvl");
        static uint32_t when;
        when = c.when;
        in_task([] { crontab_run(ltime(when)); });
        fresh_kernel();
        for (const char *job : {"every", "hourly", "sunday", "workday", "may15noon", "june15noon", "even", "last"}) {
            bool expected = false;
            for (auto &r : c.ran)
                expected |= r == job;
            EXPECT_EQ(read_file(std::string(job) + ".txt"), expected ? "x\n" : "") << job << " at " << c.when;
        }
        std::string log = read_file("trace/syslog.qvl");
        EXPECT_EQ(count_of(log, "#S crontab: syntax line 2\r\n"), 1) << log;
        EXPECT_EQ(count_of(log, "#S crontab: syntax line 12\r\n"), 1) << log;
        EXPECT_EQ(count_of(log, "syntax line"), 2) << log;
    }
}

TEST_F(Cron, BuiltInWordsStartTheirTasks)
{
    put("crontab.qvl",
        "* * * * * BEACON\n"
        "* * * * * purge\n"
        "* * * * * Forward\n"
        "* * * * * postfwd\n"
        "* * * * * afwdlist\n");
    put("afwdlist.bat", "echo batch >> afwdlist.txt\n");
    put("fwd.qvl", "DB0ABC -\n");
    put("beacon.qvl", "MAIL\n");
    in_task([] {
        initfwdlist();
        crontab_run(ltime(at(2024, 5, 15, 12, 7)));
        settle();
    });
    std::string log = syslog();
    // The beacon task ran for real: it steps aside while the purge started in
    // the same minute holds "purgereorg", so nothing went out.
    EXPECT_EQ(log.find("mailbeacon"), std::string::npos) << log;
    // The purge and the post-forward walk the (empty) store and report their end.
    EXPECT_NE(log.find("#L mbpurge: ready"), std::string::npos) << log;
    EXPECT_NE(log.find("#R startfwd: checking DB0ABC"), std::string::npos) << "the task Forward ran: " << log;
    EXPECT_NE(log.find("#L postfwd: 0 users, 0 forw"), std::string::npos) << log;
    // Without automatic routes "afwdlist" is an ordinary batch job.
    EXPECT_EQ(log.find("#R afwdlist: stand-in"), std::string::npos) << log;
    EXPECT_EQ(read_file("afwdlist.txt"), "batch\n");

    fresh_kernel();
    static features_t set;
    set = test_features();
    set.autofwd = true;
    features = &set;
    unlink("afwdlist.txt");
    // With them the task "Afwdlist" generates afwd.qvl from the home-address table.
    auto [data, hash] = hadr_table_bytes({{"ZZ0XFD.#NRW.DEU.EU", {{"DB0ABC", 5, 1, 7200, at(2024, 5, 14, 12, 0)}}}});
    put("hadr4.qvl", data);
    put("hadrhash.qvl", hash);
    in_task([] {
        initfwdlist();
        cfg.autofwdtime = 30;
        crontab_run(ltime(at(2024, 5, 15, 12, 8)));
        settle();
    });
    EXPECT_NE(read_file("afwd.qvl").find("\nDB0ABC\r\n .#NRW\r\n"), std::string::npos) << read_file("afwd.qvl");
    EXPECT_EQ(read_file("afwdlist.txt"), "");
}

// "reorg" with letters hands them on: "N" rebuilds checknum.qvl.
TEST_F(Cron, ReorgWithLettersStartsTheReorganisationWithThem)
{
    put("check.qvl", "");
    put("crontab.qvl", "* * * * * reorgN\n");
    in_task([] {
        crontab_run(ltime(at(2024, 5, 15, 12, 7)));
        settle();
    });
    EXPECT_EQ(access("checknum.qvl", F_OK), 0);
}

TEST_F(Cron, AJobRunsInItsMinuteExactlyOnce)
{
    put("crontab.qvl", "5 * * * * tick\n");
    put("tick.bat", "echo tick >> ticks.txt\n");
    in_task([] {
        cronstate st;
        uint32_t t0 = at(2024, 5, 15, 12, 4, 50);
        for (int s = 0; s < 200; s += 3) {   // a pass every three seconds, 12:04:50 to 12:08:07
            set_clock(t0 + s);
            cron_pass(st);
            if (s == 12) {   // 12:05:02
                EXPECT_EQ(read_file("ticks.txt"), "tick\n");
            }
        }
    });
    EXPECT_EQ(read_file("ticks.txt"), "tick\n");
}

// --- the hourly checks --------------------------------------------------------------------
uint32_t low_user(const char *path, int) { return std::string(path) == "user" ? 499 : 1u << 30; }
uint32_t low_info(const char *path, int) { return std::string(path) == "info" ? 999 : 1u << 30; }
uint32_t low_home(const char *path, int) { return std::string(path) == "." ? 999 : 1u << 30; }

TEST_F(Cron, HourlyChecksDisableTheBoxAndSaySo)
{
    mkdir("user", 0755);
    mkdir("info", 0755);
    struct Case {
        const char *address;
        uint32_t (*free)(const char *, int);
        uint32_t clock;
        const char *trace;   // nullptr: the box stays enabled
    } cases[] = {
        {"DB0TST.#BAY.DEU.EU", nullptr, 0, nullptr},
        {"DB0TST.#NOE.AUT.EU", nullptr, 0, nullptr},
        {"DB0TST", nullptr, 0, nullptr},
        {"MYCALL.#BAY.DEU.EU", nullptr, 0, "#S cron: no valid H-boxaddress MYCALL.#BAY.DEU.EU"},
        {"DB0TST.BAY.DEU.EU", nullptr, 0, "#S cron: no '.#'in boxaddress DB0TST.BAY.DEU.EU"},
        {"DB0TST.AUT.EU", nullptr, 0, "#S cron: no '.#'in boxaddress DB0TST.AUT.EU"},
        {"DB0TST.#BAY.DEU.EURO", nullptr, 0, "#S cron: .EURO in boxaddress DB0TST.#BAY.DEU.EURO"},
        {"DB0TST.#BAY.DEU.EU", nullptr, at(1996, 9, 1, 12, 0), "#S cron: date setup incorrect"},
        {"DB0TST.#BAY.DEU.EU", low_user, 0, "#S user path: disk full"},
        {"DB0TST.#BAY.DEU.EU", low_info, 0, "#S info path: disk full"},
        {"DB0TST.#BAY.DEU.EU", low_home, 0, "#S qvl home: disk full"},
    };
    for (const Case &c : cases) {
        strcpy(cfg.boxaddress, c.address);
        cron_dfree = c.free ? c.free : plenty;
        set_clock(c.clock ? c.clock : at(2024, 5, 15, 12, 0, 30));
        cfg.disable = 0;
        unlink("trace/syslog.qvl");
        in_task([] { cron_hourly(); });
        fresh_kernel();
        std::string log = read_file("trace/syslog.qvl");
        EXPECT_EQ(cfg.disable, c.trace ? 1 : 0) << c.address;
        if (c.trace) {
            EXPECT_EQ(count_of(log, std::string(c.trace) + "\r\n"), 1) << log;
        } else {
            EXPECT_EQ(log, "");
        }
    }
}

TEST_F(Cron, AFullHomeIsReportedOnlyWhileTheBoxIsEnabledButTheOthersEveryHour)
{
    cron_dfree = [](const char *, int) -> uint32_t { return 10; };
    cfg.disable = 1;
    in_task([] { cron_hourly(); });
    std::string log = read_file("trace/syslog.qvl");
    EXPECT_EQ(count_of(log, "qvl home"), 0) << log;
    // Paths that do not exist yet count by the file system they will be on.
    EXPECT_EQ(count_of(log, "#S user path: disk full"), 1) << log;
    EXPECT_EQ(count_of(log, "#S info path: disk full"), 1) << log;
    EXPECT_EQ(cfg.disable, 1);
}

TEST_F(Cron, MissingCheckNumbersAreRebuiltByTheHourlyCheck)
{
    mkdir("user", 0755);
    mkdir("info", 0755);
    in_task([] {
        cron_hourly();
        settle();
    });
    EXPECT_NE(access("checknum.qvl", F_OK), 0);   // no check list, nothing to number
    fresh_kernel();
    put("check.qvl", "");
    in_task([] {
        cron_hourly();
        settle();
    });
    EXPECT_EQ(access("checknum.qvl", F_OK), 0);
    EXPECT_EQ(cfg.disable, 0);
}

// --- the summer-time step ---------------------------------------------------------------------
// Summer time began on Sunday 31 March 2024 at 02:00 and ended on Sunday 27
// October at 04:00 (PC clock). The offset is remembered from the last midnight;
// the first midnight that finds it changed moves the PC clock by an hour.
TEST_F(Cron, TheFirstMidnightAfterTheChangeMovesTheClock)
{
    struct Case {
        int pcisutc;
        int32_t remembered;       // the offset at the last midnight
        uint32_t before, after;   // PC clock at the two passes
        int32_t step;             // expected move of the PC clock
    } cases[] = {
        {0, 0, at(2024, 3, 31, 23, 59, 58), at(2024, 4, 1, 0, 0, 1), 3600},
        {1, 0, at(2024, 3, 31, 23, 59, 58), at(2024, 4, 1, 0, 0, 1), 0},
        {0, 3600, at(2024, 10, 27, 23, 59, 58), at(2024, 10, 28, 0, 0, 1), -3600},
        {0, 3600, at(2024, 5, 14, 23, 59, 58), at(2024, 5, 15, 0, 0, 1), 0},
        {0, 0, at(2024, 3, 31, 1, 59, 58), at(2024, 3, 31, 2, 0, 1), 0},   // not at the change itself
    };
    for (const Case &c : cases) {
        cfg.pcisutc = (int16_t)c.pcisutc;
        unlink("trace/syslog.qvl");
        static const Case *cur;
        static uint32_t pc_after;
        static int32_t summer_after;
        cur = &c;
        in_task([] {
            cronstate st;
            st.summer = cur->remembered;
            set_clock(cur->before);
            cron_pass(st);
            set_clock(cur->after);
            cron_pass(st);
            pc_after = pc_clock();
            summer_after = st.summer;
            // A pass by the moved clock changes nothing more.
            mono_reset();
            cron_pass(st);
        });
        fresh_kernel();
        EXPECT_EQ((int64_t)pc_after - (int64_t)c.after, c.step) << c.after;
        std::string log = read_file("trace/syslog.qvl");
        if (c.step) {
            EXPECT_EQ(summer_after, c.step > 0 ? 3600 : 0);
            EXPECT_EQ(count_of(log, "#L mbcron: new daylightsaving: " + std::to_string(summer_after) + "s\r\n"), 1)
                << log;
        } else
            EXPECT_EQ(count_of(log, "daylightsaving"), 0) << log;
        EXPECT_EQ(count_of(log, "daylightsaving"), c.step ? 1 : 0) << log;
    }
}

// --- the monthly information mail -------------------------------------------------------------
TEST_F(Cron, TheInformationMailGoesOutAtMidnightOnTheFirst)
{
    put("crontab.qvl", "; nothing else\n");
    struct Case {
        uint32_t when;
        bool mail;
    } cases[] = {
        {at(2024, 6, 1, 0, 0), true},
        {at(2024, 6, 1, 0, 1), false},
        {at(2024, 6, 2, 0, 0), false},
        {at(2024, 6, 1, 1, 0), false},
    };
    for (const Case &c : cases) {
        std::filesystem::remove_all("temp");
        std::filesystem::create_directory("temp");
        static uint32_t when;
        when = c.when;
        in_task([] {
            crontab_run(ltime(when));
            wdelay(200);
        });
        fresh_kernel();
        int mails = 0;
        for (const auto &e : std::filesystem::directory_iterator("temp"))
            mails += read_file(e.path()).find("SP G4SYS < DB0TST Monthly sysinfo from DB0TST") == 0;
        EXPECT_EQ(mails, c.mail ? 1 : 0) << c.when;
    }
}
} // namespace
