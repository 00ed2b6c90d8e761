// The LZHUF codec of files: LZSS with adaptive Huffman coding, the compression
// that compressed forwarding carries. One codec object lives at a time in the
// whole program: the constructor waits for the named lock "huffman" and the
// destructor releases it. Encode and decode yield every 256 bytes read or
// written, so other tasks keep running during long transfers.
//
// Stream layout (what partner boxes speak):
//   offset 0  u32  length of the uncompressed data, little-endian
//   offset 4  ...  code bits, most significant bit first; the last byte is
//                  padded with 0 bits
// The encoder uses a 2048-byte ring, the decoder a 4096-byte ring; positions
// are relative, so the decoder also reads streams of 4096-ring encoders.
//
// Every code byte written (and the 4 length bytes) passes through the caller's
// CRC sink when encoding; when decoding, every output byte does.
#pragma once
#include <cstdint>
#include <cstdio>

#include "base/crc.h"

struct lzhuf {
    // Work tables from task memory, tags "hu1".."hu8".
    uint8_t *text;      // hu1: ring, 4096 + 59 bytes (the first 59 mirrored behind it)
    uint16_t *lson;     // hu2: left children, 4097
    uint16_t *rson;     // hu3: right children, 2049 nodes + 4096 tree roots (8193)
    uint16_t *dad;      // hu4: parents, 4097
    uint8_t *same;      // hu5: leading bytes a node shares with its parent, 4097
    uint16_t *freq;     // hu6: Huffman frequencies, 628
    uint16_t *prnt;     // hu7: parents of Huffman nodes and leaves, 941
    uint16_t *son;      // hu8: children of Huffman nodes, 627
    FILE *infile, *outfile;
    uint32_t textsize;  // length of the uncompressed data
    uint32_t codesize;  // code bytes written (encoding)
    uint16_t matchpos, matchlen;  // result of the last tree insertion
    uint16_t getbuf;
    uint8_t getlen;
    uint16_t putbuf;
    uint8_t putlen;
    uint32_t yieldcnt;  // bytes read and written; a time slice is given up every 256
    crcbase *crc;       // checksum sink
    int16_t error;      // 1: a work table was not available
};

// Upper bound of the length field a decoder accepts.
constexpr uint32_t LZHUF_MAXTEXT = 80000000;

// Constructs the codec in `place` (or on the heap when place is null; null when
// memory is out). Waits until no other task holds the codec, then holds the
// lock "huffman" until lzhuf_dtor, also when the error flag is set. The caller
// tests `error` before use.
lzhuf *lzhuf_ctor(void *place, crcbase *crc);
// Frees the tables and releases the lock; frees the object itself only when
// bit 0 of `flag` is set (objects kept in place pass 2).
void lzhuf_dtor(lzhuf *z, int flag);
// 0 on success, 1 on failure (nothing is reported here; callers report).
// Both files are deleted should the task end while they are open.
int lzhuf_encode(lzhuf *z, const char *source, const char *target);
// Decodes the stream that starts at `offset` of the source. 0 or 1 as above;
// the target is deleted should the task end while it is open.
int lzhuf_decode(lzhuf *z, const char *source, const char *target, uint32_t offset);

// Feeds the file from `offset` on to the accumulator, yielding after every
// 1024-byte block. A file that cannot be opened leaves the CRC untouched.
void crc_file(crcbase *crc, const char *path, uint32_t offset);
