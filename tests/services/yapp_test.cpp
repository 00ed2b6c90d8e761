// YAPP in a session task on a fake link, against a scripted peer task: the
// packet kinds, the CA search, the sender with each answer of a receiver
// (plain, checksums, resume, RF at once, cancel, refusals) and the receiver
// with each thing a sender does (a whole file, checksums and time, resume of
// a partial file, a wrong sum, a second file, a target that cannot be made, a
// cancel, a link that goes down).
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "base/fio.h"
#include "link/termio.h"
#include "services/yapp.h"
#include "services/yapp_packets.h"
#include "testutil.h"
#include "users/session_home.h"

namespace {
constexpr int CH = 7;
// The DOS form can be checked by hand: 585D is year 44 from 1980, month 2, day 29; BF7D is 23
// hours, 59 minutes and 29 double seconds. DOS time counts in steps of two seconds, so the time
// chosen has to be even to come back unchanged.
constexpr uint32_t LEAPDAY = 1709251198u;   // 2024-02-29 23:59:58 UTC, DOS 585DBF7D

// Both task functions are plain functions without captures, so the session's work and the peer's
// reach them through these two globals.
std::function<void()> body, peer;

void trampoline(char *)
{
    curtask->channel = CH;
    curtask->inkind = curtask->outkind = IO_LINK;
    init_defaults();
    // The peer is a task of its own, so it can answer while the session waits on the link. A
    // session without a script gets none.
    if (peer)
        newtask(0, 0, [](char *) { peer(); }, "Peer");
    body();
    // Cleared after use, or the next session would run an old script unless it called start_peer.
    peer = nullptr;
    // Stops the scheduler once the session's work is done, even if the peer is still waiting, so
    // that control returns to the test.
    schedstop = 1;
}

// The test file: 300 bytes holding every value, CR and 0xFF among them.
std::string file300()
{
    std::string s;
    // 300 bytes make one full block of 256 and one of 44. The values rise one by one, so 3 is
    // followed by 4 and 4 by 5: the pairs 3 1 and 4 1, for which the peer waits as EF and ET, do
    // not occur in the data.
    for (int i = 0; i < 300; i++)
        s += (char)(i & 0xFF);
    return s;
}

// One step of the peer: once `expect` went out (after the previous step's
// match), `reply` comes in.
struct Step {
    std::string expect, reply;
};

uint32_t mtime_of(const std::string &path)
{
    struct stat st;
    // A missing file gives 0.
    return stat(path.c_str(), &st) == 0 ? (uint32_t)st.st_mtime : 0;
}

// The script and its result are static because the peer lambda captures nothing. A test calls
// start_peer first and then in_session, which takes the peer set by then, and reads failure when
// the session is over.
class Yapp : public SessionHome {
protected:
    static inline std::vector<Step> script;
    static inline std::string failure;
    static inline bool drop_at_end;

