// The LZHUF codec: exact streams, round trips with the classic codec both ways,
// damaged and forged streams, the lock "huffman" between tasks, yielding, and
// the file CRC helper. Every codec call runs inside a task, as in the mailbox.
#include <cstring>
#include <functional>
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
} // namespace
