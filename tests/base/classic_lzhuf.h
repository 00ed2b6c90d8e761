// An independent reference of the classic LZHUF codec (LZSS with adaptive
// Huffman coding, 1988), as partner boxes run it: binary trees with 256 roots,
// a ring of 4096 (or 2048) bytes, Huffman codes cut to 16 bits, a 4-byte
// little-endian length in front. Used by the tests and the benchmark to prove
// that our streams and theirs read both ways.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

namespace classic {
// Compresses all of `in` into `out` with a ring of `ring` bytes (2048 or 4096).
// Returns the number of Huffman codes that were longer than 16 bits and thus
// written cut (the stream is damaged when it is not 0).
long encode(FILE *in, FILE *out, int ring = 4096);
// Decompresses a stream with a 4096-byte ring. Returns false on a short length
// field. `maxpos`, when given, receives the farthest match position (distance
// less one) the stream used.
bool decode(FILE *in, FILE *out, unsigned *maxpos = nullptr);

// The same on byte strings.
std::string encode(const std::string &in, int ring = 4096, long *cut = nullptr);
std::string decode(const std::string &stream, unsigned *maxpos = nullptr);
} // namespace classic
