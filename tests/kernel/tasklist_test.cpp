// Across the tasks: talk lines split and queued per session, the session
// count of a call, the user list, the process list and the task monitor.
#include <cstring>
#include <string>
#include <vector>

#include "kernel/session.h"
#include "kernel/taskmem.h"
#include "kernel/tasklist.h"
#include "link/l2fake.h"
#include "link/termio.h"
#include "kernel/kernel_fixture.h"

namespace {
// Each test runs one main task that starts helper sessions, acts on them through the talk, list or
// monitor calls, and copies what it saw into static variables for checking after run. Helper
// sessions made with start_session take their call from the task name and then wait until go is
// set, so the main task can read their queues and fields while they live. SetUp clears go before
// each test, since a value left true would let the helpers end at once. Output is read either from
// the screen with screen_take or from the fake link.
class TaskList : public TaskTest {
protected:
    void SetUp() override
    {
        TaskTest::SetUp();
        l2fake_reset();
        go = false;
    }

public:
    static bool go;
};
bool TaskList::go;

constexpr int CH = 7;

void on_link()
{
    // Turns the calling task's input and output to the fake link, so that l2fake_output(CH) shows
    // what monitor prints and l2fake_input can end it.
    curtask->channel = CH;
    curtask->inkind = curtask->outkind = IO_LINK;
}

// A logged-in session that only waits; its call is the task name.
void idle_session(char *name)
{
    // newtask hands the body its task name. An empty name leaves the call empty, which makes a
    // session that is not logged in.
    setfield(cursession->call, name);
    while (!TaskList::go)
        wdelay(100);
}

int start_session(const char *call)
{
    int id = newtask(TF_SESSION, 0, idle_session, call);
    wdelay(55);   // let it set its call
    return id;
}

std::vector<std::string> queue_of(int id)
{
    // Copies the texts and takes nothing off the queue, so a test that wants only new lines has to
    // reset convq first.
    std::vector<std::string> v;
    for (convblock *b = tasktab[id]->session->convq; b; b = b->next)
        v.push_back(b->text);
    return v;
}

TEST_F(TaskList, TalkIsSplitIntoFramedLines)
{
    static std::vector<std::string> longq, helloq, blankq, selfq;
    static int result;
    run([](char *) {
        setfield(cursession->call, "DL1ABC");
        int rx = start_session("DL2XYZ");
        // A text too long to follow the frame starts on a new line, cut at 79 characters: 81 x
        // give 79 and then 2. The sender's call is shown in capitals.
        mbtalk("dl1abc", "DL2XYZ", std::string(81, 'x').c_str());
        longq = queue_of(rx);
        tasktab[rx]->session->convq = nullptr;
        result = mbtalk("dl1abc", "dl2xyz", "hello");
        helloq = queue_of(rx);
        tasktab[rx]->session->convq = nullptr;
        // These are 87 characters. The cut falls at the last blank that fits, after 70 + 1 + 5 =
        // 76, and that blank is dropped, so the c words start the next line.
        std::string words = std::string(70, 'a') + " " + std::string(5, 'b') + " " + std::string(10, 'c');
        mbtalk("DL1ABC", "DL2XYZ", words.c_str());
        blankq = queue_of(rx);
        mbtalk("DL2XYZ", "DL1ABC", "to myself");
        selfq.clear();
        for (convblock *b = cursession->convq; b; b = b->next)
            selfq.push_back(b->text);
        go = true;
        finish();
    });
    EXPECT_EQ(longq, (std::vector<std::string>{"*DL1ABC*:\n" + std::string(79, 'x'), "xx"}));
    EXPECT_EQ(helloq, (std::vector<std::string>{"*DL1ABC*: hello"}));
    EXPECT_EQ(result, 1);
    EXPECT_EQ(blankq, (std::vector<std::string>{"*DL1ABC*:\n" + std::string(70, 'a') + " " + std::string(5, 'b'),
                                                std::string(10, 'c')}));
    EXPECT_TRUE(selfq.empty()) << "a task's own session never gets its talk";
}

TEST_F(TaskList, TalkToAllReachesEveryOtherSession)
{
    static std::vector<std::string> a, b, own;
    static bool nobody_has_it;
    static int none;
    run([](char *) {
        setfield(cursession->call, "DL1ABC");
        int ia = start_session("DB0AAA");
        int ib = start_session("DB0BBB");
        // anon is only the task name here: this body never sets a call, so the session must get no
        // talk.
        int anon = newtask(TF_SESSION, 0, [](char *) { while (!go) wdelay(100); }, "anon");
        mbtalk("SYSTEM", "ALL", "Mailbox shutdown.");
        a = queue_of(ia);
        b = queue_of(ib);
        own.clear();
        for (convblock *c = cursession->convq; c; c = c->next)
            own.push_back(c->text);
        nobody_has_it = tasktab[anon]->session->convq == nullptr;
        none = mbtalk("DL1ABC", "DK0ZZZ", "anybody?");
        go = true;
        finish();
    });
    EXPECT_EQ(a, (std::vector<std::string>{"*SYSTEM*: Mailbox shutdown."}));
    EXPECT_EQ(b, a);
    EXPECT_TRUE(own.empty());
    EXPECT_TRUE(nobody_has_it) << "a session without a login call is nobody to talk to";
    EXPECT_EQ(none, 0);
}

TEST_F(TaskList, FullTalkQueueDropsTheLine)
{
    static std::vector<int> results;
    static size_t kept;
    static std::string last, plain;
    results.clear();
    run([](char *) {
        int rx = start_session("DL2XYZ");
        session_t *s = tasktab[rx]->session;
        for (int i = 0; i < 21; i++)
            results.push_back(convin(rx, s, "DL1ABC", ("line " + std::to_string(i)).c_str(), i == 0));
        kept = queue_of(rx).size();
        last = queue_of(rx).back();
        // Steps over the framed first line so that the front of the queue is one queued without a
        // frame.
        s->convq = s->convq->next;
        plain = queue_of(rx).front();
        go = true;
        finish();
    });
    for (int i = 0; i < 19; i++)
        EXPECT_EQ(results[i], i + 1);
    EXPECT_EQ(results[19], 20);
    EXPECT_EQ(results[20], 20);
    EXPECT_EQ(kept, 19u);
    EXPECT_EQ(last, "line 18");
    EXPECT_EQ(plain, "line 1") << "an unframed line is kept as it is";
}

TEST_F(TaskList, SessionsOfACall)
{
    static int any, direct, busy, notbusy, self, other, nobody;
    run([](char *) {
        setfield(cursession->call, "DL1ABC");
        // With its call and direct set, the current session would match the query for DL1ABC, so a
        // count of 0 can only come from leaving out the current task.
        cursession->direct = 1;
        int one = start_session("DL2XYZ");
        start_session("DL2XYZ");
        // Without this session the query for an empty call would have nothing it could wrongly
        // match.
        start_session("");   // not logged in
        nobody = callcount("", 0, 0) + callcount("", 0, 1);
        tasktab[one]->session->direct = 1;
        tasktab[one]->session->userjob = UJ_CMD;
        any = callcount("DL2XYZ", 0, 0);
        direct = callcount("DL2XYZ", 0, 1);
        busy = callcount("DL2XYZ", UJ_CMD, 0);
        notbusy = callcount("DL2XYZ", UJ_READ, 1);
        self = callcount("DL1ABC", 0, 1);
        other = callcount("DL2XY", 0, 0);
        go = true;
        finish();
    });
    EXPECT_EQ(any, 1);
    EXPECT_EQ(direct, 1);
    EXPECT_EQ(busy, 1);
    EXPECT_EQ(notbusy, 0);
    EXPECT_EQ(self, 0) << "the current task is not counted";
    EXPECT_EQ(other, 0) << "calls compare whole";
    EXPECT_EQ(nobody, 0) << "a session without a call is nobody's";
}

TEST_F(TaskList, UserList)
{
    static std::string kind2, kind1, kind4;
    static int n0;
    run([](char *) {
        screen_open();
        setfield(cursession->call, "DL1ABC");
        int other = start_session("DL2XYZ");
        session_t *s = tasktab[other]->session;
        s->userjob = UJ_CMD;
        setfield(s->mycall, "DB0TST-2");
        setfield(s->uplink, "DB0CCC");
        newtask(TF_SESSION, 0, [](char *) { while (!go) wdelay(100); }, "anon");
        wdelay(55);
        // Three sessions exist but the one without a call is not counted, hence 2. The text of
        // this list is thrown away by the next line so that kind2 starts clean.
        n0 = userlist(0);
        screen_take();
        userlist(2);
        kind2 = screen_take();
        userlist(1);
        kind1 = screen_take();
        // List kind 4 prints the bare job number before each call, so a value without a name still
        // shows; the third session checks the break after two entries.
        tasktab[other]->session->userjob = 99;
        start_session("DK5QQ");
        userlist(4);
        kind4 = screen_take();
        go = true;
        finish();
    });
    EXPECT_EQ(n0, 2);
    EXPECT_EQ(kind2, "You      DL1ABC > (n/a)    \nCmd      DL2XYZ > DB0TST-2   via DB0CCC\n");
    EXPECT_EQ(kind1, "You      DL1ABC\nCmd      DL2XYZ  via DB0CCC\n");
    EXPECT_EQ(kind4, "\n0:DL1ABC 99:DL2XYZ\n0:DK5QQ ");
}

TEST_F(TaskList, ProcessListHeadersAndRows)
{
    static std::string plain, withtp, all, wide;
    run([](char *) {
        screen_open();
        setfield(curtask->command, "ps");
        // A task without a session: it must be missing from the plain list and appear only with
        // option b.
        newtask(0, 0, [](char *) { while (!go) wdelay(100); }, "bg.imp");
        int s = start_session("DL2XYZ");
        // Longer than the 45 characters the command column holds, so the same row proves the cut
        // in the plain list and the full text under w.
        setfield(tasktab[s]->command, std::string(60, 'c').c_str());
        wdelay(55);
        listprocess(0);
        plain = screen_take();
        // Options are bits counted from the letter a, so t is bit 19 and b is bit 1.
        listprocess(1u << ('t' - 'a'));
        withtp = screen_take();
        listprocess(1u << ('b' - 'a'));
        all = screen_take();
        listprocess((1u << ('w' - 'a')) | (1u << ('s' - 'a')));
        wide = screen_take();
        go = true;
        finish();
    });
    std::vector<std::string> p = lines_of(plain);
    ASSERT_EQ(p.size(), 5u);
    EXPECT_EQ(p[0], "Task  CPUt Create Input Name      Command");
    EXPECT_EQ(p[1], std::string(79, '-'));
    EXPECT_EQ(p[4], std::string(79, '-'));
    EXPECT_EQ(p[2].substr(0, 5), "   0 ");
    EXPECT_NE(p[2].find("Test      ps"), std::string::npos) << p[2];
    EXPECT_NE(p[3].find("DL2XYZ    " + std::string(45, 'c')), std::string::npos) << p[3];
    EXPECT_EQ(p[3].size(), p[3].find("DL2XYZ") + 10 + 45) << "the command is cut to its column";
    std::vector<std::string> t = lines_of(withtp);
    EXPECT_EQ(t[0], "Task TP  CPUt Create Input Name      Command");
    EXPECT_EQ(t[1], std::string(79, '-'));
    EXPECT_EQ(count_of(all, "(system)"), 1) << "with b the tasks without a session show, import tasks as (system)";
    EXPECT_EQ(count_of(plain, "(system)"), 0);
    EXPECT_NE(wide.find(std::string(60 - 1, 'c')), std::string::npos) << "w shows the whole command";
    EXPECT_NE(wide.find("Wait:  "), std::string::npos);
    EXPECT_NE(wide.find("\nStack: "), std::string::npos);
    EXPECT_NE(wide.find("limit=" + std::to_string(task_stack_size()) + ")\n"), std::string::npos) << wide;
}

// Watches the task whose id it is given, on a link where no input comes.
constexpr int WATCHCH = 9;
// The id travels as decimal text, because the task name is the argument the body receives.
void watch_task(char *id) { monitor(atoi(id), 0); }

TEST_F(TaskList, MonitorRefusals)
{
    static std::string out;
    run([](char *) {
        screen_open();
        int s = start_session("DL2XYZ");
        monitor(curtid, 0);
        monitor(60, 0);
        monitor(200, 0);
        monitor(-1, 0);
        // The watcher has to hold the monitor before the main task asks for the same session,
        // hence the wait; the refusal is then busy and not an invalid id. With no input on its
        // link it stays there until it is killed.
        int watcher = newtask(TF_SESSION, WATCHCH, watch_task, std::to_string(s).c_str());
        wdelay(100);
        monitor(s, 0);
        out = screen_take();
        killtask(watcher, 0);
        go = true;
        finish();
    });
    EXPECT_EQ(out, "monitor: invalid task-id.\nmonitor: invalid task-id.\nmonitor: invalid task-id.\n"
                   "monitor: invalid task-id.\nmonitor: task monitor busy.\n");
}

// Prints what it is told once it is watched, then ends.
void chatter(char *)
{
    setfield(cursession->call, "DL2XYZ");
    // A line printed before anybody watches would be missed. The waits around putf give the
    // monitor turns to print its heading and then the ping before the task dies.
    while (!curtask->watch)
        wdelay(55);
    wdelay(300);
    putf("ping\n");
    wdelay(300);
}

TEST_F(TaskList, MonitorShowsTheWatchedTrafficUntilTheTaskDies)
{
    struct Case {
        uint32_t mode;
        const char *seen;
    };
    static const Case cases[] = {
        {0, "ping\r"},
        {1u << ('O' - 'A'), ""},
        {1u << ('I' - 'A'), "ping\r"},
    };
    for (const Case &c : cases) {
        static uint32_t mode;
        static int r;
        mode = c.mode;
        // The whole link output is compared, so nothing from the row before may remain.
        l2fake_reset();
        run([](char *) {
            on_link();
            int id = newtask(TF_SESSION, 0, chatter, "Chat");
            r = monitor(id, mode);
            finish();
        });
        EXPECT_EQ(r, 1);
        EXPECT_EQ(l2fake_output(CH), std::string("monitor: task 1 (Chat):\r") + c.seen + "monitor: server task died.\r")
            << c.mode;
        // Each row needs a new kernel: the expected heading names task 1, the first one started
        // after the main task 0.
        fresh_kernel();
    }
}

TEST_F(TaskList, MonitorEndsOnInputAndLetsGo)
{
    static bool released;
    static int watched;
    // The CR waits on the link before monitor starts, so it ends at once while the watched task is
    // still alive, and the line about a dead task must be missing.
    l2fake_input(CH, "\r");
    run([](char *) {
        on_link();
        watched = start_session("DL2XYZ");
        monitor(watched, 0);
        released = tasktab[watched]->watch == nullptr;
        go = true;
        finish();
    });
    EXPECT_TRUE(released);
    EXPECT_EQ(l2fake_output(CH), "monitor: task 1 (DL2XYZ):\r");
}

TEST_F(TaskList, WatcherThatDiesLeavesTheTaskUnwatched)
{
    static bool watched_before, released;
    run([](char *) {
        int s = start_session("DL2XYZ");
        int watcher = newtask(TF_SESSION, WATCHCH, watch_task, std::to_string(s).c_str());
        wdelay(100);
        watched_before = tasktab[s]->watch != nullptr && monbuf_watcher(tasktab[s]->watch) == watcher;
        killtask(watcher, 0);
        // Read straight after killtask with no wait between, so the watch has to be released by
        // the kill itself and not by a later turn.
        released = tasktab[s]->watch == nullptr;
        go = true;
        finish();
    });
    EXPECT_TRUE(watched_before);
    EXPECT_TRUE(released);
}
} // namespace
