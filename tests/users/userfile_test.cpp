// The user database on disk: record layout, lookups and chains, creation,
// write-back rules, conversion of the old format, the reorganisation with its
// crash-safe swap, and the listings.
#include <cstddef>
#include <cstring>
#include <string>
#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "base/datetime.h"
#include "base/utils.h"
#include "kernel/kernel_fixture.h"
#include "kernel/sema.h"
#include "kernel/session.h"
#include "users/user.h"

namespace {
// Writes a whole user file: record 0 DUMMY, then the given records, with the
// hash built by chaining each record in front of its slot's head.
void write_userfiles(std::vector<user_t> recs)
{
    std::string data(USERSIZE, '\0');
    memcpy(&data[0], "DUMMY", 5);
    std::vector<uint32_t> slots(USERHASH_SLOTS, 0);
    uint32_t n = 1;
    for (auto &u : recs) {
        uint16_t s = strcrc(u.call);
        u.recno = n;
        u.next = slots[s];
        slots[s] = n++;
        data.append((const char *)&u, USERSIZE);
    }
    FILE *f = fopen("users4.qvl", "wb");
    fwrite(data.data(), 1, data.size(), f);
    fclose(f);
    f = fopen("userh2.qvl", "wb");
    fwrite(slots.data(), 4, slots.size(), f);
    fclose(f);
}

// Overwrites 4 bytes of a file at a position (a slot, a chain link).
void poke32(const char *file, long pos, uint32_t value)
{
    FILE *f = fopen(file, "r+b");
    fseek(f, pos, SEEK_SET);
    fwrite(&value, 4, 1, f);
    fclose(f);
}

bool exists(const char *path) { return access(path, F_OK) == 0; }

user_t rec(const char *call)
{
    user_t u{};
    strcpy(u.call, call);
    return u;
}

user_t record_at(const std::string &file, uint32_t n)
{
    user_t u{};
    std::string d = read_file(file);
    if (d.size() >= (n + 1) * USERSIZE)
        memcpy(&u, d.data() + n * USERSIZE, USERSIZE);
    return u;
}

uint32_t slot_value(uint16_t slot)
{
    std::string h = read_file("userh2.qvl");
    uint32_t v = 0;
    if (h.size() >= slot * 4u + 4)
        memcpy(&v, h.data() + slot * 4, 4);
    return v;
}

class Users : public TaskTest {
protected:
    void SetUp() override
    {
        TaskTest::SetUp();
        reorgneeded = 0;
        last_userreorg = 0;
        userswap_stage_hook = nullptr;
        ucache_clear();
    }
    // Runs body in a task with the box's defaults and a fresh start of the user files.
    static void box()
    {
        run([](char *p) {
            init_defaults();
            cfg.tracelevel = 1;
            userinit();
            screen_open();
            body_fn(p);
            finish();
        });
    }
    static inline taskfn_t body_fn;
};

#define IN_BOX(...)                                                                                                    \
    do {                                                                                                               \
        Users::body_fn = [](char *) { __VA_ARGS__; };                                                                  \
        box();                                                                                           \
    } while (0)

TEST(UserRecord, FieldOffsetsAreTheFileFormat)
{
    struct {
        size_t off, want;
    } table[] = {
        {offsetof(user_t, call), 0},         {offsetof(user_t, name), 7},          {offsetof(user_t, qth), 22},
        {offsetof(user_t, qthset), 53},      {offsetof(user_t, zip), 54},          {offsetof(user_t, zipset), 63},
        {offsetof(user_t, mybbs), 64},       {offsetof(user_t, mybbsok), 104},     {offsetof(user_t, mybbstime), 105},
        {offsetof(user_t, digi), 109},       {offsetof(user_t, newcall), 119},     {offsetof(user_t, prompt), 126},
        {offsetof(user_t, speech), 147},     {offsetof(user_t, pw), 151},          {offsetof(user_t, reject), 191},
        {offsetof(user_t, command), 271},    {offsetof(user_t, helplevel), 292},   {offsetof(user_t, logins), 294},
        {offsetof(user_t, lf), 298},         {offsetof(user_t, lines), 300},       {offsetof(user_t, nopurge), 302},
        {offsetof(user_t, nameset), 303},    {offsetof(user_t, lastlogin), 304},   {offsetof(user_t, lastcheck), 308},
        {offsetof(user_t, lastquit), 312},   {offsetof(user_t, loadtime), 316},    {offsetof(user_t, sentcount), 320},
        {offsetof(user_t, storedcount), 324}, {offsetof(user_t, readcount), 328},  {offsetof(user_t, todaybytes), 332},
        {offsetof(user_t, idir), 336},       {offsetof(user_t, ps), 364},          {offsetof(user_t, ufwd), 368},
        {offsetof(user_t, loginpwtype), 408}, {offsetof(user_t, sfpwtype), 409},   {offsetof(user_t, ttypw), 410},
        {offsetof(user_t, fdelay), 419},     {offsetof(user_t, fhold), 421},       {offsetof(user_t, status), 423},
        {offsetof(user_t, readlock), 425},   {offsetof(user_t, rlimit), 426},      {offsetof(user_t, pwline), 427},
        {offsetof(user_t, echo), 428},       {offsetof(user_t, paclen), 429},      {offsetof(user_t, dirformat), 431},
        {offsetof(user_t, binmode), 432},    {offsetof(user_t, res433), 433},      {offsetof(user_t, away), 434},
        {offsetof(user_t, awayendtime), 435}, {offsetof(user_t, awaytext), 439},   {offsetof(user_t, res519), 519},
        {offsetof(user_t, res520), 520},     {offsetof(user_t, fbbcheckmode), 521}, {offsetof(user_t, notification), 522},
        {offsetof(user_t, restext), 529},    {offsetof(user_t, res538), 538},      {offsetof(user_t, httpsurface), 539},
        {offsetof(user_t, reserved), 540},   {offsetof(user_t, oldrecno), 628},    {offsetof(user_t, oldnext), 630},
        {offsetof(user_t, recno), 632},      {offsetof(user_t, next), 636},
    };
    for (auto &t : table)
        EXPECT_EQ(t.off, t.want);
    EXPECT_EQ(sizeof(user_t), 640u);
}

TEST_F(Users, FreshHomeHasOnlyTheDummyAndAZeroHash)
{
    IN_BOX();
    std::string users = read_file("users4.qvl"), hash = read_file("userh2.qvl");
    ASSERT_EQ(users.size(), 640u);
    EXPECT_EQ(users.substr(0, 6), std::string("DUMMY\0", 6));
    EXPECT_EQ(hash, std::string(262144, '\0'));
}

TEST_F(Users, EveryByteSurvivesLoadAndSave)
{
    static std::string fixture;
    // Every byte set, the record still sound: each text ends in its field's
    // last byte, each numeric setting lies in its range (a damaged record is
    // repaired when it is loaded).
    user_t u;
    memset(&u, 0x5A, sizeof u);
    memcpy(u.call, "DL1ABC", 7);
    auto end = [](auto &text) { text[sizeof text - 1] = 0; };
    end(u.name), end(u.qth), end(u.zip), end(u.mybbs), end(u.digi), end(u.newcall), end(u.prompt), end(u.speech);
    end(u.pw), end(u.reject), end(u.command), end(u.ufwd), end(u.ttypw), end(u.restext), end(u.notification);
    end(u.awaytext);
    u.helplevel = u.fhold = u.readlock = u.httpsurface = 1;
    u.lf = 5;
    u.fdelay = 59;
    u.status = 9;
    u.paclen = 255;
    u.binmode = 3;
    fixture.assign((const char *)&u, USERSIZE);
    IN_BOX({
        std::string f = fixture;
        user_t *fx = (user_t *)f.data();
        fx->recno = 1;
        fx->next = 0;
        fixture = f;
        std::string users = read_file("users4.qvl") + f;
        FILE *o = fopen("users4.qvl", "wb");
        fwrite(users.data(), 1, users.size(), o);
        fclose(o);
        poke32("userh2.qvl", strcrc("DL1ABC") * 4, 1);
        user_t got;
        char call[] = "dl1abc";
        ASSERT_EQ(loaduser(call, &got, 0), 1);
        EXPECT_STREQ(call, "DL1ABC");
        std::string bytes((const char *)&got, USERSIZE);
        for (size_t i = 0; i < USERSIZE; i++) {
            if (i >= 316 && i < 320)
                continue;   // loadtime
            EXPECT_EQ(bytes[i], f[i]) << "byte " << i;
        }
        saveuser(&got);
        std::string on_disk = read_file("users4.qvl").substr(USERSIZE);
        for (size_t i = 0; i < USERSIZE; i++) {
            if (i >= 316 && i < 320)
                continue;   // loadtime
            EXPECT_EQ(on_disk[i], f[i]) << "byte " << i;
        }
    });
}

TEST_F(Users, CallsOfOneSlotChainNewestFirst)
{
    ASSERT_EQ(strcrc("OE3KLM"), 0xBD20);
    ASSERT_EQ(strcrc("OE7HKG"), 0xBD20);
    IN_BOX({
        user_t a, b, c;
        char c1[] = "OE3KLM", c2[] = "OE7HKG", c3[] = "ZZ9ZZZ";
        ASSERT_EQ(loaduser(c1, &a, 1), 1);
        ASSERT_EQ(loaduser(c2, &b, 1), 1);
        EXPECT_EQ(slot_value(0xBD20), 2u);
        EXPECT_EQ(+record_at("users4.qvl", 2).next, 1u);
        ucache_clear();
        ASSERT_EQ(loaduser(c1, &a, 0), 1);
        EXPECT_EQ(+a.recno, 1u);
        ASSERT_EQ(loaduser(c2, &b, 0), 1);
        EXPECT_EQ(+b.recno, 2u);
        // Unknown without create: not found and never written back.
        std::string users = read_file("users4.qvl"), hash = read_file("userh2.qvl");
        EXPECT_EQ(loaduser(c3, &c, 0), 0);
        EXPECT_EQ(+c.recno, 0u);
        c.logins = 99;
        saveuser(&c);
        EXPECT_EQ(read_file("users4.qvl"), users);
        EXPECT_EQ(read_file("userh2.qvl"), hash);
    });
}

TEST_F(Users, NewUserGetsTheDefaults)
{
    IN_BOX({
        user_t u;
        char call[] = "DL1ABC";
        ASSERT_EQ(loaduser(call, &u, 1), 1);
        EXPECT_STREQ(u.prompt, "(%b)-->");
        EXPECT_STREQ(u.command, "D");
        EXPECT_EQ(+u.helplevel, 2);
        EXPECT_EQ(+u.httpsurface, 1);
        EXPECT_EQ(+u.idir, cfg.defidir);
        EXPECT_EQ(+u.recno, 1u);
        EXPECT_GT(+u.loadtime, 0u);
    });
}

TEST_F(Users, ALoopingChainIsReportedAndCreatesNothing)
{
    IN_BOX({
        user_t klm = rec("OE3KLM");
        write_userfiles({klm});
        // Point OE3KLM's chain at itself.
        poke32("users4.qvl", USERSIZE + offsetof(user_t, next), 1);
        size_t before = read_file("users4.qvl").size();
        user_t u;
        char call[] = "OE7HKG";
        EXPECT_EQ(loaduser(call, &u, 1), 0);
        EXPECT_EQ(+u.recno, 0u);
        EXPECT_EQ(reorgneeded, 1);
        EXPECT_EQ(read_file("users4.qvl").size(), before);
    });
    EXPECT_NE(read_file("trace/syslog.qvl").find("#S loaduser: loop 00000001 0000BD20 OE7HKG"), std::string::npos);
}

// A chain fault found by a lookup starts the rebuild of the user file: after
// it the call behind the fault is made, and the calls before it are kept.
// While a purge or reorganisation holds "purgereorg" the fault is only counted.
TEST_F(Users, AChainFaultStartsTheRebuildOfTheUserFile)
{
    static bool first, while_locked, after, kept;
    static int counted;
    IN_BOX({
        write_userfiles({rec("OE3KLM")});
        poke32("users4.qvl", USERSIZE + offsetof(user_t, next), 1);   // a loop
        user_t u;
        char call[] = "OE7HKG";
        lock_set("purgereorg");
        first = loaduser(call, &u, 1) == 1;
        for (int i = 0; i < 20; i++)
            wdelay(55);
        while_locked = loaduser(call, &u, 1) == 1;
        counted = reorgneeded;
        lock_clr("purgereorg");
        loaduser(call, &u, 1);
        for (int i = 0; i < 200 && (!last_userreorg || lock_test("purgereorg")); i++)
            wdelay(55);
        ucache_clear();
        after = loaduser(call, &u, 1) == 1;
        char klm[] = "OE3KLM";
        ucache_clear();
        kept = loaduser(klm, &u, 0) == 1;
    });
    EXPECT_FALSE(first);
    EXPECT_FALSE(while_locked) << "no rebuild while the lock is held";
    EXPECT_EQ(counted, 2);
    EXPECT_TRUE(after);
    EXPECT_TRUE(kept);
}

TEST_F(Users, ARecordPastTheEndIsAReadFault)
{
    IN_BOX({
        write_userfiles({rec("OE3KLM")});
        poke32("userh2.qvl", 0xBD20 * 4, 7);
        user_t u;
        char call[] = "OE3KLM";
        EXPECT_EQ(loaduser(call, &u, 1), 0);
        EXPECT_EQ(reorgneeded, 1);
    });
    EXPECT_NE(read_file("trace/syslog.qvl").find("#S loaduser: read 00000007 0000BD20 OE3KLM 0"), std::string::npos);
}

// An old-format file: DUMMY, OE3KLM (name "Hans", second home BBS), OE7HKG, and 100 stray bytes.
void write_old_users()
{
    std::string old(3 * 512 + 100, '\0');
    memcpy(&old[0], "DUMMY", 5);
    memcpy(&old[512], "OE3KLM", 6);
    memcpy(&old[512 + 7], "Hans", 4);
    memcpy(&old[512 + 22], "OE3XXX", 6);
    memcpy(&old[512 + 378], "OE3XSR.#NOE.AUT.EU", 18);
    memcpy(&old[1024], "OE7HKG", 6);
    FILE *f = fopen("users.qvl", "wb");
    fwrite(old.data(), 1, old.size(), f);
    fclose(f);
}

TEST_F(Users, OldUserFileIsConvertedAtStart)
{
    write_old_users();
    IN_BOX();
    std::string users = read_file("users4.qvl");
    EXPECT_EQ(users.size(), 1920u);
    user_t klm = record_at("users4.qvl", 1);
    EXPECT_STREQ(klm.call, "OE3KLM");
    EXPECT_STREQ(klm.name, "Hans");
    EXPECT_STREQ(klm.qth, "?");
    EXPECT_STREQ(klm.zip, "?");
    EXPECT_STREQ(klm.mybbs, "OE3XSR.#NOE.AUT.EU");
    EXPECT_EQ(slot_value(0xBD20), 2u);
    EXPECT_NE(read_file("trace/syslog.qvl").find("#S user: 3 users converted"), std::string::npos);
}

TEST_F(Users, ReorganisationChecksAndCleans)
{
    static user_t survivors[8];
    static int nsurv;
    IN_BOX({
        uint32_t now = now_utc();
        user_t bad = rec("DL1AAA");
        bad.helplevel = 3;
        user_t empty = rec("");
        user_t shortcall = rec("ABC");
        user_t first = rec("DL1BBB"), second = rec("DL1BBB");
        first.logins = 1;
        second.logins = 2;
        user_t future = rec("DL1CCC");
        strcpy(future.mybbs, "DB0AAA.#BAY.DEU.EU");
        future.mybbstime = now + 40 * 86400;
        user_t junk = rec("DL1DDD");
        strcpy(junk.name, "Ann");
        memcpy(junk.name + 4, "xyz", 3);   // bytes behind the end of the name
        junk.reserved[10] = 7;
        write_userfiles({bad, empty, shortcall, first, second, future, junk});
        reorguser(0);
        nsurv = 0;
        for (uint32_t n = 1; n < 8; n++) {
            user_t u = record_at("users4.qvl", n);
            if (u.call[0])
                survivors[nsurv++] = u;
        }
    });
    ASSERT_EQ(nsurv, 4);
    EXPECT_STREQ(survivors[0].call, "DL1AAA");
    EXPECT_EQ(+survivors[0].helplevel, 3);   // reported, kept as it is
    EXPECT_STREQ(survivors[1].call, "DL1BBB");
    EXPECT_EQ(+survivors[1].logins, 1u);     // the first copy wins
    EXPECT_STREQ(survivors[2].call, "DL1CCC");
    EXPECT_STREQ(survivors[2].mybbs, "");
    EXPECT_EQ(+survivors[2].mybbstime, 0u);
    EXPECT_EQ(std::string(survivors[3].name, 15), std::string("Ann\0\0\0\0\0\0\0\0\0\0\0\0", 15));
    EXPECT_EQ(survivors[3].reserved[10], 0);
    std::string log = read_file("trace/syslog.qvl");
    EXPECT_NE(log.find("#L reorg: data error DL1AAA"), std::string::npos);
    EXPECT_NE(log.find("#L reorg: double DL1BBB"), std::string::npos);
    EXPECT_NE(log.find("#L reorg: 4 user, 4 errors, 1 deleted"), std::string::npos) << log;
    EXPECT_NE(read_file("users4.bak").size(), 0u);
}

TEST_F(Users, StaleReorganisationForgetsOnlyNamelessUsersWithoutPasswords)
{
    static std::vector<std::string> kept;
    IN_BOX({
        cfg.userlife = 90;
        uint32_t now = now_utc();
        user_t stale = rec("DL1AAA");
        stale.mybbstime = now - 200 * 86400;
        user_t withpw = stale;
        strcpy(withpw.call, "DL1BBB");
        strcpy(withpw.pw, "secret");
        user_t named = rec("DL1CCC");
        strcpy(named.name, "Eva");
        user_t recent = rec("DL1DDD");
        recent.mybbstime = now - 10 * 86400;
        write_userfiles({stale, withpw, named, recent});
        user_t before;
        char call[] = "DL1CCC";
        loaduser(call, &before, 0);
        reorguser(1);
        // A copy loaded before the rebuild is never written back.
        before.logins = 42;
        saveuser(&before);
        kept.clear();
        for (uint32_t n = 1; n < 5; n++) {
            user_t u = record_at("users4.qvl", n);
            if (u.call[0])
                kept.push_back(std::string(u.call) + ":" + std::to_string(u.logins));
        }
    });
    EXPECT_EQ(kept, (std::vector<std::string>{"DL1BBB:0", "DL1CCC:0", "DL1DDD:0"}));
}

// Whether every one of the calls is found in the user file (not in the cache).
bool finds_all(std::initializer_list<const char *> calls)
{
    bool all = true;
    for (const char *c : calls) {
        user_t u;
        char call[8];
        strcpy(call, c);
        ucache_clear();
        all &= loaduser(call, &u, 0) == 1;
    }
    return all;
}

// A rebuild is stopped at each stage of its swap as kill -9 would stop the
// program there (a child process ends at that stage). The next start finds
// every user in a pair whose hash indexes its records: the old pair before
// the commit, the new one after it (with the old kept as .bak); a user made
// then is found after one more start; nothing of the swap is left behind.
TEST_F(Users, AnInterruptedSwapLosesNoUser)
{
    static int stop;
    static bool all_found, made_found;
    static std::string after_start;
    for (int stage = 0; stage <= 3; stage++) {
        SCOPED_TRACE(stage);
        stop = stage;
        for (const char *f : {"users4.bak", "userh2.bak", "users.rdy", "userhash.rdy"})
            unlink(f);
        // The empty record is dropped by the rebuild: the new file is shorter.
        write_userfiles({rec("OE3KLM"), rec(""), rec("OE7HKG"), rec("DL1ABC")});
        std::string old_users = read_file("users4.qvl");
        int status = in_child([] {
            userswap_stage_hook = [](int at) {
                if (at == stop)
                    _exit(7);
            };
            IN_BOX(reorguser(0));
        });
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7) << status;
        fresh_kernel();
        IN_BOX({   // the next start
            after_start = read_file("users4.qvl");
            all_found = finds_all({"OE3KLM", "OE7HKG", "DL1ABC"});
            user_t u;
            char call[] = "DL9NEW";
            loaduser(call, &u, 1);
        });
        fresh_kernel();
        IN_BOX({
            user_t u;
            char call[] = "DL9NEW";
            ucache_clear();
            made_found = loaduser(call, &u, 0) == 1;
        });
        EXPECT_TRUE(all_found);
        EXPECT_TRUE(made_found);
        if (stage < 2) {
            EXPECT_EQ(after_start, old_users) << "not committed: the old pair";
        } else {
            EXPECT_EQ(after_start.size(), old_users.size() - USERSIZE) << "committed: the new pair";
            EXPECT_EQ(read_file("users4.bak"), old_users);
        }
        for (const char *f : {"users.rdy", "userhash.rdy", "users.$$$", "userhash.$$$"})
            EXPECT_FALSE(exists(f)) << f;
    }
}

