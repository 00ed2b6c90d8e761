// MD2 and MD5, and the helpers that turn a digest into hex text or digest a
// file. MD2 keeps its checksum the way its reference program does (each
// checksum byte is XORed with the S-box value, not replaced by it), which is
// what every published MD2 value is computed with.
#include "base/md.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "kernel/sema.h"
#include "kernel/task.h"
#include "kernel/taskmem.h"

// Turns bytes fed in pieces of any size into a 16-byte digest, for MD2 and for MD5. Both classes
// pass input through one shared buffering routine, which calls the class's own block function
// whenever its buffer fills; final pads the remainder, writes the digest and sets done. While done
// is set the digest can be read repeatedly, and the next update or final starts over from a reset
// state. The helpers work through the base class and call final only when done is not yet set.
void md_base::update(const char *text) { update(text, strlen(text)); }

namespace {
// Collects bytes into the block buffer and digests each full block.
template <size_t N, class F> void feed(uint8_t (&buf)[N], size_t &fill, const void *data, size_t len, F block)
{
    // Between calls fill stays below N, so n is at least 1 and the loop ends. With N = 16, fill =
    // 10 and len = 30 it takes 6 bytes, digests, takes 16, digests, and leaves 8 waiting.
    const uint8_t *p = (const uint8_t *)data;
    while (len) {
        size_t n = std::min(len, N - fill);
        memcpy(buf + fill, p, n);
        fill += n;
        p += n;
        len -= n;
        if (fill == N) {
            block(buf);
            fill = 0;
        }
    }
}
} // namespace

// --- MD2 ----------------------------------------------------------------------------------
namespace {
// The MD2 substitution, a permutation of 0..255 built from the digits of pi.
constexpr uint8_t md2_s[256] = {
    41,  46,  67,  201, 162, 216, 124, 1,   61,  54,  84,  161, 236, 240, 6,   19,  98,  167, 5,   243, 192, 199,
    115, 140, 152, 147, 43,  217, 188, 76,  130, 202, 30,  155, 87,  60,  253, 212, 224, 22,  103, 66,  111, 24,
    138, 23,  229, 18,  190, 78,  196, 214, 218, 158, 222, 73,  160, 251, 245, 142, 187, 47,  238, 122, 169, 104,
    121, 145, 21,  178, 7,   63,  148, 194, 16,  137, 11,  34,  95,  33,  128, 127, 93,  154, 90,  144, 50,  39,
    53,  62,  204, 231, 191, 247, 151, 3,   255, 25,  48,  179, 72,  165, 181, 209, 215, 94,  146, 42,  172, 86,
    170, 198, 79,  184, 56,  210, 150, 164, 125, 182, 118, 252, 107, 226, 156, 116, 4,   241, 69,  157, 112, 89,
    100, 113, 135, 32,  134, 91,  207, 101, 230, 45,  168, 2,   27,  96,  37,  173, 174, 176, 185, 246, 28,  70,
    97,  105, 52,  64,  126, 15,  85,  71,  163, 35,  221, 81,  175, 58,  195, 92,  249, 206, 186, 197, 234, 38,
    44,  83,  13,  110, 133, 40,  132, 9,   211, 223, 205, 244, 65,  129, 77,  82,  106, 220, 55,  200, 108, 193,
    171, 250, 36,  225, 123, 8,   12,  189, 177, 74,  120, 136, 149, 139, 227, 99,  232, 109, 233, 203, 213, 254,
    59,  0,   29,  57,  242, 239, 183, 14,  102, 88,  208, 228, 166, 119, 114, 248, 235, 117, 75,  10,  49,  68,
    80,  180, 143, 237, 31,  26,  219, 153, 141, 51,  159, 17,  131, 20,
};

// With 256 entries, no repeat means that no value is missing. A table typed too short would be
// caught as well: its tail would be zeros, and 0 already occurs.
constexpr bool is_permutation()
{
    bool seen[256] = {};
    for (uint8_t v : md2_s) {
        if (seen[v])
            return false;
        seen[v] = true;
    }
    return true;
}
static_assert(is_permutation(), "the MD2 S-box holds every byte once");
} // namespace

// The block buffer needs no clearing, since only its first fill bytes are ever used.
void md2::reset()
{
    memset(x, 0, sizeof x);
    memset(check, 0, sizeof check);
    fill = 0;
    done = false;
}

void md2::block(const uint8_t *m)
{
    // The checksum chains across blocks: each block starts from the last checksum byte of the one
    // before, or from 0 after a reset.
    uint8_t l = check[15];
    for (int j = 0; j < 16; j++)
        l = check[j] ^= md2_s[m[j] ^ l];
    for (int j = 0; j < 16; j++) {
        x[16 + j] = m[j];
        x[32 + j] = (uint8_t)(m[j] ^ x[j]);
    }
    // t runs on from one round into the next, so every byte depends on those before it; the sum
    // wraps at 256.
    uint8_t t = 0;
    for (int round = 0; round < 18; round++) {
        for (int k = 0; k < 48; k++)
            t = x[k] ^= md2_s[t];
        t = (uint8_t)(t + round);
    }
}

void md2::update(const void *data, size_t len)
{
    if (done)
        reset();
    feed(buf, fill, data, len, [this](const uint8_t *m) { block(m); });
}

