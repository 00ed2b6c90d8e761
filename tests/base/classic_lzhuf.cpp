// The classic LZHUF codec, written after the published description of the
// algorithm; independent of src/base/lzhuf.cpp on purpose (plain trees with one
// root per first byte, byte-wise stdio, the 16-bit code buffer).
#include "classic_lzhuf.h"

#include <cstring>
#include <memory>

namespace classic {
namespace {
// Squeezes a file with a ring-buffer match search and an adaptive Huffman tree, and expands such a
// stream again. Encode keeps the strings of the ring in binary trees, InsertNode leaves the best
// match behind, and each step sends either a literal or a length symbol with a position. Both
// directions call StartHuff first and update after each symbol, so their trees stay equal without
// any table in the stream; a change on one side only breaks decoding. The bit buffers, ring and
// trees live in one codec object, used for a single run.
constexpr int F = 60, THRESHOLD = 2, NMAX = 4096;
// The symbols are 256 literals and the match lengths 3 to 60, so N_CHAR is 314. A tree with 314
// leaves has 627 nodes (T), and the root is the last one, R = 626.
constexpr int N_CHAR = 256 - THRESHOLD + F, T = N_CHAR * 2 - 1, R = T - 1;
constexpr unsigned MAX_FREQ = 0x8000;

// Bit lengths for the upper six bits of a position. The codes in p_code stand at the top of their
// byte, which is why EncodePosition shifts them by 8 into a 16-bit word.
const unsigned char p_len[64] = {
    0x03, 0x04, 0x04, 0x04, 0x05, 0x05, 0x05, 0x05, 0x05, 0x05, 0x05, 0x05, 0x06, 0x06, 0x06, 0x06,
    0x06, 0x06, 0x06, 0x06, 0x06, 0x06, 0x06, 0x06, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07,
    0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07,
    0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08};
const unsigned char p_code[64] = {
    0x00, 0x20, 0x30, 0x40, 0x50, 0x58, 0x60, 0x68, 0x70, 0x78, 0x80, 0x88, 0x90, 0x94, 0x98, 0x9C,
    0xA0, 0xA4, 0xA8, 0xAC, 0xB0, 0xB4, 0xB8, 0xBC, 0xC0, 0xC2, 0xC4, 0xC6, 0xC8, 0xCA, 0xCC, 0xCE,
    0xD0, 0xD2, 0xD4, 0xD6, 0xD8, 0xDA, 0xDC, 0xDE, 0xE0, 0xE2, 0xE4, 0xE6, 0xE8, 0xEA, 0xEC, 0xEE,
    0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0xFA, 0xFB, 0xFC, 0xFD, 0xFE, 0xFF};

// The published decoding tables, as runs: value, count.
struct tables {
    // Both tables are indexed by the next eight bits of the stream. The runs must fill exactly 256
    // entries: 80 + 64 + 48 + 48 + 16 for d_code.
    unsigned char d_code[256], d_len[256];
    tables()
    {
        static const int code_runs[][2] = {{0, 32}, {1, 16}, {2, 16}, {3, 16}};
        int k = 0;
        for (auto &run : code_runs)
            for (int i = 0; i < run[1]; i++)
                d_code[k++] = (unsigned char)run[0];
        for (int v = 4; v < 12; v++)   // 8 codes of 5 bits
            for (int i = 0; i < 8; i++)
                d_code[k++] = (unsigned char)v;
        for (int v = 12; v < 24; v++)  // 12 codes of 6 bits
            for (int i = 0; i < 4; i++)
                d_code[k++] = (unsigned char)v;
        for (int v = 24; v < 48; v++)  // 24 codes of 7 bits
            for (int i = 0; i < 2; i++)
                d_code[k++] = (unsigned char)v;
        for (int v = 48; v < 64; v++)  // 16 codes of 8 bits
            d_code[k++] = (unsigned char)v;
        static const int len_runs[][2] = {{3, 32}, {4, 48}, {5, 64}, {6, 48}, {7, 48}, {8, 16}};
        k = 0;
        for (auto &run : len_runs)
            for (int i = 0; i < run[1]; i++)
                d_len[k++] = (unsigned char)run[0];
    }
};
const tables tab;

struct codec {
    int N = NMAX;
    // The extra F - 1 bytes repeat the start of the ring, so that a comparison starting near the
    // end can run straight on without masking.
    unsigned char text_buf[NMAX + F - 1];
    short match_position, match_length;
    // Index N means "no node". rson alone has room for the 256 roots at N + 1 to N + 256, so lson
    // and dad must not be indexed with a root.
    short lson[NMAX + 1], rson[NMAX + 257], dad[NMAX + 1];
    unsigned short freq[T + 1];
    // Entries below T give the parent of a node; entries from T on give the leaf that holds symbol
    // index - T.
    short prnt[T + N_CHAR];
    short son[T];
    unsigned short getbuf = 0;
    unsigned char getlen = 0;
    unsigned short putbuf = 0;
    unsigned char putlen = 0;
    long cut = 0;
    unsigned maxpos = 0;   // farthest match position decoded
    FILE *infile, *outfile;