// A rebuild whose new files the disk does not take whole (a file size limit
// stands in for a full disk) is dropped: the old pair stays as it was, every
// user is found, and no work file is left.
TEST_F(Users, ARebuildThatCannotBeWrittenKeepsTheOldPair)
{
    static bool all_found;
    write_userfiles({rec("OE3KLM"), rec("OE7HKG"), rec("DL1ABC")});
    std::string users = read_file("users4.qvl"), hash = read_file("userh2.qvl");
    int status = in_child([] {
        signal(SIGXFSZ, SIG_IGN);
        rlimit small{};
        getrlimit(RLIMIT_FSIZE, &small);
        small.rlim_cur = 65536;   // the new hash file needs 262144 bytes
        setrlimit(RLIMIT_FSIZE, &small);
        IN_BOX({
            reorguser(0);
            all_found = finds_all({"OE3KLM", "OE7HKG", "DL1ABC"});
        });
        _exit(all_found ? 0 : 9);
    });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(read_file("users4.qvl"), users);
    EXPECT_EQ(read_file("userh2.qvl"), hash);
    for (const char *f : {"users.$$$", "userhash.$$$", "users.rdy", "userhash.rdy"})
        EXPECT_FALSE(exists(f)) << f;
    EXPECT_NE(read_file("trace/syslog.qvl").find("#S reorg: user file not written"), std::string::npos);
}

