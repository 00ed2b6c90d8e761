// Message digests MD2 and MD5 for the password challenges and the sysop's
// file checksums. Both are written here from their published definitions; no
// crypto library is used. Only the programs with the feature `mdpw` use them.
#pragma once
#include <cstddef>
#include <cstdint>

// A digest in progress. `final` completes it into `digest`; an `update` after
// `final` starts a new digest.
class md_base {
public:
    virtual ~md_base() = default;
    virtual void final() = 0;
    virtual void update(const void *data, size_t len) = 0;
    virtual void update(const char *text);   // the text's characters, without the terminator

    uint8_t digest[16] = {};
    bool done = false;
};

// MD2: 16-byte blocks, a running checksum appended as a last block.
class md2 : public md_base {
public:
    md2() { reset(); }
    using md_base::update;
    void final() override;
    void update(const void *data, size_t len) override;

private:
    void reset();
    void block(const uint8_t *m);
    uint8_t x[48];
    uint8_t check[16];
    uint8_t buf[16];
    size_t fill;
};

// MD5: 64-byte blocks, four rounds of 16 steps on four 32-bit words.
class md5 : public md_base {
public:
    md5() { reset(); }
    using md_base::update;
    void final() override;
    void update(const void *data, size_t len) override;

private:
    void reset();
    void block(const uint8_t *m);
    uint32_t st[4];
    uint64_t bytes;
    uint8_t buf[64];
    size_t fill;
};

// The 16 digest bytes / 32 lower-case hex digits ("%02x" per byte); both
// finish the digest first when that has not happened yet.
void md_digest(md_base &d, uint8_t out[16]);
void md_hex(md_base &d, char out[33]);
// 32 lower-case hex digits of the digest of text1 followed by text2.
void md2_hexof(const char *text1, const char *text2, char out[33]);
void md5_hexof(const char *text1, const char *text2, char out[33]);
// Digests a file from a byte offset in blocks of 1024 bytes, yielding one time
// slice per block. A file that cannot be opened adds nothing.
void md_file(md_base &d, const char *path, uint32_t offset);