    static void in_session(std::function<void()> fn)
    {
        body = std::move(fn);
        fresh_kernel();
        maintask_with(trampoline, "Test", TF_SESSION);
    }
    // The peer of the next session plays the script; when a step's bytes do
    // not come, or (with `drop`) after the last step, its link goes down.
    static void start_peer(std::vector<Step> steps, bool drop = false)
    {
        script = std::move(steps);
        failure.clear();
        drop_at_end = drop;
        peer = [] {
                    // The fake link keeps the output of earlier sessions. Starting at its present
                    // end keeps an SI of the case before from matching the first step.
                    size_t from = l2fake_output(CH).size();
                    for (size_t i = 0; i < script.size(); i++) {
                        const Step &st = script[i];
                        size_t at = std::string::npos;
                        // The text is searched for, not expected at once, so whatever the box
                        // sends in between is passed over. That is how a step can wait for EF
                        // without naming the data blocks before it.
                        if (!wait_until([&] { return (at = l2fake_output(CH).find(st.expect, from)) != std::string::npos; },
                                        5000)) {
                            failure = "step " + std::to_string(i) + " never came";
                            // A session waiting for a reply that will not come is released by
                            // this, and the test ends with the number of the step instead of
                            // hanging.
                            l2fake_drop(CH);
                            return;
                        }
                        // The next search starts behind this match, so two steps cannot be met by
                        // the same bytes.
                        from = at + st.expect.size();
                        l2fake_input(CH, st.reply);
                    }
                    if (drop_at_end)
                        l2fake_drop(CH);
        };
    }
    // What went out on the link since the last call.
    static std::string out()
    {
        // The position outlives a session, so tests call out() at the start of one to discard the
        // older output.
        static size_t taken;
        const std::string &all = l2fake_output(CH);
        // After l2fake_reset the output can be shorter than what was taken before; reading then
        // starts again at its beginning.
        if (taken > all.size())
            taken = 0;
        std::string s = all.substr(taken);
        taken = all.size();
        return s;
    }
    static int transfer(const char *path, bool receive)
    {
        fio_yapp y;
        fio_setname(&y, path);
        return receive ? fio_receive(&y) : fio_send(&y);
    }
};

void set_mtime(const std::string &path, uint32_t t)
{
    // The first entry is the access time, the second the modification time; both get t.
    struct timespec ts[2] = {{(time_t)t, 0}, {(time_t)t, 0}};
    utimensat(AT_FDCWD, path.c_str(), ts, 0);
}
} // namespace

TEST(YappPackets, ClassifyEveryKind)
{
    // HD, DT, NR and CN carry a length as second byte, so the cases give them various values
    // there. The other kinds need the exact pair: 3 1 is EF, but 3 2 is YK_OTHER.
    struct Case {
        int b1, b2;
        uint16_t kind;
    } cases[] = {
        {6, 1, YK_RR},    {6, 2, YK_RF},    {6, 6, YK_RT}, {6, 3, YK_AF}, {6, 4, YK_AT},
        {5, 1, YK_SI},    {1, 0x15, YK_HD}, {1, 0, YK_HD}, {2, 0, YK_DT}, {2, 0x2C, YK_DT},
        {3, 1, YK_EF},    {4, 1, YK_ET},    {0x15, 4, YK_NR}, {0x18, 0x10, YK_CN}, {6, 5, YK_CA},
        {7, 0, YK_OTHER}, {3, 2, YK_OTHER}, {5, 2, YK_OTHER}, {6, 7, YK_OTHER}, {0x0D, 0x0A, YK_OTHER},
    };
    for (const Case &c : cases)
        EXPECT_EQ(yapp_classify(c.b1, c.b2), c.kind) << std::hex << c.b1 << " " << c.b2;
}

TEST_F(Yapp, WaitForCancelAcknowledgedAcrossPairs)
{
    static int found, after, ended;
    in_session([] {
        // The CA lies on the second and third byte, so a search that read the input in fixed pairs
        // (41 06, 05 42) would miss it. The 0x42 behind it must still be there for get_byte.
        l2fake_input(CH, bytes({0x41, 0x06, 0x05, 0x42}));
        found = yapp_waitca();
        after = get_byte();
        l2fake_input(CH, bytes({0x06, 0x01, 0x06}));
        EXPECT_EQ(yapp_waitca(), 0);   // 30 s of silence after a part of a CA
        // Here 06 is followed by another 06 and then by 01, so neither can be the start of a CA.
        l2fake_input(CH, bytes({0x06, 0x06, 0x01}));
        l2fake_drop(CH);
        ended = yapp_waitca();
    });
    EXPECT_EQ(found, 1);
    EXPECT_EQ(after, 0x42);
    EXPECT_EQ(ended, 0);   // the link went down before any CA
}