void md2::final()
{
    if (done)
        reset();
    // fill is 0 to 15 here, so pad is 1 to 16 and each padding byte holds the count. Three waiting
    // bytes get 13 bytes of value 13; an empty remainder gets a whole block of 16s.
    uint8_t pad = (uint8_t)(16 - fill);
    memset(buf + fill, pad, pad);
    block(buf);
    // The copy is needed because block changes check before it reads m into x.
    uint8_t sum[16];
    memcpy(sum, check, sizeof sum);
    block(sum);   // the checksum block also updates the checksum, which is no longer needed
    memcpy(digest, x, sizeof digest);
    done = true;
}

// --- MD5 ----------------------------------------------------------------------------------
namespace {
// T[i] = the integer part of 2^32 x |sin(i + 1)|.
const std::array<uint32_t, 64> md5_t = [] {
    // Filled at run time during static initialization, so static constructors in other files must
    // not rely on it. The first entry, from sin(1), is 0xd76aa478.
    std::array<uint32_t, 64> t{};
    for (int i = 0; i < 64; i++)
        t[i] = (uint32_t)std::floor(std::fabs(std::sin((double)(i + 1))) * 4294967296.0);
    return t;
}();

constexpr int md5_shift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// n must be 1 to 31, as a shift by 32 is undefined; the shift table holds 4 to 23.
inline uint32_t rotl(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }
inline uint32_t le32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }
} // namespace

void md5::reset()
{
    st[0] = 0x67452301;
    st[1] = 0xefcdab89;
    st[2] = 0x98badcfe;
    st[3] = 0x10325476;
    bytes = 0;
    fill = 0;
    done = false;
}

void md5::block(const uint8_t *m)
{
    uint32_t w[16];
    for (int i = 0; i < 16; i++)
        w[i] = le32(m + 4 * i);
    uint32_t a = st[0], b = st[1], c = st[2], d = st[3];
    for (int i = 0; i < 64; i++) {
        int round = i / 16;
        uint32_t f;
        int k;
        switch (round) {
        // k picks the message word. Each round uses all 16 once in its own order: round 1 starts
        // with words 1, 6, 11, round 2 with 5, 8, 11.
        case 0: f = (b & c) | (~b & d); k = i; break;
        case 1: f = (b & d) | (c & ~d); k = (5 * i + 1) % 16; break;
        case 2: f = b ^ c ^ d; k = (3 * i + 5) % 16; break;
        default: f = c ^ (b | ~d); k = (7 * i) % 16; break;
        }
        uint32_t next = b + rotl(a + f + w[k] + md5_t[i], md5_shift[round][i % 4]);
        a = d;
        d = c;
        c = b;
        b = next;
    }
    st[0] += a;
    st[1] += b;
    st[2] += c;
    st[3] += d;
}

void md5::update(const void *data, size_t len)
{
    if (done)
        reset();
    bytes += len;
    feed(buf, fill, data, len, [this](const uint8_t *m) { block(m); });
}

void md5::final()
{
    if (done)
        reset();
    // Taken before padding, so only message bytes count; the length wraps modulo 2^64, as MD5
    // defines it.
    uint64_t bits = bytes * 8;
    buf[fill++] = 0x80;
    // The length needs the last 8 bytes. With 55 waiting bytes the 0x80 brings fill to 56 and all
    // fits in one block; with 56 it becomes 57, so zeros complete this block and the length goes
    // into another.
    if (fill > 56) {
        memset(buf + fill, 0, sizeof buf - fill);
        block(buf);
        fill = 0;
    }
    memset(buf + fill, 0, 56 - fill);
    for (int i = 0; i < 8; i++)
        buf[56 + i] = (uint8_t)(bits >> (8 * i));
    block(buf);
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++)
            digest[4 * i + j] = (uint8_t)(st[i] >> (8 * j));
    done = true;
}

// --- helpers ------------------------------------------------------------------------------
void md_digest(md_base &d, uint8_t out[16])
{
    if (!d.done)
        d.final();
    memcpy(out, d.digest, 16);
}

void md_hex(md_base &d, char out[33])
{
    if (!d.done)
        d.final();
    // Each call writes two digits and a terminator that the next call overwrites; the last one
    // lands in out[32].
    for (int i = 0; i < 16; i++)
        snprintf(out + 2 * i, 3, "%02x", d.digest[i]);
}

namespace {
void hexof(md_base &d, const char *text1, const char *text2, char out[33])
{
    d.update(text1);
    d.update(text2);
    md_hex(d, out);
}
} // namespace

void md2_hexof(const char *text1, const char *text2, char out[33])
{
    md2 d;
    hexof(d, text1, text2, out);
}

void md5_hexof(const char *text1, const char *text2, char out[33])
{
    md5 d;
    hexof(d, text1, text2, out);
}

// Leaves the digest unfinished, so the caller can add more data before md_hex or md_digest
// completes it. Other tasks run between blocks and must not touch d meanwhile.
void md_file(md_base &d, const char *path, uint32_t offset)
{
    settaskfn("md_file");
    FILE *f = s_fopen(path, "srb");
    if (!f)
        return;
    constexpr uint16_t BLOCK = 1024;
    uint8_t *buf = (uint8_t *)t_malloc(BLOCK, "mdfi");
    if (buf && fseek(f, (long)offset, SEEK_SET) == 0) {
        size_t n;
        while ((n = fread(buf, 1, BLOCK, f)) > 0) {
            d.update(buf, n);
            waitevent(EV_TURN);
        }
    }
    if (buf)
        t_free(buf);
    s_fclose(f);
}