    void InitTree()
    {
        for (int i = N + 1; i <= N + 256; i++)
            rson[i] = (short)N;
        for (int i = 0; i < N; i++)
            dad[i] = (short)N;
    }

    // Puts the string at r into the tree of its first byte and, on the way down, leaves the
    // longest match in match_length and match_position.
    void InsertNode(int r)
    {
        // Starting with cmp = 1 makes the first step go right, the only side a root has.
        int i, p, cmp = 1;
        unsigned char *key = &text_buf[r];
        p = N + 1 + key[0];
        rson[r] = lson[r] = (short)N;
        match_length = 0;
        for (;;) {
            if (cmp >= 0) {
                if (rson[p] != N)
                    p = rson[p];
                else {
                    rson[p] = (short)r;
                    dad[r] = (short)p;
                    return;
                }
            } else {
                if (lson[p] != N)
                    p = lson[p];
                else {
                    lson[p] = (short)r;
                    dad[r] = (short)p;
                    return;
                }
            }
            for (i = 1; i < F; i++)
                if ((cmp = key[i] - text_buf[p + i]) != 0)
                    break;
            if (i > THRESHOLD) {
                if (i > match_length) {
                    // The position is the distance back less one, taken round the ring: with N =
                    // 4096, r = 5 and p = 4090 the distance is 11 and the position 10.
                    match_position = (short)(((r - p) & (N - 1)) - 1);
                    if ((match_length = (short)i) >= F)
                        break;
                }
                if (i == match_length) {
                    // Among matches of equal length the nearest wins, since small positions have
                    // the shorter codes.
                    unsigned c = (unsigned)(((r - p) & (N - 1)) - 1);
                    if (c < (unsigned)match_position)
                        match_position = (short)c;
                }
            }
        }
        // All F bytes were equal, so the newer string takes over the old node's place and links.
        // The old one would leave the ring sooner.
        dad[r] = dad[p];
        lson[r] = lson[p];
        rson[r] = rson[p];
        dad[lson[p]] = (short)r;
        dad[rson[p]] = (short)r;
        if (rson[dad[p]] == p)
            rson[dad[p]] = (short)r;
        else
            lson[dad[p]] = (short)r;
        dad[p] = (short)N;
    }

    void DeleteNode(int p)
    {
        int q;
        // A node that a full match replaced, or that was never inserted, is already out of the
        // tree.
        if (dad[p] == N)
            return;
        if (rson[p] == N)
            q = lson[p];
        else if (lson[p] == N)
            q = rson[p];
        else {
            // With two children, the replacement is the largest node of the left subtree. It is
            // first unlinked from its own parent, which takes over its left child.
            q = lson[p];
            if (rson[q] != N) {
                do
                    q = rson[q];
                while (rson[q] != N);
                rson[dad[q]] = lson[q];
                dad[lson[q]] = dad[q];
                lson[q] = lson[p];
                dad[lson[p]] = (short)q;
            }
            rson[q] = rson[p];
            dad[rson[p]] = (short)q;
        }
        // q may be N here when p had no children; dad[N] is then only a scratch entry.
        dad[q] = dad[p];
        if (rson[dad[p]] == p)
            rson[dad[p]] = (short)q;
        else
            lson[dad[p]] = (short)q;
        dad[p] = (short)N;
    }

