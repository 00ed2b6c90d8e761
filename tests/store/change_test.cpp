// Message change operations: what erase, unerase, lifetime, new address,
// reply, hold and the removal of emptied boards write into the message file,
// its list.qvl line and its check.qvl line, who may do them, and the edges:
// erasure spread only by the author, remote erases under `remerase`, old
// header layouts.
#include <cstring>
#include <string>
#include <vector>

#include "base/datetime.h"
#include "base/fileutil.h"
#include "base/texts.h"
#include "base/utils.h"
#include "forward/fwdconfig.h"
#include "kernel/sema.h"
#include "kernel/trace.h"
#include "link/termio.h"
#include "store/change.h"
#include "store/listfile.h"
#include "store/msgfile.h"
#include "store/read.h"
#include "store/store_session.h"
#include "store/tree.h"

namespace {

// Seconds in a day, taken off now_utc() to give a message its age.
constexpr uint32_t DAY = 86400;

// One message stored for a test: its directory and file name.
struct stored {
    std::string dir, name;
    // The name is kept as the lists have it; on disk the file has it in lower case.
    std::string path() const { return dir + "/" + str_lower(name); }
    std::string list() const { return dir + "/list.qvl"; }
};

// Stores a message with its list line (To field to8) and, for a board, its
// check.qvl line. Messages must be stored oldest first.
stored store(const std::string &dir, const std::string &to8, const msgfields &m, uint32_t t)
{
    make_dirs(dir);
    // The file name comes from the time t, so messages of one directory need different times; the
    // tests step by 60 seconds.
    stored st{dir, uniqname(t)};
    put_file(st.path(), message_text(m));
    // The list line takes only the part of the @ address before the first dot. Without a dot, find
    // returns npos and substr keeps the whole text.
    std::string line = index_line(st.name, m.from, '>', to8, m.fwdby, m.at.substr(0, m.at.find('.')), m.bid, m.efflt,
                                  m.lines, m.bytes, std::string(1, m.type) + "!!!!!!!!!!!!!!!", m.subject);
    put_file(st.list(), read_file(st.list()) + line);
    // The same line goes into both lists, so one offset serves for both in the checks below. Mail
    // under user/ gets no check line.
    if (dir.rfind("info/", 0) == 0)
        put_file("check.qvl", read_file("check.qvl") + line);
    return st;
}

// n counts from 1. A line that does not exist gives an empty text, and the carriage return is cut
// off so that lengths can be compared.
std::string line_of(const std::string &path, int n)
{
    std::vector<std::string> l = lines_of(read_file(path));
    std::string line = n <= (int)l.size() ? l[n - 1] : "";
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

// The 128-byte line of a message in an index.
std::string entry(const std::string &index, const stored &st)
{
    // Walks in steps of 128 bytes and compares the first seven, the file name. An incomplete rest
    // at the end is ignored, and no match gives an empty text.
    std::string all = read_file(index);
    for (size_t at = 0; at + 128 <= all.size(); at += 128)
        if (all.compare(at, 7, st.name) == 0)
            return all.substr(at, 128);
    return "";
}

// The six flags Type..Erase of line 1.
std::string flags_of(const stored &st)
{
    // The flags follow the last bar of the line. The tests below show three of them: the second
    // marks a held message (PX!!!!), the fourth a reply (P!!1!!) and the sixth an erasure
    // (B!!!!E).
    std::string l = line_of(st.path(), 1);
    size_t bar = l.rfind(" |");
    return bar == std::string::npos ? "" : l.substr(bar + 2, 6);
}

// Makes the message the session's current one, as the change commands do.
void use(const stored &st)
{
    session_t *s = cursession;
    std::string e = entry(st.list(), st);
    // ASSERT leaves only this helper: if the message is not in the list, the test fails but its
    // body goes on.
    ASSERT_EQ(e.size(), 128u) << st.name;
    parselistline(e.c_str());
    setfield(s->mailfile, st.name.c_str());
    setfield(s->mailpath, st.path().c_str());
    setfield(s->listpath, st.list().c_str());
}

int do_change(const std::string &args, int mode)
{
    // mbchange gets a writable copy, cut at 130 characters.
    char buf[131];
    snprintf(buf, sizeof buf, "%s", args.c_str());
    return mbchange(buf, mode, 1);
}

// What the session types next.
void input(const std::string &text)
{
    session_t *s = cursession;
    put_file("input.txt", text);
    s->infile = s_fopen("input.txt", "lrt");
    // The former kind of input has to be saved before the next line overwrites it.
    s->savedin = curtask->inkind;
    curtask->inkind = IO_FILE;
}

msgfields bulletin_by(const std::string &from, const std::string &fwdline = "")
{
    // The rest keeps the defaults of msgfields, among them the BID MYBID0000042. In the partner
    // line, DB0AAA with a star is a partner that has had the message, and with a blank one that
    // has not.
    msgfields m;
    m.from = from;
    m.fwdline = fwdline;
    return m;
}

class Change : public StoreSession {};

} // namespace

TEST_F(Change, EraseAndUneraseChangeFileListAndCheckList)
{
    static stored a, b;
    static std::string erased2, unerased2, flags_e, flags_u, list_e, check_e, list_u, check_u;
    static int r1, r2, r3;
    in_session([] {
        // Message a is older and so has number 1. No command names b, which shows that the lines
        // of a neighbour stay as they are.
        uint32_t t = now_utc() - 2 * DAY;
        a = store("info/news", "NEWS", bulletin_by("DL5GGG", "DB0AAA*"), t);
        b = store("info/news", "NEWS", bulletin_by("DL5GGG"), t + 60);
        as_user("DL5GGG");
        r1 = do_change("NEWS 1", CM_ERASE);
        erased2 = line_of(a.path(), 2);
        flags_e = flags_of(a);
        list_e = entry(a.list(), a);
        check_e = entry("check.qvl", a);
        r2 = do_change("NEWS 1", CM_ERASE);   // passed over: it is marked
        r3 = do_change("NEWS 1", CM_UNERASE);
        unerased2 = line_of(a.path(), 2);
        flags_u = flags_of(a);
        list_u = entry(a.list(), a);
        check_u = entry("check.qvl", a);
    });
    EXPECT_EQ(r1, 1);
    EXPECT_EQ(r2, 0);
    EXPECT_EQ(r3, 1);
    EXPECT_EQ(erased2, "*E" + std::string(166, '.'));
    EXPECT_EQ(flags_e, "B!!!!E");
    EXPECT_EQ(list_e[14], 'E');
    EXPECT_EQ(list_e.substr(61, 6), "B!!!!E") << "the flags of the list line too";
    EXPECT_EQ(check_e[14], 'E');
    EXPECT_EQ(unerased2, std::string(168, '.')) << "the partner list is gone";
    EXPECT_EQ(flags_u, "B!!!!!");
    EXPECT_EQ(list_u[14], '>');
    EXPECT_EQ(check_u[14], '>');
    EXPECT_EQ(entry("check.qvl", b)[14], '>') << "the other message stays";
    EXPECT_EQ(entry(b.list(), b)[14], '>');
}

// A rebuild of the check list that begins while a change waits to open the
// list (another task appends to it) does not lose the change: it is written
// into the rebuilt list once the rebuild is done.
TEST_F(Change, CheckListChangeSurvivesARebuildBegunWhileItWaits)
{
    static stored a;
    static std::string lifetime;
    in_session([] {
        a = store("info/news", "NEWS", bulletin_by("DL5GGG"), now_utc() - DAY);
        as_user("DL5GGG");
        // While this is open, the changer cannot open check.qvl and has to wait.
        FILE *appender = s_fopen("check.qvl", "sab");
        int changer =
            newtask(TF_SESSION | TF_COPY | TF_BACKGROUND, 0, [](char *) { do_change("NEWS 1 # 10", CM_LIFETIME); }, "");
        wdelay(300);   // the changer has patched file and board list and waits for check.qvl
        // Plays the part of a running rebuild, whose new list is copied before the change could
        // reach it.
        lock_set("sendlock");
        put_file("check.$$$", read_file("check.qvl"));   // the rebuilt list, from the boards as they were
        // From here on the old check.qvl can be opened. A changer that paid no heed to sendlock
        // would patch it now, and file_replace would then throw the patch away.
        s_fclose(appender);
        wdelay(1200);
        file_replace("check.$$$", "check.qvl");
        lock_clr("sendlock");
        // The task's entry becomes null when it has ended, and only then is its change sure to be
        // written.
        wait_until([&] { return !tasktab[changer]; });
        lifetime = entry("check.qvl", a).substr(51, 3);
    });
    // One day of age and the 10 days asked for.
    EXPECT_EQ(lifetime, "011");
}

TEST_F(Change, ErasureOfAForwardedBulletinIsSpreadOnlyByItsAuthor)
{
    struct Case {
        const char *who;
        int sysop;
        const char *args;
        const char *answer;   // to the global-kill question; null: none asked
        const char *fwdline;
        char mark;            // list mark afterwards
        bool spread;
        const char *at = "DB0XYZ.#BAY.DEU.EU";   // of the bulletin
        const char *box = "DB0XYZ";              // in the E record
    };
    static const Case cases[] = {
        {"DL5GGG", 0, "NEWS 1", nullptr, "DB0AAA*", 'E', true},         // the author
        {"DL5GGG", 0, "NEWS 1", nullptr, "DB0AAA ", 'E', false},        // never went out
        {"G4SYS", 1, "NEWS 1", nullptr, "DB0AAA*", 'E', false},         // a sysop, kind E: only here
        {"G4SYS", 1, "-F NEWS 1", "N\n", "DB0AAA*", '>', false},        // global kill refused
        {"G4SYS", 1, "-F NEWS 1", "Y\n", "DB0AAA*", 'K', true},         // global kill
        // Without an @ address the record names its box as the E/M line does.
        {"DL5GGG", 0, "NEWS 1", nullptr, "DB0AAA*", 'E', true, "", "THEBOX"},
    };
    // The E/M line goes to the partners of "THEBOX", the E record to those of "$WP".
    static std::vector<std::string> emlines, records, outs;
    static std::vector<char> marks;
    in_session([] {
        // DB0AAA takes THEBOX and $WP, DB0BBB only $WP, so the checks can tell apart who gets
        // which notice. The file has to be there before initfwdlist reads it.
        put_file("fwd.qvl", "DB0AAA - DB0AAA\n THEBOX $WP\nDB0BBB - DB0BBB\n $WP\n");
        initfwdlist();
        uint32_t t = now_utc() - DAY;
        for (const Case &c : cases) {
            // Lists and queues are removed for each case, so its message is number 1 again and the
            // counts below do not add up over the cases.
            filedel("info/news/list.qvl");
            filedel("check.qvl");
            for (const char *q : {"fwd/m_db0aaa.qvl", "fwd/w_db0aaa.qvl", "fwd/m_db0bbb.qvl", "fwd/w_db0bbb.qvl"})
                filedel(q);
            msgfields m = bulletin_by("DL5GGG", c.fwdline);
            m.at = c.at;
            stored st = store("info/news", "NEWS", m, t += 60);
            as_user(c.who, c.sysop);
            // An answer is laid ready only where the global-kill question is expected; the other
            // cases must run through without one.
            if (c.answer)
                input(c.answer);
            screen_take();
            do_change(c.args, CM_ERASE);
            outs.push_back(screen_take());
            marks.push_back(entry(st.list(), st)[14]);
            // The bar separates the queues of the two partners, so one text shows what each of
            // them got.
            emlines.push_back(read_file("fwd/m_db0aaa.qvl") + "|" + read_file("fwd/m_db0bbb.qvl"));
            records.push_back(read_file("fwd/w_db0aaa.qvl") + "|" + read_file("fwd/w_db0bbb.qvl"));
            filedel(st.path().c_str());
        }
    });
    ASSERT_EQ(marks.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); i++) {
        const Case &c = cases[i];
        EXPECT_EQ(marks[i], c.mark) << i;
        EXPECT_EQ(count_of(emlines[i], "E @ THEBOX < DB0TST $"), c.spread ? 1 : 0) << i << emlines[i];
        // With the bar in last place the half of DB0BBB is empty; in first place the half of
        // DB0AAA is.
        EXPECT_EQ(emlines[i].find('|'), c.spread ? emlines[i].size() - 1 : 0) << "only DB0AAA takes THEBOX";
        if (c.spread) {
            EXPECT_NE(emlines[i].find(" MYBID0000042\r\n"), std::string::npos) << "the erased BID: " << emlines[i];
            // Both partners get the E record: box, sender, new BID, erased BID, eraser, hops, kind.
            std::string rec = std::string(" MYBID0000042 ") + c.who + " 1 \"#" + c.mark + "\"\r\n";
            // Two means one record in each partner's file.
            EXPECT_EQ(count_of(records[i], std::string(" E ") + c.box + " DL5GGG "), 2) << i << records[i];
            EXPECT_EQ(count_of(records[i], rec), 2) << i << records[i];
        } else {
            EXPECT_EQ(records[i], "|") << i;
        }
        // Compares two truth values: the warning has to appear exactly in the cases that had an
        // answer ready.
        EXPECT_EQ(outs[i].find("Don't erase in foreign boxes") != std::string::npos, c.answer != nullptr) << outs[i];
    }
}