// --- sending -----------------------------------------------------------------------------
TEST_F(Yapp, SendWithEachAnswerOfTheReceiver)
{
    const std::string f = file300();
    // The length byte 0x15 is 21: the name with its zero 8, the size with its zero 4, the time
    // with its zero 9.
    const std::string HD = bytes({1, 0x15}) + "log.bin" + bytes({0}) + "300" + bytes({0}) + "585DBF7D" + bytes({0});
    // The receiver's answer chooses the mode. RT adds a sum to each block; an NR with R and 100
    // makes the sender start at byte 100, so the remaining 200 bytes fit in one block; a C behind
    // it asks for sums as well. RF in answer to SI leaves out the header altogether.
    struct Case {
        const char *name;
        std::vector<Step> peer;
        std::string sent;   // the box's packets in order
    } cases[] = {
        {"plain", {{SI, RR}, {HD, RF}, {EF, AF}, {ET, AT}},
         SI + HD + dt(f.substr(0, 256), false) + dt(f.substr(256), false) + EF + ET},
        {"checksums", {{SI, RR}, {HD, RT}, {EF, AF}, {ET, AT}},
         SI + HD + dt(f.substr(0, 256), true) + dt(f.substr(256), true) + EF + ET},
        {"resume", {{SI, RR}, {HD, bytes({0x15, 6, 'R', 0}) + "100" + bytes({0})}, {EF, AF}, {ET, AT}},
         SI + HD + dt(f.substr(100), false) + EF + ET},
        {"resume with checksums",
         {{SI, RR}, {HD, bytes({0x15, 8, 'R', 0}) + "100" + bytes({0, 'C', 0})}, {EF, AF}, {ET, AT}},
         SI + HD + dt(f.substr(100), true) + EF + ET},
        {"RF at once", {{SI, RF}, {EF, AF}, {ET, AT}},
         SI + dt(f.substr(0, 256), false) + dt(f.substr(256), false) + EF + ET},
    };
    write_text("log.bin", f);
    // The header carries the file's time, so it must be fixed for HD to match.
    set_mtime("log.bin", LEAPDAY);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Static, because the lambda captures nothing and still has to hand its results out.
        static int r;
        static std::string sent;
        start_peer(c.peer);
        in_session([] {
            out();
            r = transfer("log.bin", false);
            sent = out();
        });
        EXPECT_EQ(failure, "");
        EXPECT_EQ(r, 1);
        // An assertion, since the checks below cut the text at positions that exist only if this
        // prefix is there.
        ASSERT_EQ(sent.substr(0, c.sent.size()), c.sent);
        // Only the two ends of the closing line are compared; the figures between them depend on
        // how long the transfer took.
        EXPECT_EQ(sent.substr(c.sent.size(), 13), "\rYAPP-TX OK (");
        EXPECT_EQ(sent.substr(sent.size() - 8), " bit/s)\r");
    }
}

TEST_F(Yapp, SendOfAnEmptyAndOfAWholeBlockFile)
{
    write_text("empty.bin", "");
    write_text("block.bin", std::string(256, 'b'));
    static std::string empty, block;
    start_peer({{SI, RR}, {"empty.bin", RF}, {EF, AF}, {ET, AT}});
    in_session([] {
        out();
        EXPECT_EQ(transfer("empty.bin", false), 1);
        empty = out();
    });
    EXPECT_EQ(failure, "");
    // The length is 9 for the name, 1 for its zero and 11 for the rest: "0" with its zero and
    // eight digits of time with theirs.
    std::string hd = bytes({1, 9 + 1 + 11}) + "empty.bin" + bytes({0}) + "0" + bytes({0});
    EXPECT_EQ(empty.substr(0, 2 + hd.size()), SI + hd);
    // The 9 skips the time digits and their zero, which are not known here because the file has
    // just been written. EF follows directly, so an empty file sends no data block.
    EXPECT_EQ(empty.substr(2 + hd.size() + 9, 4), EF + ET);
    start_peer({{SI, RR}, {"block.bin", RF}, {EF, AF}, {ET, AT}});
    in_session([] {
        out();
        EXPECT_EQ(transfer("block.bin", false), 1);
        block = out();
    });
    EXPECT_EQ(failure, "");
    // The length byte of a block of 256 is 256 & 0xFF, that is 0. EF right behind the data shows
    // that no empty block follows a file which ends on a block border.
    std::string one = dt(std::string(256, 'b'), false) + EF + ET;
    EXPECT_NE(block.find(one), std::string::npos);
    EXPECT_EQ(block.find(bytes({2})), block.find(one));   // a single data block, length byte 0
}

