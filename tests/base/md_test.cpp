// MD2 and MD5 against the values their definitions publish, fed whole, in
// pieces and again after a finished digest, and over a file from an offset.
#include <gtest/gtest.h>

#include <string>

#include "base/md.h"
#include "kernel/kernel_fixture.h"

namespace {
// Feeds known texts through both digest classes and compares the results as hex text. Table rows
// run whole, byte by byte and as two halves; later tests cover a long input, an object used again
// after its digest, and files read inside a task. Each object ends in hex, which also finishes a
// digest that is still open, so final is called directly only where its effect is the subject.
struct Vector {
    std::string text, md2, md5;
};

// The lengths reach different padding cases. With 62 characters, MD5's end mark and 8-byte length
// no longer fit the first 64-byte block and spill into a second; 80 characters are five full MD2
// blocks, which still get a whole block of padding.
const Vector vectors[] = {
    {"", "8350e5a3e24c153df2275c9f80692773", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "32ec01ec4a6dac72c0ab96fb34c0b5d1", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "da853b0d3f88d99b30283a69e6ded6bb", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "ab4f496bfb2a530b219ff33031fe06b0", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "4e8ddff3650292ab5a4108c3aa47940b", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "da33def2a42df13975352846c30338cd",
     "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "d5976f79d83d3a0dc9806c3c66f3efd8", "57edf4a22be3c955ac49da2e2107b67a"},
};

std::string hex(md_base &d)
{
    // 16 digest bytes give 32 hex digits, plus the terminating zero.
    char out[33];
    md_hex(d, out);
    return out;
}

TEST(Digest, PublishedValuesWholeAndInPieces)
{
    for (const Vector &v : vectors) {
        md2 a;
        md5 b;
        a.update(v.text.c_str());
        b.update(v.text.c_str());
        EXPECT_EQ(hex(a), v.md2) << v.text;
        EXPECT_EQ(hex(b), v.md5) << v.text;
        // The same bytes one at a time.
        md2 c;
        md5 d;
        for (char ch : v.text) {
            c.update(&ch, 1);
            d.update(&ch, 1);
        }
        EXPECT_EQ(hex(c), v.md2) << v.text;
        EXPECT_EQ(hex(d), v.md5) << v.text;
        // hexof: text1 followed by text2, split anywhere.
        size_t half = v.text.size() / 2;
        char out[33];
        md2_hexof(v.text.substr(0, half).c_str(), v.text.substr(half).c_str(), out);
        EXPECT_EQ(std::string(out), v.md2);
        md5_hexof(v.text.substr(0, half).c_str(), v.text.substr(half).c_str(), out);
        EXPECT_EQ(std::string(out), v.md5);
    }
}

TEST(Digest, AMillionBytes)
{
    // 1000 is no multiple of the 64-byte block (15 blocks and 40 bytes), so update must carry a
    // partial block over between calls.
    md5 d;
    std::string block(1000, 'a');
    for (int i = 0; i < 1000; i++)
        d.update(block.data(), block.size());
    EXPECT_EQ(hex(d), "7707d6ae4e027c70eea2a935c2296f21");
}

TEST(Digest, UpdateAfterFinalStartsANewDigest)
{
    md2 a;
    md5 b;
    a.update("xyz");
    b.update("xyz");
    // Without a restart here the next update would continue the old text and give the digest of
    // "xyzabc".
    a.final();
    b.final();
    a.update("abc");
    b.update("abc");
    EXPECT_EQ(hex(a), "da853b0d3f88d99b30283a69e6ded6bb");
    EXPECT_EQ(hex(b), "900150983cd24fb0d6963f7d28e17f72");
    uint8_t raw[16];
    md_digest(b, raw);   // already finished: the same value again
    EXPECT_EQ(raw[0], 0x90);
    EXPECT_EQ(raw[15], 0x72);
    // final on a finished digest finishes an empty one.
    b.final();
    EXPECT_EQ(hex(b), "d41d8cd98f00b204e9800998ecf8427e");
}

class DigestFile : public KernelHome {};

TEST_F(DigestFile, FromAnOffsetAndAMissingFile)
{
    std::string data = "skip" + std::string(3000, 'a');
    FILE *f = fopen("data.bin", "wb");
    ASSERT_NE(f, nullptr);
    fwrite(data.data(), 1, data.size(), f);
    fclose(f);
    // The task function captures nothing, so its results come out through statics.
    static std::string whole, tail, missing;
    run([](char *) {
        md5 a, b;
        md2 c;
        md_file(a, "data.bin", 0);
        md_file(b, "data.bin", 4);
        md_file(c, "nothere.bin", 0);
        whole = hex(a);
        tail = hex(b);
        missing = hex(c);
        finish();
    });
    md5 w, t;
    w.update(data.data(), data.size());
    t.update(data.data() + 4, data.size() - 4);
    EXPECT_EQ(whole, hex(w));
    EXPECT_EQ(tail, hex(t));
    EXPECT_EQ(missing, "8350e5a3e24c153df2275c9f80692773") << "nothing digested";
}
} // namespace