TEST_F(Change, RemoteErasesFollowTheRemeraseSetting)
{
    struct Case {
        int remerase;
        const char *sender;
        int result;
        char mark;
        const char *logged;   // kind in the erase log
    };
    // With 2 the BID must contain the sender's call: MYBID0 is part of MYBID0000042, DL2XYZ is
    // not. With 0 even the matching sender is refused, yet the try is still logged as #L.
    static const Case cases[] = {
        {1, "DL2XYZ", 1, 'L', "#L"},
        {2, "DL2XYZ", 0, '>', "#X"},    // the BID does not hold the sender's call
        {2, "MYBID0", 1, 'L', "#L"},    // it does
        {0, "MYBID0", 0, '>', "#L"},    // remote erases are not carried out at all
    };
    static std::vector<int> results;
    static std::vector<char> marks, checkmarks;
    static std::vector<std::string> logs;
    in_session([] {
        uint32_t t = now_utc() - DAY;
        cfg.eraselog = 1;
        for (const Case &c : cases) {
            filedel("info/news/list.qvl");
            filedel("check.qvl");
            filedel("trace/eraselog.qvl");
            stored st = store("info/news", "NEWS", bulletin_by("DL5GGG"), t += 60);
            as_user("DB0AAA");
            use(st);
            cfg.remerase = (int16_t)c.remerase;
            setfield(cursession->from, c.sender);   // the erase's sender
            // An erase that is carried out puts its kind L as the mark into both lists. A refused
            // one returns 0 and leaves the > there.
            results.push_back(markerased('L', 0, 0));
            marks.push_back(entry(st.list(), st)[14]);
            checkmarks.push_back(entry("check.qvl", st)[14]);
            logs.push_back(read_file("trace/eraselog.qvl"));
            filedel(st.path().c_str());
        }
    });
    ASSERT_EQ(results.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); i++) {
        EXPECT_EQ(results[i], cases[i].result) << i;
        EXPECT_EQ(marks[i], cases[i].mark) << i;
        EXPECT_EQ(checkmarks[i], cases[i].mark) << i;
        // The erase's sender comes before the colon, the message's own author after the kind. The
        // line is expected for refused erases too.
        EXPECT_NE(logs[i].find(std::string(cases[i].sender) + ": " + cases[i].logged + " DL5GGG>NEWS     MYBID0000042 Hello"),
                  std::string::npos)
            << i << ": " << logs[i];
    }
}

