// The LZHUF codec: exact streams, round trips with the classic codec both ways,
// damaged and forged streams, the lock "huffman" between tasks, yielding, and
// the file CRC helper. Every codec call runs inside a task, as in the mailbox.
#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "base/crc.h"
#include "base/lzhuf.h"
#include "classic_lzhuf.h"
#include "kernel/sema.h"
#include "kernel/startup.h"
#include "kernel/task.h"
#include "lzhuf_corpus.h"
#include "platform/clock.h"
#include "testutil.h"

namespace {
std::function<void()> body;
void run_body(char *)
{
    body();
    schedstop = 1;
}

void write_file(const std::string &path, const std::string &data)
{
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(data.data(), 1, data.size(), f);
    fclose(f);
}

bool exists(const char *path) { return access(path, F_OK) == 0; }

std::string le32(uint32_t v) { return std::string{(char)v, (char)(v >> 8), (char)(v >> 16), (char)(v >> 24)}; }

std::string hex(const std::string &s)
{
    std::string h;
    char b[4];
    for (unsigned char c : s) {
        snprintf(b, sizeof b, "%02X ", c);
        h += b;
    }
    if (!h.empty())
        h.pop_back();
    return h;
}

// A CRC sink that also moves the manual clock, so that the codec's time
// slices run out and its yields really switch tasks.
struct ticking_crc : crc16x {
    long bytes = 0;
    void addbyte(uint8_t b) override
    {
        crc16x::addbyte(b);
        if (++bytes % 64 == 0)
            ticks_advance(1);
    }
};

class Lzhuf : public TempHome {
protected:
    void SetUp() override
    {
        TempHome::SetUp();
        schedstop = 0;
        kernel_reset();
        ticks_manual(true);
    }
    void TearDown() override
    {
        kernel_reset();
        schedstop = 0;
        ticks_manual(false);
        TempHome::TearDown();
    }
    // Runs fn as the first task; the scheduler stops when it returns.
    static void in_task(std::function<void()> fn)
    {
        body = std::move(fn);
        maintask_with(run_body, "Test", 0);
    }