    int GetBit()
    {
        // Refills until at least nine bits are held. Past the end of the input zero bits are
        // supplied, so a stream that is cut off still decodes to its stated length.
        while (getlen <= 8) {
            int i = getc(infile);
            if (i < 0)
                i = 0;
            getbuf = (unsigned short)(getbuf | (i << (8 - getlen)));
            getlen = (unsigned char)(getlen + 8);
        }
        int i = getbuf;
        getbuf = (unsigned short)(getbuf << 1);
        getlen--;
        return (i & 0x8000) >> 15;
    }

    int GetByte()
    {
        while (getlen <= 8) {
            int i = getc(infile);
            if (i < 0)
                i = 0;
            getbuf = (unsigned short)(getbuf | (i << (8 - getlen)));
            getlen = (unsigned char)(getlen + 8);
        }
        int i = getbuf;
        getbuf = (unsigned short)(getbuf << 8);
        getlen = (unsigned char)(getlen - 8);
        return (i & 0xFF00) >> 8;
    }

    // Appends the top l bits of c. Between calls putbuf holds fewer than eight waiting bits at its
    // top.
    void Putcode(int l, unsigned short c)
    {
        putbuf = (unsigned short)(putbuf | (c >> putlen));
        if ((putlen = (unsigned char)(putlen + l)) >= 8) {
            putc(putbuf >> 8, outfile);
            if ((putlen = (unsigned char)(putlen - 8)) >= 8) {
                putc(putbuf & 0xFF, outfile);
                putlen = (unsigned char)(putlen - 8);
                // These are the bits of c that did not fit the 16-bit buffer. With 5 bits waiting
                // and l = 13, two bytes go out and c << 11 keeps the last 2 bits.
                putbuf = (unsigned short)(c << (l - putlen));
            } else
                putbuf = (unsigned short)(putbuf << 8);
        }
    }

    void StartHuff()
    {
        int i, j;
        for (i = 0; i < N_CHAR; i++) {
            freq[i] = 1;
            son[i] = (short)(i + T);
            prnt[i + T] = (short)i;
        }
        // Joins neighbours in pairs that start at an even index. Thus the lowest bit of a node's
        // index tells which child it is, and serves as its code bit.
        i = 0;
        j = N_CHAR;
        while (j <= R) {
            freq[j] = (unsigned short)(freq[i] + freq[i + 1]);
            son[j] = (short)i;
            prnt[i] = prnt[i + 1] = (short)j;
            i += 2;
            j++;
        }
        // The sentinel is above any real count and stops the scan in update; parent 0 ends its
        // climb, as node 0 is a leaf and can be no parent.
        freq[T] = 0xFFFF;
        prnt[R] = 0;
    }

    // Halves the counts and builds the tree anew. Rounding up keeps each leaf at 1 or more, so no
    // symbol loses its code.
    void reconst()
    {
        int i, j, k;
        unsigned f;
        j = 0;
        for (i = 0; i < T; i++)
            if (son[i] >= T) {
                freq[j] = (unsigned short)((freq[i] + 1) / 2);
                son[j] = son[i];
                j++;
            }
        for (i = 0, j = N_CHAR; j < T; i += 2, j++) {
            k = i + 1;
            f = freq[j] = (unsigned short)(freq[i] + freq[k]);
            // The scan needs no lower bound: f is at least freq[i + 1], so it stops there at the
            // latest.
            for (k = j - 1; f < freq[k]; k--)
                ;
            k++;
            // A length in bytes, for elements of two bytes each.
            size_t l = (size_t)(j - k) * 2;
            memmove(&freq[k + 1], &freq[k], l);
            freq[k] = (unsigned short)f;
            memmove(&son[k + 1], &son[k], l);
            son[k] = (short)i;
        }
        for (i = 0; i < T; i++)
            if ((k = son[i]) >= T)
                prnt[k] = (short)i;
            else
                prnt[k] = prnt[k + 1] = (short)i;
    }