TEST_F(Change, EraseLogKindsAndAnAlreadyErasedFile)
{
    struct Case {
        int eraselog;
        char kind;
        bool logged;
    };
    // The setting is a set of bits: 1 logs K and X, 2 logs S, 4 E, 8 F, 32 T and 64 W. U needs 16
    // and 64 together, so either alone gives nothing while 80 does. The kind ? is logged even with
    // 0.
    static const Case cases[] = {
        {1, 'K', true},  {1, 'X', true},   {1, 'E', false}, {2, 'S', true},  {4, 'E', true},
        {8, 'F', true},  {16, 'U', false}, {80, 'U', true}, {64, 'U', false}, {32, 'T', true},
        {64, 'W', true}, {0, 'W', false},  {0, '?', true},
    };
    static std::vector<bool> logged;
    static int again, first;
    static std::string flags;
    in_session([] {
        stored st = store("user/dl1abc", "DL1ABC", personal_mail("DL1ABC", "DL2XYZ", "p1"), now_utc() - DAY);
        as_user("DL1ABC");
        use(st);
        for (const Case &c : cases) {
            // With the log removed before each call, any content proves that this very kind was
            // written.
            filedel("trace/eraselog.qvl");
            cfg.eraselog = (int16_t)c.eraselog;
            eraselog_line(c.kind, "DL1ABC");
            logged.push_back(!read_file("trace/eraselog.qvl").empty());
        }
        // With the log on, a file already marked erased is not erased again.
        cfg.eraselog = 4;
        first = markerased('E', 0, 0);
        // Loads the list line again, which now carries the mark of the first erasure.
        use(st);
        again = markerased('F', 0, 0);
        flags = flags_of(st);
    });
    for (size_t i = 0; i < std::size(cases); i++)
        EXPECT_EQ(logged[i], cases[i].logged) << cases[i].eraselog << " " << cases[i].kind;
    EXPECT_EQ(first, 1);
    EXPECT_EQ(again, 0);
    EXPECT_EQ(flags, "P!!!!E") << "personal mail has no check line; all places were found";
}

