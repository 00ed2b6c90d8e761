// The box clock as users and files see it: the 19 date layouts, durations, the
// summer-time rule, a clock that never steps back, typed dates and DOS stamps.
#include <cstdlib>

#include "base/box_clock.h"
#include "kernel/trace.h"

// Gives the text of message n; the bad-date test compares it with what parse_date prints.
const char *ms(int n);

namespace {
using Time = BoxClock;

// 2005-03-06 13:05:09 UTC, a Sunday: 14:05:09 local with one hour of offset.
constexpr uint32_t SUNDAY = 1110114309;

TEST_F(Time, NineteenLayoutsShowLocalTimeWithItsSuffix)
{
    static const char *const want[] = {
        "06.03",
        "06.03.05",
        "06.03.2005",
        "14:05l",
        "14:05:09l",
        "050306/1405",
        "20050306140509",
        "0603051405",
        "050306",
        "20050306",
        "06.03.05 14:05l",
        "06.03.05 14:05:09l",
        "06.03.2005 14:05:09l",
        "Sun, 6 Mar 2005 14:05:09",
        "Sun, 2005-Mar-06 14:05:09l",
        "2005-03-06 14:05:09l",
        "50306",
        "0306/1405",
        "Sun, 6-Mar-2005 14:05:09 GMT",
        "",
    };
    set_clock(at(2005, 3, 10, 12, 0, 0));   // winter: one hour of offset
    ASSERT_EQ(local_offset(), 3600);
    for (int k = 0; k <= 19; k++)
        EXPECT_STREQ(datestr(SUNDAY, k), want[k]) << "layout " << k;
    EXPECT_STREQ(datestr(SUNDAY, -1), "");
    char buf[40];
    datestr_r(buf, SUNDAY, 11);
    EXPECT_STREQ(buf, "06.03.05 14:05:09l");

    // With the PC clock on UTC the hour of offset goes away and the suffix turns from l to z.
    cfg.pcisutc = 1;
    EXPECT_STREQ(datestr(SUNDAY, 4), "13:05:09z");
    EXPECT_STREQ(datestr(SUNDAY, 12), "06.03.2005 13:05:09z");
}

TEST_F(Time, ValuesThatCannotBeShownGiveAnEmptyText)
{
    set_clock(at(2005, 3, 10));
    cfg.stimeoffset = -2;   // west of UTC: the first hours of 1970 have no local form
    // 3600 - 7200 would fall below zero, so there is no text; 7200 lands exactly on local
    // midnight.
    EXPECT_STREQ(datestr(3600, 1), "");
    EXPECT_STREQ(datestr(7200, 4), "00:00:00l");
    cfg.stimeoffset = 1;
    EXPECT_STREQ(datestr(UINT32_MAX, 1), "");
}

TEST_F(Time, DatesDoNotDependOnTheHostZone)
{
    const char *old = getenv("TZ");
    // Copied, because setenv may overwrite the text that getenv points to.
    std::string saved = old ? old : "";
    setenv("TZ", "America/New_York", 1);
    tzset();
    // ltime splits the stamp without an offset, hence hour 13 and not 14, and mk_time is its
    // inverse.
    struct tm tm = ltime(SUNDAY);
    EXPECT_EQ(tm.tm_hour, 13);
    EXPECT_EQ(tm.tm_wday, 0);
    EXPECT_EQ(tm.tm_yday, 64);
    EXPECT_EQ(mk_time(tm), SUNDAY);
    if (old)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST_F(Time, MkTimeNormalisesAndRefusesWhatU32CannotHold)
{
    struct tm tm = ltime(at(2024, 2, 28, 23, 59, 59));
    tm.tm_sec += 1;
    EXPECT_EQ(mk_time(tm), at(2024, 2, 29));
    tm = ltime(at(2024, 12, 31));
    tm.tm_mday = 32;
    EXPECT_EQ(mk_time(tm), at(2025, 1, 1));
    // 60 means 1960, before the stamps begin in 1970, so the result is 0.
    tm.tm_year = 60;
    EXPECT_EQ(mk_time(tm), 0u);
    EXPECT_EQ(at(2106, 2, 7, 6, 28, 15), UINT32_MAX);
    EXPECT_EQ(at(2106, 2, 7, 6, 28, 16), 0u);
}

struct DurCase {
    int32_t value;
    int mode;
    const char *text;
};

TEST_F(Time, DurationsInTheirFourModes)
{
    // Mode 1 shows one unit and moves on to the next at 4 minutes, 4 hours, 4 days and one year;
    // 25 years (788400000) give an empty text. Modes 0 and -1 show days.hours:minutes, so 90061 =
    // 1 day + 1 h + 1 min + 1 s drops its last second; below 0 and from 1000 days on mode 0 shows
    // dashes. Modes 2 and 3 count ticks of about 55 ms: 100 ticks are 5.5 s.
    static const DurCase cases[] = {
        {239, 1, "239s"},       {240, 1, "4m"},        {14399, 1, "239m"},   {14400, 1, "4h"},
        {345600, 1, "4d"},      {31536000, 1, "1y"},   {788399999, 1, "24y"}, {788400000, 1, ""},
        {-5, 1, "-5s"},         {90061, 0, "1.01:01"}, {59, 0, "00:00"},     {86399, -1, "23:59"},
        {86400 * 1000, 0, "-:--"}, {86400 * 999, 0, "999.00:00"},           {-1, 0, "-:--"},
        {100, 2, "5.5s"},       {181, 2, "9.9s"},      {182, 2, "10s"},      {20000, 2, "18m"},
        {20, 3, "1.10"},        {0, 3, "0.00"},        {1, 3, "0.05"},       {5, 4, ""},
    };
    for (auto &c : cases)
        EXPECT_STREQ(durstr(c.value, c.mode), c.text) << c.value << " mode " << c.mode;
}

struct SummerCase {
    uint32_t clock;
    int summertime;
    int32_t offset;
};

TEST_F(Time, SummerTimeFollowsTheEuropeanRuleAsWritten)
{
    const SummerCase cases[] = {
        {at(2024, 3, 24, 1, 59, 59), 1, 0},     // 31 March is a Sunday: from the 24th, 02:00
        {at(2024, 3, 24, 2, 0, 0), 1, 3600},
        {at(2024, 3, 23, 12, 0, 0), 1, 0},
        {at(2025, 3, 30, 2, 0, 0), 1, 3600},
        {at(2025, 3, 29, 23, 0, 0), 1, 0},
        {at(2021, 10, 24, 3, 59, 59), 1, 3600}, // 31 October is a Sunday: until the 24th, 04:00
        {at(2021, 10, 24, 4, 0, 0), 1, 0},
        {at(2023, 10, 28, 12, 0, 0), 1, 3600},
        {at(2023, 10, 29, 4, 0, 0), 1, 0},
        {at(2024, 7, 1), 1, 3600},
        {at(2024, 7, 1), 0, 0},
        {at(2024, 1, 15), 1, 0},
        {at(2024, 11, 2), 1, 0},
    };
    for (auto &c : cases) {
        // summer_offset judges the clock as it stands, so each case sets it first. Pairs one
        // second apart pin the hour of the change, and 1 July comes twice to show that the switch
        // alone turns the rule off.
        set_clock(c.clock);
        cfg.summertime = (int16_t)c.summertime;
        EXPECT_EQ(summer_offset(), c.offset) << datestr(c.clock, 15);
    }
}

TEST_F(Time, LocalOffsetAndUtc)
{
    set_clock(at(2005, 3, 10, 12, 0, 0));
    EXPECT_EQ(local_offset(), 3600);
    EXPECT_EQ(now_utc(), at(2005, 3, 10, 11, 0, 0));
    EXPECT_EQ(utc_minutes(), 11 * 60);
    cfg.stimeoffset = 10;
    EXPECT_EQ(local_offset(), 36000);
    set_clock(at(2005, 7, 10, 12, 0, 0));
    EXPECT_EQ(local_offset(), 36000 + 3600);
    cfg.pcisutc = 1;
    EXPECT_EQ(local_offset(), 0);
    EXPECT_EQ(now_utc(), at(2005, 7, 10, 12, 0, 0));
}

TEST_F(Time, ClockSetBackIsAbsorbedAndCaughtUpAtHalfSpeed)
{
    set_clock(at(2005, 3, 10, 12, 0, 0));
    uint32_t last = mono_time();
    pc_setclock(pc_clock() - 600);   // the PC clock goes back ten minutes
    pass(0, 17);
    EXPECT_EQ(mono_time(), last);
    bool met = false;
    for (int s = 1; s <= 1300; s++) {
        pass(1, 18);
        uint32_t m = mono_time();
        ASSERT_GE(m, last) << "after " << s << " s";
        last = m;
        // The gap of 600 s shrinks by half a second for each second that passes, so it closes
        // after 1200 s; at 1199 the last half second still shows as 1.
        if (s == 1199) {
            EXPECT_EQ(m, pc_clock() + 1);
        } else if (s >= 1200) {
            EXPECT_EQ(m, pc_clock()) << "after " << s << " s";
            met = true;
        }
    }
    EXPECT_TRUE(met);
}

TEST_F(Time, ClockIsReadAtMostOncePerSeventeenTicks)
{
    set_clock(at(2005, 3, 10, 12, 0, 0));
    uint32_t m = mono_time();
    // The PC clock jumps 100 s, but with 16 ticks gone the last reading still counts; the 17th
    // tick below brings the new one.
    pass(100, 16);
    EXPECT_EQ(mono_time(), m);
    pass(0, 1);
    EXPECT_EQ(mono_time(), m + 100);   // a forward step with nothing to bleed off
}

TEST_F(Time, ForwardStepFirstEatsWhatIsLeftToBleedOff)
{
    set_clock(at(2005, 3, 10, 12, 0, 0));
    uint32_t m0 = mono_time();
    pc_setclock(pc_clock() - 100);
    pass(0, 17);
    EXPECT_EQ(mono_time(), m0);
    // Of the 100 s to bleed off, 60 remain after this step; the 99 s below use those up and the
    // other 39 move the mono clock.
    pc_setclock(pc_clock() + 40);   // set forward again: the mono clock stands still
    pass(0, 17);
    EXPECT_EQ(mono_time(), m0);
    pc_setclock(pc_clock() + 99);   // past the rest: it follows the PC clock
    pass(0, 17);
    EXPECT_EQ(mono_time(), pc_clock());
    EXPECT_EQ(mono_time(), m0 + 39);
}

TEST_F(Time, ClockSetBackTwiceNeverGoesBack)
{
    set_clock(at(2005, 3, 10, 12, 0, 0));
    uint32_t last = mono_time();
    for (int round = 0; round < 3; round++) {
        pc_setclock(pc_clock() - 300);
        for (int s = 0; s < 100; s++) {
            // 66 of the 100 passes move the PC clock on by 1 s, too little to close a gap of 300
            // s, so the next step back comes on top of what is left.
            pass(s % 3 ? 1 : 0, 17);
            uint32_t m = mono_time();
            ASSERT_GE(m, last);
            last = m;
        }
    }
}

// rest is the argument after the call: what parse_date used is overwritten with spaces, so the
// length stays. Missing parts come from the current date ("5" is 5 March 2005), a text without a
// date gives today and stays as it is, and 31.2. rolls over to 3 March.
struct DateCase {
    const char *arg;
    uint32_t value;
    const char *rest;
};

TEST_F(Time, TypedDatesGiveLocalMidnightInUtc)
{
    // 2005-03-20 12:00 on the PC clock, one hour of offset.
    const DateCase cases[] = {
        {"5", 1109977200, " "},
        {"24.12.04", 1103842800, "        "},
        {"24.12.2004 rest", 1103842800, "           rest"},
        {"5 rest", at(2005, 3, 5) - 3600, "  rest"},
        {"24/12/1999", at(1999, 12, 24) - 3600, "          "},
        {"1.4.", at(2005, 4, 1) - 3600, "    "},
        {" 7", at(2005, 3, 7) - 3600, "  "},
        {"today", at(2005, 3, 20) - 3600, "today"},
        {"", at(2005, 3, 20) - 3600, ""},
        {"31.2.", at(2005, 3, 3) - 3600, "     "},
    };
    for (auto &c : cases) {
        set_clock(at(2005, 3, 20, 12, 0, 0));
        std::string arg = c.arg;
        EXPECT_EQ(parse_date(arg.data()), c.value) << c.arg;
        EXPECT_EQ(arg, c.rest) << c.arg;
    }
}

TEST_F(Time, TypedDatesReadTheLocalCalendar)
{
    // 00:30 local on 1 April (summer: two hours ahead) is still 31 March in UTC.
    set_clock(at(2005, 4, 1, 0, 30, 0));
    char arg[] = "5";
    // Taking the month from UTC would give 5 March; the local calendar gives 5 April, and the two
    // hours are then taken off.
    EXPECT_EQ(parse_date(arg), at(2005, 4, 5) - 7200);
}

TEST_F(Time, BadTypedDateSaysSoAndGivesZero)
{
    struct BadCase {
        const char *arg;
    };
    // Day and month are checked by range before any rollover, so 31.2. passes but 32.1. does not;
    // a number too long for 32 bits is refused too.
    static const BadCase cases[] = {{"5.13."}, {"0"}, {"32.1."}, {"5.0.05"}, {"99999999999.1"}};
    for (auto &c : cases) {
        // Static, because the lambda handed to in_task has no captures.
        static std::string arg;
        static uint32_t got;
        arg = c.arg;
        set_clock(at(2005, 3, 20, 12, 0, 0));
        std::string printed = in_task([] { got = parse_date(arg.data()); });
        EXPECT_EQ(got, 0u) << c.arg;
        EXPECT_EQ(printed, ms(89)) << c.arg;
        EXPECT_EQ(arg, c.arg) << "a bad date is left as typed";
    }
}

TEST_F(Time, SameLocalDate)
{
    set_clock(at(2005, 3, 10, 12, 0, 0));
    EXPECT_EQ(date_cmp(at(2005, 3, 9, 23, 30), at(2005, 3, 10, 0, 30)), 0);   // both 10.03 local
    EXPECT_NE(date_cmp(at(2005, 3, 9, 22, 30), at(2005, 3, 9, 23, 30)), 0);
    EXPECT_EQ(date_cmp(0, at(2005, 3, 9)), 1);
    EXPECT_EQ(date_cmp(at(2005, 3, 9), 0), 1);
}

TEST_F(Time, DosStampsAndSixDigitDates)
{
    // The high word holds 44 years since 1980, month 2 and day 29; the low word holds 23 h, 59 min
    // and 58 / 2 = 29, as DOS counts seconds in steps of two.
    EXPECT_EQ(dos_ftime(at(2024, 2, 29, 23, 59, 58)), 0x585DBF7Du);
    EXPECT_EQ(dos_ftime(at(1980, 1, 1)), 0x00210000u);
    // A stamp before 1980 cannot be packed and gives 0.
    EXPECT_EQ(dos_ftime(0), 0u);
    struct SixCase {
        const char *text;
        uint32_t value;
    };
    // Two-digit years change century between 69 (2069) and 99 (1999), and the values are midnight
    // in UTC. A month or day out of range, a missing digit or a letter gives 0.
    const SixCase cases[] = {
        {"050306", at(2005, 3, 6)}, {"991231", at(1999, 12, 31)}, {"690101", at(2069, 1, 1)},
        {"051306", 0},              {"050300", 0},                 {"05030", 0},
        {"0503x6", 0},              {"", 0},
    };
    for (auto &c : cases)
        EXPECT_EQ(yymmdd_time(c.text), c.value) << c.text;
}
} // namespace