TEST_F(Yapp, SendEndsWithoutHanging)
{
    write_text("log.bin", file300());
    // An empty to_peer or to_user is not checked. On an unexpected packet the box sends a CN
    // naming the two bytes and its state; the peer waits for the end of that text and answers CA.
    // A CN from the peer is answered with CA, and its reason is shown to the user.
    struct Case {
        const char *name;
        std::vector<Step> peer;
        bool drop;
        std::string to_peer, to_user;
    } cases[] = {
        {"NR to SI", {{SI, bytes({0x15, 4}) + "busy"}}, false, "", "\r*** YAPP transmission aborted (NR received)\r"},
        {"NR of another form to HD", {{SI, RR}, {"log.bin", bytes({0x15, 4}) + "nono"}}, false, "",
         "\r*** YAPP transmission aborted (NR received)\r"},
        {"CN during the data", {{SI, RR}, {"log.bin", RF + cn("stop")}}, false, CA,
         "\r*** YAPP transmission aborted: stop\r"},
        {"another packet during the data", {{SI, RR}, {"log.bin", RF + EF}}, false, "",
         "\r*** YAPP transmission aborted (without CN)\r"},
        {"unexpected answer to SI", {{SI, AT}, {"ystate S.\n", CA}}, false,
         cn("\nUnexpected YAPP-sequence 0x06 0x04 in ystate S.\n"), ""},
        {"unexpected answer to EF", {{SI, RR}, {"log.bin", RF}, {EF, RR}, {"ystate SE.\n", CA}}, false,
         cn("\nUnexpected YAPP-sequence 0x06 0x01 in ystate SE.\n"), ""},
        {"no AT", {{SI, RF}, {EF, AF}, {ET, RR}}, false, "", "\rYAPP transmission complete, but no AT received\r\r"},
        {"link down while waiting", {{SI, RR}}, true, "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A case can leave the link down or with unread input, so each one starts on a new link.
        l2fake_reset();
        l2fake_open(CH);
        static int r;
        static std::string sent;
        start_peer(c.peer, c.drop);
        in_session([] {
            out();
            r = transfer("log.bin", false);
            sent = out();
        });
        EXPECT_EQ(failure, "");
        // Only "no AT" counts as sent: the receiver had already confirmed the end of the file with
        // AF, and just the closing answer was wrong. The comparison is by name, so renaming that
        // case changes what is expected.
        EXPECT_EQ(r, std::string(c.name) == "no AT") << sent;
        if (!c.to_peer.empty()) {
            EXPECT_NE(sent.find(c.to_peer), std::string::npos) << sent;
        }
        if (!c.to_user.empty()) {
            EXPECT_NE(sent.find(c.to_user), std::string::npos) << sent;
        }
        // Cancelled before the data: no block went out.
        if (std::string(c.name).find("data") != std::string::npos) {
            // 2 0 is the start of a full block, which log.bin with its 300 bytes would send first.
            // The check applies to cases with "data" in their name.
            EXPECT_EQ(sent.find(bytes({2, 0})), std::string::npos) << sent;
        }
    }
}

// --- receiving ---------------------------------------------------------------------------
TEST_F(Yapp, ReceiveAWholeFile)
{
    const std::string f = file300();
    // Without a time in the header the box answers RF and takes blocks without sums; with one, as
    // in hdtime, it answers RT and expects them. The length 8 is "d.dat" and "4", each with its
    // zero.
    const std::string hd = bytes({1, 8}) + "d.dat" + bytes({0}) + "4" + bytes({0});
    const std::string hdtime = bytes({1, 0x15}) + "log.bin" + bytes({0}) + "300" + bytes({0}) + "585DBF7D" + bytes({0});
    // The header names d.dat or log.bin, but the data goes to the path given to transfer, x.bin. A
    // second SI ahead of the header does no harm.
    struct Case {
        const char *name;
        std::vector<Step> peer;
        std::string file;
        uint32_t mtime;   // 0: the time of the reception
    } cases[] = {
        {"plain", {{"YAPP-file x.bin\r", SI}, {RR, hd}, {RF, dt("wxyz", false) + EF}, {AF, ET}}, "wxyz", 0},
        {"checksums and time",
         {{"YAPP-file x.bin\r", SI}, {RR, hdtime}, {RT, dt(f.substr(0, 256), true) + dt(f.substr(256), true) + EF}, {AF, ET}},
         f, LEAPDAY},
        {"SI again in RH", {{"YAPP-file x.bin\r", SI}, {RR, SI + hd}, {RF, dt("wxyz", false) + EF}, {AF, ET}}, "wxyz", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A file left by the case before would turn the reception into a resume, with another
        // answer to the header.
        unlink("x.bin");
        static int r;
        static std::string sent;
        start_peer(c.peer);
        in_session([] {
            out();
            r = transfer("x.bin", true);
            sent = out();
        });
        EXPECT_EQ(failure, "");
        EXPECT_EQ(r, 1);
        EXPECT_EQ(sent.find("File exists"), std::string::npos);
        // The ET is acknowledged with AT before the line with the result goes out.
        EXPECT_NE(sent.find(AT + "\rYAPP-RX OK ("), std::string::npos) << sent;
        EXPECT_EQ(read_file("x.bin"), c.file);
        if (c.mtime) {
            EXPECT_EQ(mtime_of("x.bin"), c.mtime);
        }
    }
}

TEST_F(Yapp, ReceptionResumesAPartialFile)
{
    write_text("d.dat", "hello");
    static std::string sent;
    // The five bytes of "hello" make the box answer the header with R and 5, so the peer's data
    // goes behind them. The second session finds nine bytes and answers 9, with a C added because
    // its header has a time.
    start_peer({{"YAPP-file d.dat\r", SI},
                {RR, bytes({1, 8}) + "d.dat" + bytes({0}) + "4" + bytes({0})},
                {bytes({0x15, 4, 'R', 0, '5', 0}), dt("wxyz", false) + EF},
                {AF, ET}});
    in_session([] {
        out();
        EXPECT_EQ(transfer("d.dat", true), 1);
        sent = out();
    });
    EXPECT_EQ(failure, "");
    EXPECT_EQ(sent.find("File exists, data will be appended without check.\rNow waiting for YAPP-file d.dat\r"), 0u)
        << sent;
    // The size in the header is not held against the result: it says 4, while the file ends with 9
    // bytes here and with 10 after the single "!" of the second session.
    EXPECT_EQ(read_file("d.dat"), "hellowxyz");

    // In checksum mode the resume answer says so.
    start_peer({{"YAPP-file d.dat\r", SI},
                {RR, bytes({1, 0x11}) + "d.dat" + bytes({0}) + "4" + bytes({0}) + "585DBF7D" + bytes({0})},
                {bytes({0x15, 6, 'R', 0, '9', 0, 'C', 0}), dt("!", true) + EF},
                {AF, ET}});
    in_session([] { EXPECT_EQ(transfer("d.dat", true), 1); });
    EXPECT_EQ(failure, "");
    EXPECT_EQ(read_file("d.dat"), "hellowxyz!");
}

TEST_F(Yapp, ReceptionFaults)
{
    const std::string hd = bytes({1, 8}) + "d.dat" + bytes({0}) + "4" + bytes({0});
    const std::string hdsum = bytes({1, 0x11}) + "d.dat" + bytes({0}) + "4" + bytes({0}) + "585DBF7D" + bytes({0});
    // The file column shows what remains after a fault: blocks that came whole stay, the faulty
    // one is not written. With "cd" the right sum would be 0xC7, so the 0 sent fails and only "ab"
    // is kept. A block that announces 4 bytes and brings one before the link drops leaves "wx".
    // Faults before a header leave no file, and a missing directory is not made. A second header
    // is refused with NR, yet the first file still counts as received.
    struct Case {
        const char *name, *path;
        std::vector<Step> peer;
        bool drop;
        std::string to_peer, to_user;
        int result;
        const char *file;   // null: no file
    } cases[] = {
        {"data right after RR", "x.dat", {{"x.dat\r", SI}, {RR, bytes({2, 1, 0x41})}, {"ystate RH.\n", CA}}, false,
         cn("\nUnexpected YAPP-sequence 0x02 0x01 in ystate RH.\n"), "", 0, nullptr},
        {"wrong packet at the start", "x.dat", {{"x.dat\r", RR}, {"ystate R.\n", CA}}, false,
         cn("\nUnexpected YAPP-sequence 0x06 0x01 in ystate R.\n"), "", 0, nullptr},
        {"NR at the start", "x.dat", {{"x.dat\r", bytes({0x15, 2}) + "no"}}, false, "",
         "\r*** YAPP reception aborted (NR received)\r", 0, nullptr},
        {"a second file", "x.dat",
         {{"x.dat\r", SI}, {RR, hd}, {RF, dt("wxyz", false) + EF}, {AF, hd}, {bytes({0x15, 13}) + "only one file", ET}},
         false, AT, "\rYAPP-RX OK (", 1, "wxyz"},
        {"a target that cannot be made", "nodir/x.dat", {{"x.dat\r", SI}, {RR, hd}, {cn("Cannot open file"), CA}}, false,
         "", "", 0, nullptr},
        {"a wrong sum", "x.dat",
         {{"x.dat\r", SI}, {RR, hdsum}, {RT, dt("ab", true) + bytes({2, 2, 'c', 'd', 0})}, {cn("Checksum error"), CA}},
         false, "", "", 0, "ab"},
        {"the sender cancels", "x.dat", {{"x.dat\r", SI}, {RR, hd}, {RF, dt("wx", false) + cn("user")}}, false, CA,
         "\r*** YAPP reception aborted: user\r", 0, "wx"},
        {"a packet in the data", "x.dat", {{"x.dat\r", SI}, {RR, hd}, {RF, dt("wx", false) + RR}, {"ystate RD.\n", CA}}, false,
         cn("\nUnexpected YAPP-sequence 0x06 0x01 in ystate RD.\n"), "", 0, "wx"},
        // The link goes down in the middle of a block: what came whole stays.
        {"link down", "x.dat", {{"x.dat\r", SI}, {RR, hd}, {RF, dt("wx", false) + bytes({2, 4, 'y'})}}, true, "", "", 0,
         "wx"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        l2fake_reset();
        l2fake_open(CH);
        // Without this, the part of a file kept by one case would be resumed by the next.
        unlink("x.dat");
        static int r;
        static const char *path;
        static std::string sent;
        // Copied to a static because the lambda cannot capture the loop variable.
        path = c.path;
        start_peer(c.peer, c.drop);
        in_session([] {
            out();
            r = transfer(path, true);
            sent = out();
        });
        EXPECT_EQ(failure, "");
        EXPECT_EQ(r, c.result) << sent;
        if (!c.to_peer.empty()) {
            EXPECT_NE(sent.find(c.to_peer), std::string::npos) << sent;
        }
        if (!c.to_user.empty()) {
            EXPECT_NE(sent.find(c.to_user), std::string::npos) << sent;
        }
        if (c.file) {
            EXPECT_EQ(read_file(c.path), c.file);
        } else {
            EXPECT_EQ(access(c.path, F_OK), -1);
        }
    }
}

TEST_F(Yapp, ObjectsInTaskMemory)
{
    // The objects are made inside a session, so the calls have a current task. A failed ASSERT in
    // here leaves only this lambda; the trampoline still goes on and stops the scheduler.
    in_session([] {
        // Given null, the constructor has to provide the memory itself, and the object starts with
        // no flags set and checksums off.
        fio *y = fio_yapp_ctor(nullptr);
        ASSERT_NE(y, nullptr);
        EXPECT_NE(dynamic_cast<fio_yapp *>(y), nullptr);
        EXPECT_EQ(y->st->flags, 0);
        EXPECT_EQ(static_cast<fio_yapp *>(y)->csum, 0);
        fio_yapp_dtor(y, 1);
    });
}