// A message whose file is missing, or that is already erased, is marked
// nowhere: its check.qvl and list.qvl lines keep the marks they had.
TEST_F(Change, AMissingOrErasedMessageIsMarkedNowhere)
{
    static int missing, again;
    static std::string check_missing, list_missing, check_again, list_again;
    in_session([] {
        uint32_t t = now_utc() - DAY;
        cfg.eraselog = 4;
        stored gone = store("info/news", "NEWS", bulletin_by("DL5GGG"), t);
        stored done = store("info/news", "NEWS", bulletin_by("DL5GGG"), t + 60);
        as_user("DL5GGG");
        // Only the file goes. Its lines in list.qvl and check.qvl stay and must still show > after
        // the attempt.
        filedel(gone.path().c_str());
        use(gone);
        missing = markerased('E', 0, 0);
        check_missing = entry("check.qvl", gone);
        list_missing = entry(gone.list(), gone);
        use(done);
        // Sets the first mark, E; the K that follows must not replace it.
        markerased('E', 0, 0);
        use(done);
        again = markerased('K', 0, 0);   // the author's global kill finds it erased
        check_again = entry("check.qvl", done);
        list_again = entry(done.list(), done);
    });
    EXPECT_EQ(missing, 0);
    // entry gives an empty text for a line it does not find, so the size is checked before byte 14
    // is read.
    ASSERT_EQ(check_missing.size(), 128u);
    EXPECT_EQ(check_missing[14], '>');
    EXPECT_EQ(list_missing[14], '>');
    EXPECT_EQ(again, 0);
    ASSERT_EQ(check_again.size(), 128u);
    EXPECT_EQ(check_again[14], 'E') << "the check line keeps the first erasure";
    EXPECT_EQ(list_again[14], 'E');
}