// The conversion of an old user file cut short before its rebuild is done: the
// next start converts it again, and every user is found.
TEST_F(Users, AConversionCutShortIsDoneAgainAtTheNextStart)
{
    static bool found;
    static std::string name;
    write_old_users();
    int status = in_child([] {
        userswap_stage_hook = [](int at) {
            if (at == 0)
                _exit(7);
        };
        IN_BOX();
    });
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7) << status;
    EXPECT_FALSE(exists("users4.qvl")) << "no user file without its hash";
    fresh_kernel();
    IN_BOX({
        user_t u;
        char call[] = "OE3KLM";
        found = loaduser(call, &u, 0) == 1;
        name = u.name;
    });
    EXPECT_TRUE(found);
    EXPECT_EQ(name, "Hans");
    EXPECT_FALSE(exists("users4.$$$"));
}

TEST_F(Users, Listings)
{
    static std::string dir_all, dir_local, search;
    IN_BOX({
        std::vector<user_t> recs;
        const char *calls[] = {"DL1AA", "DL1AB", "DL1AC", "DL1AD", "DL1AE", "DL1AF",
                               "DL1AG", "DL1AH", "DL1AI", "DL1AJ", "DL1AK", "OE3KLM"};
        for (const char *c : calls) {
            user_t u = rec(c);
            strcpy(u.speech, "GB");
            recs.push_back(u);
        }
        strcpy(recs[11].name, "Hans");
        strcpy(recs[11].mybbs, "OE3XSR.#NOE.AUT.EU");
        recs[11].logins = 3;
        recs[11].lastlogin = now_utc() - 300;
        recs[0].lastlogin = now_utc() - 100;
        write_userfiles(recs);
        screen_take();
        userdir("", 0);
        dir_all = screen_take();
        userdir("", 1);
        dir_local = screen_take();
        cursession->optset = 1u << ('F' - 'A');
        char arg[] = "C=OE3";
        usersearch(arg);
        search = screen_take();
    });
    auto lines = lines_of(dir_all);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "Directory of all known user-calls:");
    EXPECT_EQ(lines[1].size(), 77u);
    EXPECT_EQ(lines[2], "OE3KLM ");
    EXPECT_EQ(dir_local, "Directory of all locally known user-calls:\nDL1AA  OE3KLM \n");
    auto s = lines_of(search);
    ASSERT_EQ(s.size(), 3u) << search;
    EXPECT_EQ(s[0], "Call   Mybbs   Name         QTH          ZIP    Logs Last via     PTHRSUNAFS");
    EXPECT_EQ(s[1].substr(0, 19), "OE3KLM ?OE3XSR Hans");
    EXPECT_EQ(s[2].substr(s[2].size() - 9), " 1 found.");
}
} // namespace