    void update(int c)
    {
        int i, j, k, l;
        if (freq[R] == MAX_FREQ)
            reconst();
        c = prnt[c + T];
        do {
            k = ++freq[c];
            // If the new count passes the next node's, the node changes places with the last one
            // of its old weight, which keeps freq sorted. Raising the first of 3 3 3 5 gives 3 3 4
            // 5.
            if (k > freq[l = c + 1]) {
                while (k > freq[++l])
                    ;
                l--;
                freq[c] = freq[l];
                freq[l] = (unsigned short)k;
                i = son[c];
                prnt[i] = (short)l;
                // An inner node has two children whose parent links must follow; a leaf has just
                // one entry.
                if (i < T)
                    prnt[i + 1] = (short)l;
                j = son[l];
                son[l] = (short)i;
                prnt[j] = (short)c;
                if (j < T)
                    prnt[j + 1] = (short)c;
                son[c] = (short)j;
                c = l;
            }
        } while ((c = prnt[c]) != 0);
    }

    void EncodeChar(unsigned c)
    {
        unsigned short i = 0;   // the code buffer of the original: 16 bits
        int j = 0, k = prnt[c + T];
        // The walk goes from leaf to root while the code is sent from the root down, so each bit
        // enters at the top. Beyond 16 steps the bits nearest the leaf fall out.
        do {
            i = (unsigned short)(i >> 1);
            if (k & 1)
                i = (unsigned short)(i + 0x8000);
            j++;
        } while ((k = prnt[k]) != R);
        if (j > 16)
            cut++;
        Putcode(j, i);
        // Comes after the code is sent: the decoder can change its tree only once it knows the
        // symbol.
        update((int)c);
    }

    void EncodePosition(unsigned c)
    {
        unsigned i = c >> 6;
        // Position 100 is sent as the code for 100 >> 6 = 1, followed by the low six bits, 36.
        Putcode(p_len[i], (unsigned short)(p_code[i] << 8));
        Putcode(6, (unsigned short)((c & 0x3F) << 10));
    }

    void Encode()
    {
        int i, c, len, r, s, last_match_length;
        fseek(infile, 0L, SEEK_END);
        uint32_t textsize = (uint32_t)ftell(infile);
        // An empty input gives just these four bytes.
        for (int b = 0; b < 4; b++)
            putc((int)((textsize >> (8 * b)) & 0xFF), outfile);
        if (textsize == 0)
            return;
        rewind(infile);
        StartHuff();
        InitTree();
        s = 0;
        r = N - F;
        // The decoder fills its ring with the same blanks, as matches may reach back before the
        // first input byte.
        for (i = s; i < r; i++)
            text_buf[i] = ' ';
        for (len = 0; len < F && (c = getc(infile)) != EOF; len++)
            text_buf[r + len] = (unsigned char)c;
        // Enters the blank strings before the text, so leading blanks can match. r itself must go
        // last, because its match is the one used first.
        for (i = 1; i <= F; i++)
            InsertNode(r - i);
        InsertNode(r);
        do {
            // Near the end the lookahead holds fewer than F valid bytes, so the match may not run
            // past them.
            if (match_length > len)
                match_length = (short)len;
            if (match_length <= THRESHOLD) {
                match_length = 1;
                EncodeChar(text_buf[r]);
            } else {
                // Length 3 becomes symbol 256 and length 60 becomes 313.
                EncodeChar((unsigned)(255 - THRESHOLD + match_length));
                EncodePosition((unsigned)match_position);
            }
            last_match_length = match_length;
            for (i = 0; i < last_match_length && (c = getc(infile)) != EOF; i++) {
                // The old string must leave the tree before its byte is overwritten, or the links
                // would no longer fit the text.
                DeleteNode(s);
                text_buf[s] = (unsigned char)c;
                if (s < F - 1)
                    text_buf[s + N] = (unsigned char)c;
                s = (s + 1) & (N - 1);
                r = (r + 1) & (N - 1);
                InsertNode(r);
            }
            // The input has ended: the window moves on for the rest of the match while len
            // shrinks, and nothing more is inserted at 0.
            while (i++ < last_match_length) {
                DeleteNode(s);
                s = (s + 1) & (N - 1);
                r = (r + 1) & (N - 1);
                if (--len)
                    InsertNode(r);
            }
        } while (len > 0);
        if (putlen)
            putc(putbuf >> 8, outfile);
    }