TEST_F(Change, LifetimeCountsFromTheMessagesAge)
{
    static std::string l1, list, check, l1old, listold;
    static int r;
    in_session([] {
        // Five days and ten minutes count as five whole days, and 5 + 10 gives the 015 checked
        // below. The extra 600 seconds keep the age clear of the day boundary.
        stored st = store("info/news", "NEWS", bulletin_by("DL5GGG"), now_utc() - 5 * DAY - 600);
        msgfields m = bulletin_by("DL5GGG");
        m.bid = "OLDONE000001";
        // An hour of age counts as no day, so the list line gets 010. Being the younger message,
        // this one is number 2.
        stored old = store("info/news", "NEWS", m, now_utc() - 3600);
        // An older header line with only one lifetime: that one stays.
        std::string text = read_file(old.path());
        size_t hash = text.find(" #000 014 ");
        // The replacement is four characters shorter, and the four blanks put in before the flags
        // make up for it.
        text.replace(hash, 10, " #014 ");
        text.replace(text.find(" |"), 0, "    ");   // same length as before
        put_file(old.path(), text);
        as_user("DL5GGG");
        r = do_change("NEWS 1 # 10", CM_LIFETIME);
        l1 = line_of(st.path(), 1);
        list = entry(st.list(), st);
        check = entry("check.qvl", st);
        do_change("NEWS 2 # 10", CM_LIFETIME);
        l1old = line_of(old.path(), 1);
        listold = entry(old.list(), old);
    });
    EXPECT_EQ(r, 1);
    EXPECT_NE(l1.find(" #000 015 %"), std::string::npos) << l1;
    EXPECT_EQ(list.substr(51, 3), "015");
    EXPECT_EQ(check.substr(51, 3), "015");
    EXPECT_NE(l1old.find(" #014 %"), std::string::npos) << l1old;
    EXPECT_EQ(listold.substr(51, 3), "010");
}