    struct coded {
        int result = -1;
        std::string out;
        uint16_t crc = 0;
    };
    // Encodes `in` (or decodes it, from `offset`) file to file with a crc16x sink.
    static coded ours(bool encode, const std::string &in, uint32_t offset = 0)
    {
        write_file("in.dat", in);
        coded c;
        in_task([&] {
            crc16x sink;
            lzhuf z;
            lzhuf_ctor(&z, &sink);
            ASSERT_EQ(z.error, 0);
            c.result = encode ? lzhuf_encode(&z, "in.dat", "out.dat") : lzhuf_decode(&z, "in.dat", "out.dat", offset);
            c.crc = sink.crc;
            lzhuf_dtor(&z, 2);
        });
        c.out = read_file("out.dat");
        return c;
    }
    static coded encode(const std::string &in) { return ours(true, in); }
    static coded decode(const std::string &stream, uint32_t offset = 0) { return ours(false, stream, offset); }
};

// Inputs whose matches are unique, so the stream is fixed byte for byte.
TEST_F(Lzhuf, KnownStreams)
{
    struct {
        std::string in, stream;
    } cases[] = {
        {"A", "01 00 00 00 E6 80"},
        {"abc", "03 00 00 00 F6 FB BD E0"},
        {"abcabcabc", "09 00 00 00 F6 FB BD F1 E0 20"},
        {"Hello, World!\r\n", "0F 00 00 00 EA 7C 7F 18 7F BD C6 B3 C7 85 FE BD F0 D6 E6 72 C0"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.in);
        coded e = encode(c.in);
        EXPECT_EQ(e.result, 0);
        EXPECT_EQ(hex(e.out), c.stream);
        coded d = decode(e.out);
        EXPECT_EQ(d.result, 0);
        EXPECT_EQ(d.out, c.in);
        EXPECT_EQ(classic::decode(e.out), c.in);
    }
}

// Encoding checks the length field and the code; decoding only the output.
TEST_F(Lzhuf, CrcSinkSeesCodeWhenEncodingAndTextWhenDecoding)
{
    coded e = encode("abc");
    EXPECT_EQ(e.crc, 0xF67D);
    crc16x whole;
    whole.addblock(e.out.data(), (uint16_t)e.out.size());
    EXPECT_EQ(e.crc, whole.crc);
    coded d = decode(e.out);
    EXPECT_EQ(d.crc, 0x9DD6);
}

TEST_F(Lzhuf, RoundTripsWithTheClassicCodecBothWays)
{
    std::string repeat_far = corpus::random_bytes(3000, 7);
    repeat_far += repeat_far + repeat_far;   // copies 3000 bytes apart, none nearer
    struct {
        const char *name;
        std::string in;
        bool far_repeats;   // the classic 4096-ring stream reaches back 2048 or more
    } cases[] = {
        {"1", "x", false},
        {"2", "xy", false},
        {"59", corpus::mail(59), false},
        {"60", corpus::mail(60), false},
        {"61", corpus::mail(61), false},
        {"2047", corpus::mail(2047), false},
        {"2048", corpus::mail(2048), false},
        {"2049", corpus::mail(2049), false},
        {"4096", corpus::mail(4096), false},
        {"65537", corpus::mail(65537, 3), false},
        {"1 MB mail", corpus::mail(1 << 20, 4), false},
        {"random", corpus::random_bytes(300000), false},
        {"one byte", std::string(100000, 'Q'), false},
        {"far repeats", repeat_far, true},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        coded e = encode(c.in);
        ASSERT_EQ(e.result, 0);
        EXPECT_EQ(e.out.substr(0, 4), le32((uint32_t)c.in.size()));
        EXPECT_TRUE(decode(e.out).out == c.in) << "ours -> ours";
        unsigned maxpos = 0;
        EXPECT_TRUE(classic::decode(e.out, &maxpos) == c.in) << "ours -> classic";
        EXPECT_LE(maxpos, 2046u) << "our encoder reaches back at most 2047 bytes";
        for (int ring : {4096, 2048}) {
            long cut = 0;
            std::string theirs = classic::encode(c.in, ring, &cut);
            ASSERT_EQ(cut, 0) << "the classic reference cut a long code";
            EXPECT_EQ(theirs.substr(0, 4), le32((uint32_t)c.in.size()));
            coded d = decode(theirs);
            EXPECT_EQ(d.result, 0);
            EXPECT_TRUE(d.out == c.in) << "classic " << ring << " -> ours";
            if (ring == 4096 && c.far_repeats) {
                classic::decode(theirs, &maxpos);
                EXPECT_GE(maxpos, 2047u);
            }
        }
    }
}
TEST_F(Lzhuf, DecodesFromAnOffset)
{
    std::string text = corpus::mail(5000);
    std::string stream = encode(text).out;
    coded d = decode(std::string(127, 'H') + stream, 127);
    EXPECT_EQ(d.result, 0);
    EXPECT_TRUE(d.out == text);
}

TEST_F(Lzhuf, RefusesBadLengthFieldsAndLeavesTheTargetEmpty)
{
    std::string valid = encode(corpus::mail(3000)).out;
    struct {
        const char *name;
        std::string stream;
        uint32_t offset;
    } cases[] = {
        {"length 0", le32(0) + valid.substr(4), 0},
        {"length 80000001", le32(80000001) + valid.substr(4), 0},
        {"short length field", valid.substr(0, 3), 0},
        {"empty source", "", 0},
        {"offset past the end", valid, (uint32_t)valid.size() + 10},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        coded d = decode(c.stream, c.offset);
        EXPECT_EQ(d.result, 1);
        EXPECT_TRUE(exists("out.dat"));
        EXPECT_EQ(d.out, "");
        EXPECT_EQ(d.crc, 0);
    }
}

// A length the code cannot fill makes the decoder stop once it reads past the
// end of the source, instead of writing that many zero-bit bytes.
TEST_F(Lzhuf, ForgedOrCutStreamsFailEarly)
{
    std::string text = corpus::mail(20000);
    std::string valid = encode(text).out;
    coded bare = decode(le32(80000000));
    EXPECT_EQ(bare.result, 1);
    EXPECT_LE(bare.out.size(), 300u);

    // 80000000 is an accepted length: the real code decodes, then the code runs out.
    coded longer = decode(le32(80000000) + valid.substr(4));
    EXPECT_EQ(longer.result, 1);
    EXPECT_TRUE(longer.out.substr(0, text.size()) == text);
    EXPECT_LE(longer.out.size(), text.size() + 300);

    coded half = decode(valid.substr(0, valid.size() / 2));
    EXPECT_EQ(half.result, 1);
    // What the real half of the code holds comes out; the zero bits behind it
    // give at most a few symbols of garbage before the decoder stops.
    EXPECT_GT(half.out.size(), text.size() / 3);
    EXPECT_LT(half.out.size(), text.size());
    size_t sound = half.out.size() - 200;
    EXPECT_TRUE(half.out.substr(0, sound) == text.substr(0, sound));
}

TEST_F(Lzhuf, DamagedStreamsNeverYieldMoreThanTheLengthField)
{
    std::string text = corpus::mail(6000);
    std::string valid = encode(text).out;
    std::mt19937 g(9);
    for (int i = 0; i < 40; i++) {
        std::string bad = valid;
        for (int k = 0; k < 1 + i % 4; k++)
            bad[4 + g() % (bad.size() - 4)] ^= (char)(1 << (g() % 8));
        coded d = decode(bad);
        EXPECT_LE(d.out.size(), text.size()) << "flip round " << i;
        if (d.result == 0) {
            EXPECT_EQ(d.out.size(), text.size());
        }
    }
}

TEST_F(Lzhuf, EncodeFailures)
{
    // An empty source: the zero length field is written, and the result is 1.
    coded e = encode("");
    EXPECT_EQ(e.result, 1);
    EXPECT_EQ(e.out, le32(0));

    static int r_nosrc, r_notarget, r_full_enc, r_full_dec;
    write_file("in.dat", corpus::mail(10000));
    in_task([] {
        crc16x sink;
        lzhuf z;
        lzhuf_ctor(&z, &sink);
        r_nosrc = lzhuf_encode(&z, "missing.dat", "out1.dat");
        r_notarget = lzhuf_encode(&z, "in.dat", "nodir/out2.dat");
        r_full_enc = lzhuf_encode(&z, "in.dat", "/dev/full");
        lzhuf_encode(&z, "in.dat", "packed.dat");
        r_full_dec = lzhuf_decode(&z, "packed.dat", "/dev/full", 0);
        lzhuf_dtor(&z, 2);
    });
    EXPECT_EQ(r_nosrc, 1);
    EXPECT_FALSE(exists("out1.dat"));
    EXPECT_EQ(r_notarget, 1);
    EXPECT_EQ(r_full_enc, 1);
    EXPECT_EQ(r_full_dec, 1);
    EXPECT_TRUE(exists("in.dat"));
}

// One codec at a time: a second task's constructor returns only after the
// first object is gone.
TEST_F(Lzhuf, SecondCodecWaitsForTheFirst)
{
    static std::vector<std::string> events;
    events.clear();
    in_task([] {
        crc16x sink;
        lzhuf z;
        lzhuf_ctor(&z, &sink);
        events.push_back("A holds");
        newtask(0, 0, [](char *) {
            crc16x sink2;
            lzhuf z2;
            events.push_back("B asks");
            lzhuf_ctor(&z2, &sink2);
            events.push_back("B holds");
            lzhuf_dtor(&z2, 2);
            events.push_back("B done");
        }, "B");
        wdelay(5000);
        events.push_back("A releases");
        lzhuf_dtor(&z, 2);
        for (int i = 0; i < 100 && std::find(events.begin(), events.end(), "B done") == events.end(); i++)
            wdelay(1327);
    });
    EXPECT_EQ(events, (std::vector<std::string>{"A holds", "B asks", "A releases", "B holds", "B done"}));
}

TEST_F(Lzhuf, LockIsFreeAfterTheDestructorEvenWithErrorAndAfterAKill)
{
    static int held_during, after_error, after_kill, files_left = -1, heap_ok;
    static bool started;
    started = false;
    write_file("big.dat", corpus::random_bytes(200000));
    in_task([] {
        crc16x sink;
        lzhuf *z = lzhuf_ctor(nullptr, &sink);
        heap_ok = z && !z->error;
        held_during = lock_test("huffman");
        z->error = 1;
        lzhuf_dtor(z, 1);
        after_error = lock_test("huffman");

        // A task killed in the middle of compressing drops the lock and its scratch files.
        int id = newtask(0, 0, [](char *) {
            ticking_crc sink2;
            lzhuf z2;
            lzhuf_ctor(&z2, &sink2);
            started = true;
            lzhuf_encode(&z2, "big.dat", "big.lzh");
            lzhuf_dtor(&z2, 2);
        }, "Coder");
        while (!started || !exists("big.lzh"))
            wdelay(55);
        killtask(id, 0);
        after_kill = lock_test("huffman");
        files_left = exists("big.dat") + exists("big.lzh");
    });
    EXPECT_TRUE(heap_ok);
    EXPECT_EQ(held_during, 1);
    EXPECT_EQ(after_error, 0);
    EXPECT_EQ(after_kill, 0);
    EXPECT_EQ(files_left, 0);
}

// The codec gives up its time slice every 256 bytes, so others keep running.
TEST_F(Lzhuf, OtherTasksRunWhileCoding)
{
    static long others_turns, during;
    static bool done;
    others_turns = 0;
    done = false;
    write_file("in.dat", corpus::mail(100000));
    in_task([] {
        newtask(0, 0, [](char *) {
            while (!done) {
                others_turns++;
                waitevent(EV_SWITCH);
            }
        }, "Other");
        ticking_crc sink;
        lzhuf z;
        lzhuf_ctor(&z, &sink);
        long before = others_turns;
        lzhuf_encode(&z, "in.dat", "out.dat");
        lzhuf_decode(&z, "out.dat", "back.dat", 0);
        during = others_turns - before;
        lzhuf_dtor(&z, 2);
        done = true;
        wdelay(55);
    });
    EXPECT_GT(during, 100);
    EXPECT_TRUE(read_file("back.dat") == corpus::mail(100000));
}

TEST_F(Lzhuf, CrcFileFeedsTheFileFromAnOffset)
{
    std::string data = corpus::random_bytes(5000, 11);
    write_file("f.dat", data);
    static uint16_t whole, tail, missing;
    in_task([] {
        crc16x a, b, c;
        crc_file(&a, "f.dat", 0);
        crc_file(&b, "f.dat", 127);
        c.crc = 0x1234;
        crc_file(&c, "nothere.dat", 0);
        whole = a.crc;
        tail = b.crc;
        missing = c.crc;
    });
    crc16x a, b;
    a.addblock(data.data(), (uint16_t)data.size());
    b.addblock(data.data() + 127, (uint16_t)(data.size() - 127));
    EXPECT_EQ(whole, a.crc);
    EXPECT_EQ(tail, b.crc);
    EXPECT_EQ(missing, 0x1234);
}
} // namespace