    bool Decode()
    {
        uint32_t textsize = 0;
        for (int b = 0; b < 4; b++) {
            int c = getc(infile);
            if (c < 0)
                return false;
            textsize |= (uint32_t)c << (8 * b);
        }
        StartHuff();
        for (int i = 0; i < N - F; i++)
            text_buf[i] = ' ';
        int r = N - F;
        for (uint32_t count = 0; count < textsize;) {
            int c = 0;
            unsigned cc = (unsigned)son[R];
            // Values below T are child pairs, and the next bit picks one; from T on the value is a
            // leaf.
            while (cc < (unsigned)T)
                cc = (unsigned)son[cc + (unsigned)GetBit()];
            c = (int)(cc - T);
            update(c);
            if (c < 256) {
                putc(c, outfile);
                text_buf[r++] = (unsigned char)c;
                r &= (N - 1);
                count++;
            } else {
                unsigned i = (unsigned)GetByte();
                unsigned pos = (unsigned)tab.d_code[i] << 6;
                // The position takes code length + 6 bits, of which eight are already read. A
                // 4-bit code needs 2 more, and then the low six bits of i are the rest.
                int j = tab.d_len[i] - 2;
                while (j--)
                    i = (i << 1) + (unsigned)GetBit();
                pos |= i & 0x3F;
                if (pos > maxpos)
                    maxpos = pos;
                int from = (int)((r - (int)pos - 1) & (N - 1));
                int n = c - 255 + THRESHOLD;
                for (int k = 0; k < n; k++) {
                    // Copies byte by byte because source and target may overlap: a match at
                    // distance 1 repeats the last byte n times.
                    c = text_buf[(from + k) & (N - 1)];
                    putc(c, outfile);
                    text_buf[r++] = (unsigned char)c;
                    r &= (N - 1);
                    count++;
                }
            }
        }
        return true;
    }
};
} // namespace

long encode(FILE *in, FILE *out, int ring)
{
    // make_unique also zeroes the arrays, so bytes behind a short input have a fixed value when
    // strings are compared.
    auto c = std::make_unique<codec>();
    // The ring size must be a power of two, since indexes wrap with N - 1, and at most NMAX.
    c->N = ring;
    c->infile = in;
    c->outfile = out;
    c->Encode();
    return c->cut;
}

bool decode(FILE *in, FILE *out, unsigned *maxpos)
{
    auto c = std::make_unique<codec>();
    c->infile = in;
    c->outfile = out;
    bool ok = c->Decode();
    if (maxpos)
        *maxpos = c->maxpos;
    return ok;
}

namespace {
// Runs fn from an input string to an output string through scratch files.
template <class Fn> std::string through(const std::string &in, Fn fn)
{
    FILE *src = tmpfile();
    FILE *dst = tmpfile();
    fwrite(in.data(), 1, in.size(), src);
    rewind(src);
    fn(src, dst);
    // fn leaves dst at its end, so the file position is the size of the output.
    std::string out((size_t)ftell(dst), '\0');
    rewind(dst);
    size_t got = fread(out.data(), 1, out.size(), dst);
    out.resize(got);
    fclose(src);
    fclose(dst);
    return out;
}
} // namespace

std::string encode(const std::string &in, int ring, long *cut)
{
    long n = 0;
    std::string s = through(in, [&](FILE *a, FILE *b) { n = encode(a, b, ring); });
    if (cut)
        *cut = n;
    return s;
}

std::string decode(const std::string &stream, unsigned *maxpos)
{
    // The result of the inner decode is not passed on: a short length field gives an empty string.
    return through(stream, [&](FILE *a, FILE *b) { decode(a, b, maxpos); });
}
} // namespace classic