TEST_F(Change, NewAddressRewritesTheHeaderAndTheListLine)
{
    static std::string l1, l2, list, l1narrow, listnarrow, l1long, listlong, log;
    static size_t len;
    in_session([] {
        uint32_t t = now_utc() - DAY;
        msgfields m = personal_mail("DL1ABC", "DL2XYZ", "p1");
        m.at = "DB0XYZ.#BAY.DEU.EU";
        stored st = store("user/dl1abc", "DL1ABC", m, t);
        // An older file whose @ field is 24 characters wide.
        stored narrow = store("user/dl1abc", "DL1ABC", m, t + 60);
        std::string text = read_file(narrow.path());
        size_t at = text.find(" @") + 2;
        text.erase(at + 24, 15);
        text.insert(text.find("\r\n"), std::string(15, ' '));
        put_file(narrow.path(), text);
        stored toolong = store("user/dl1abc", "DL1ABC", m, t + 120);
        len = line_of(st.path(), 1).size();
        as_user("DL1ABC");

        use(st);
        setfield(cursession->fwdlist, "DB0AAA");
        change_address("DB0FAR.#NRW.DEU.EU");
        l1 = line_of(st.path(), 1);
        l2 = line_of(st.path(), 2);
        list = entry(st.list(), st);

        use(narrow);
        // These 34 characters do not fit into a field of 24, so only the box name DB0FAR is
        // written, followed by 18 blanks.
        change_address("DB0FAR.#NORDRHEIN.WESTFALEN.DEU.EU");
        l1narrow = line_of(narrow.path(), 1);
        listnarrow = entry(narrow.list(), narrow);

        use(toolong);
        // The box name has ten characters, too many for the list line. The header takes the
        // address, the list line keeps the old box, and the log gets a message.
        change_address("DB0FARAWAY.DEU");
        l1long = line_of(toolong.path(), 1);
        listlong = entry(toolong.list(), toolong);
        log = syslog_all();
    });
    // 18 characters of address and 21 blanks fill the field of 39.
    std::string want = "@" + std::string("DB0FAR.#NRW.DEU.EU") + std::string(21, ' ') + " $";
    EXPECT_NE(l1.find(want), std::string::npos) << l1;
    EXPECT_EQ(l1.find("MYBID0000042"), std::string::npos) << "moved to another box: a new BID " << l1;
    EXPECT_EQ(l2, "DB0AAA" + std::string(162, '.'));
    EXPECT_EQ(list.substr(31, 6), "DB0FAR");
    EXPECT_NE(list.substr(38, 12), "MYBID0000042");
    // The new BID cannot be known beforehand, so header and list line are compared with each
    // other.
    EXPECT_EQ(l1.substr(l1.find(" $") + 2, 12), list.substr(38, 12)) << "the same new BID in both";
    EXPECT_NE(l1narrow.find("@DB0FAR" + std::string(18, ' ') + " $"), std::string::npos) << l1narrow;
    EXPECT_EQ(listnarrow.substr(31, 6), "DB0FAR");
    EXPECT_NE(log.find("call DB0FARAWAY too long"), std::string::npos) << log;
    EXPECT_NE(l1long.find("@DB0FARAWAY.DEU "), std::string::npos) << l1long;
    EXPECT_EQ(listlong.substr(31, 6), "DB0XYZ") << "the list line stays";
    for (const std::string &l : {l1, l1narrow, l1long})
        EXPECT_EQ(l.size(), len) << "length kept: " << l;
}

TEST_F(Change, HoldAndRelease)
{
    static std::string held, released, list;
    static int r1, r2, r3;
    in_session([] {
        store("user/dl1abc", "DL1ABC", personal_mail("DL1ABC", "DL2XYZ", "p1"), now_utc() - DAY);
        as_user("DL1ABC");
        r1 = do_change("DL1ABC 1", chmode_hold());
        // The name is read from the first seven bytes of the list, which has just this one line.
        held = flags_of({"user/dl1abc", read_file("user/dl1abc/list.qvl").substr(0, 7)});
        r2 = do_change("DL1ABC 1", chmode_hold());   // held already: no change
        // The same mode with -U lifts the hold; the flag goes from the file and from the list
        // line.
        r3 = do_change("-U DL1ABC 1", chmode_hold());
        released = flags_of({"user/dl1abc", read_file("user/dl1abc/list.qvl").substr(0, 7)});
        list = read_file("user/dl1abc/list.qvl");
    });
    EXPECT_EQ(r1, 1);
    EXPECT_EQ(held, "PX!!!!");
    EXPECT_EQ(r2, 0);
    EXPECT_EQ(r3, 1);
    EXPECT_EQ(released, "P!!!!!");
    EXPECT_EQ(list.substr(61, 6), "P!!!!!");
}

TEST_F(Change, ReplyAndCommentCountTheSubject)
{
    struct Case {
        int mode;
        const char *subject;
        const char *want;   // subject of the new message
    };
    // A count goes up by one, Re^9 to Re^10, and a plain re: counts as the first, giving Re^2.
    // Re^0 is not taken as a count, so Re: goes in front of it. A question mark turns into a
    // blank, which leaves two in a row in the third subject.
    static const Case cases[] = {
        {CM_REPLY, "Re^9: the text", "Re^10: the text"},
        {CM_REPLY, "re: lower case", "Re^2: lower case"},
        {CM_REPLY, "Hello? there", "Re: Hello  there"},
        {CM_REPLY, "Re^0: zero", "Re: Re^0: zero"},
        {CM_COMMENT, "News", "Re: News"},
    };
    static std::vector<std::string> news, mine, outs;
    static std::string replied, listflags;
    static uint16_t rx;
    in_session([] {
        uint32_t t = now_utc() - DAY;
        user_t sender;
        char call[] = "DL2XYZ";   // a known user: mail to him is taken
        loaduser(call, &sender, 1);
        // With this box as his home, the replies stay here and land in user/dl2xyz, where they are
        // read below.
        setfield(sender.mybbs, "DB0TST");
        saveuser(&sender);
        for (const Case &c : cases)
            if (c.mode == CM_REPLY)
                store("user/dl1abc", "DL1ABC", personal_mail("DL1ABC", "DL2XYZ", c.subject), t += 60);
            else
                store("info/news", "NEWS", [&c] {
                    // The lambda is called at once and gives the bulletin the subject of its case.
                    msgfields m = bulletin_by("DL2XYZ");
                    m.subject = c.subject;
                    return m;
                }(), t += 60);
        as_user("DL1ABC");
        rx = cursession->rxfiles;
        int n = 1;
        for (const Case &c : cases) {
            // The text of the new message and the /EX line that ends it, laid ready before each
            // command.
            input("some text\n/EX\n");
            screen_take();
            // The replies go to mails 1 to 4 in the order they were stored, the comment to the
            // only bulletin.
            std::string args = c.mode == CM_REPLY ? "DL1ABC " + std::to_string(n++) : "NEWS 1";
            do_change(args, c.mode);
            outs.push_back(screen_take());
        }
        // The cast to 16 bits keeps the difference right even if the counter wraps. The four
        // replies and the comment make 5.
        rx = (uint16_t)(cursession->rxfiles - rx);
        for (const std::string &f : dirsort("user/dl2xyz", 0))
            mine.push_back(line_of("user/dl2xyz/" + str_lower(f), 4));
        for (const std::string &f : dirsort("info/news", 0))
            news.push_back(line_of("info/news/" + str_lower(f), 4));
        std::string first = dirsort("user/dl1abc", 0)[0];
        replied = flags_of({"user/dl1abc", first});
        listflags = read_file("user/dl1abc/list.qvl").substr(61, 6);
    });
    ASSERT_EQ(mine.size(), 4u) << "the replies went to the sender's mailbox: " << outs[0];
    for (size_t i = 0; i < 4; i++)
        EXPECT_EQ(mine[i], cases[i].want) << outs[i];
    // The bulletin itself comes first and the comment on it second.
    ASSERT_EQ(news.size(), 2u);
    EXPECT_EQ(news[1], "Re: News") << outs[4];
    EXPECT_EQ(replied, "P!!1!!") << "a personal message to the reader is marked replied";
    EXPECT_EQ(listflags, "P!!1!!");
    EXPECT_EQ(rx, 5);
}

TEST_F(Change, EmptiedBoardsLeaveTheTreeOnlyUnderTmp)
{
    static int tmp, ordinary, full, bad1, bad2;
    static bool tmp_known, ordinary_known;
    static std::string log;
    in_session([] {
        mkboard("", "TMP", 0);
        mkboard("TMP", "X1", 0);
        mkboard("", "DX", 0);
        make_dirs("info/tmp/x1");
        make_dirs("info/dx");
        // The list files do not count as content: a directory that holds only list.qvl and
        // list.bak is empty and is removed together with them.
        put_file("info/tmp/x1/list.qvl", "");
        put_file("info/tmp/x1/list.bak", "");
        put_file("info/dx/list.qvl", "");
        make_dirs("info/news");
        // One file besides the lists keeps the directory, whatever it contains.
        put_file("info/news/abcdefg", "x");
        tmp = rmemptydir("info/tmp/x1");
        // The path may be in capitals. The directory goes here as well, but the result is 0; the 1
        // above came with a removed tree entry.
        ordinary = rmemptydir("INFO/DX");
        full = rmemptydir("info/news");
        // A slash at the end is refused, and so is the path of more than forty characters. Each
        // adds a format message to the log, which makes the two counted at the end.
        bad1 = rmemptydir("info/tmp/x1/");
        bad2 = rmemptydir("info/a/very/long/path/of/more/than/forty/characters");
        tmp_known = lookupboard("X1", 1) > 0;
        ordinary_known = lookupboard("DX", 1) > 0;
        log = syslog_all();
    });
    EXPECT_EQ(tmp, 1);
    EXPECT_FALSE(exists("info/tmp/x1"));
    EXPECT_FALSE(tmp_known);
    EXPECT_EQ(ordinary, 0);
    EXPECT_FALSE(exists("info/dx"));
    EXPECT_TRUE(ordinary_known) << "an ordinary board keeps its tree entry";
    EXPECT_EQ(full, 0);
    EXPECT_TRUE(exists("info/news/abcdefg"));
    EXPECT_EQ(bad1, 0);
    EXPECT_EQ(bad2, 0);
    EXPECT_EQ(count_of(log, "format "), 2) << log;
}
