// LZHUF codec of files and the file CRC helper.
//
// Match finding (encoder): the ring holds 2048 bytes; every string of the last
// 2048 positions (up to 60 bytes long) sits in one of 4096 binary search trees,
// chosen by its first byte and a hash of the next two. Each node records how
// many leading bytes it shares with its parent ("same"), so a walk down the
// tree compares bytes only where that count equals the length matched so far.
// The longest match wins, the nearest among equals; a match of 60 bytes takes
// the old node's place in the tree.
//
// Coding: an adaptive Huffman tree over 314 symbols (256 literals and the match
// lengths 3..60) and a fixed code for the upper 6 bits of a position.
#include "base/lzhuf.h"

#include <array>
#include <cstring>
#include <new>

#include "kernel/sema.h"
#include "kernel/task.h"
#include "kernel/taskmem.h"

namespace {
constexpr int N = 2048;          // encoder ring
constexpr int NDEC = 4096;       // decoder ring
constexpr int F = 60;            // longest match
constexpr int THRESHOLD = 2;     // matches up to this length go as literals
constexpr int NIL = N;           // no node
constexpr int ROOT0 = N + 1;     // the first of 4096 tree roots
constexpr int NROOTS = 4096;
constexpr int FILLED = 4036;     // ring bytes set to blanks at the start
constexpr int N_CHAR = 256 - THRESHOLD + F;   // 314 symbols
constexpr int T = N_CHAR * 2 - 1;             // 627 nodes
constexpr int R = T - 1;                      // root
constexpr uint16_t MAX_FREQ = 0x8000;

// Sizes of the work tables, in elements.
constexpr uint16_t TEXT_SIZE = NDEC + F - 1, LSON_SIZE = NDEC + 1, RSON_SIZE = 8193,
                   DAD_SIZE = NDEC + 1, SAME_SIZE = NDEC + 1, FREQ_SIZE = T + 1,
                   PRNT_SIZE = T + N_CHAR, SON_SIZE = T;
static_assert(ROOT0 + NROOTS <= RSON_SIZE, "tree roots fit the right-child table");

// Code of the upper 6 bits of a position: length and bits (left-aligned in a byte).
constexpr uint8_t p_len[64] = {
    3, 4, 4, 4, 5, 5, 5, 5, 5, 5, 5, 5, 6, 6, 6, 6,
    6, 6, 6, 6, 6, 6, 6, 6, 7, 7, 7, 7, 7, 7, 7, 7,
    7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7,
    8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8,
};
constexpr uint8_t p_code[64] = {
    0x00, 0x20, 0x30, 0x40, 0x50, 0x58, 0x60, 0x68, 0x70, 0x78, 0x80, 0x88, 0x90, 0x94, 0x98, 0x9C,
    0xA0, 0xA4, 0xA8, 0xAC, 0xB0, 0xB4, 0xB8, 0xBC, 0xC0, 0xC2, 0xC4, 0xC6, 0xC8, 0xCA, 0xCC, 0xCE,
    0xD0, 0xD2, 0xD4, 0xD6, 0xD8, 0xDA, 0xDC, 0xDE, 0xE0, 0xE2, 0xE4, 0xE6, 0xE8, 0xEA, 0xEC, 0xEE,
    0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0xFA, 0xFB, 0xFC, 0xFD, 0xFE, 0xFF,
};

// The decoding side of the same code: for every first byte of code, the upper
// 6 bits it stands for and its length.
struct dtables {
    std::array<uint8_t, 256> code{}, len{};
};
constexpr dtables make_dtables()
{
    dtables d;
    for (int i = 0; i < 64; i++)
        for (int j = 0; j < (1 << (8 - p_len[i])); j++) {
            d.code[p_code[i] + j] = (uint8_t)i;
            d.len[p_code[i] + j] = p_len[i];
        }
    return d;
}
constexpr dtables dtab = make_dtables();
static_assert(dtab.code[0x1F] == 0 && dtab.code[0x20] == 1 && dtab.code[0xFF] == 63 && dtab.len[0xEF] == 7);

// Buffered byte streams of one encode or decode. Every byte counts towards the
// shared yield counter.
void count_byte(lzhuf *z)
{
    if ((z->yieldcnt & 0xFF) == 0)
        waitevent(EV_TURN);
    z->yieldcnt++;
}

struct reader {
    lzhuf *z;
    FILE *f;
    uint32_t left;   // bytes still allowed to be read
    unsigned pos = 0, len = 0;
    uint8_t buf[1024];
    reader(lzhuf *z, FILE *f, uint32_t limit) : z(z), f(f), left(limit) {}
    int get()
    {
        if (pos == len) {
            size_t want = left < sizeof buf ? left : sizeof buf;
            len = want ? (unsigned)fread(buf, 1, want, f) : 0;
            pos = 0;
            if (len == 0)
                return -1;
            left -= len;
        }
        count_byte(z);
        return buf[pos++];
    }
};

struct writer {
    lzhuf *z;
    FILE *f;
    bool failed = false;
    unsigned len = 0;
    uint8_t buf[1024];
    writer(lzhuf *z, FILE *f) : z(z), f(f) {}
    bool flush()
    {
        if (len && !failed && fwrite(buf, 1, len, f) != len)
            failed = true;
        len = 0;
        return !failed;
    }
    void put(uint8_t b)
    {
        z->crc->addbyte(b);
        count_byte(z);
        buf[len++] = b;
        if (len == sizeof buf)
            flush();
    }
};

// ---- adaptive Huffman tree --------------------------------------------------

void starthuff(lzhuf *z)
{
    uint16_t *freq = z->freq, *son = z->son, *prnt = z->prnt;
    for (int i = 0; i < N_CHAR; i++) {
        freq[i] = 1;
        son[i] = (uint16_t)(i + T);
        prnt[i + T] = (uint16_t)i;
    }
    for (int i = 0, j = N_CHAR; j <= R; i += 2, j++) {
        freq[j] = (uint16_t)(freq[i] + freq[i + 1]);
        son[j] = (uint16_t)i;
        prnt[i] = prnt[i + 1] = (uint16_t)j;
    }
    freq[T] = 0xFFFF;   // stops the search for a swap partner
    prnt[R] = 0;
}

// Rebuilds the tree with halved frequencies once the root reaches MAX_FREQ.
void reconst(lzhuf *z)
{
    uint16_t *freq = z->freq, *son = z->son, *prnt = z->prnt;
    int j = 0;
    for (int i = 0; i < T; i++)
        if (son[i] >= T) {
            freq[j] = (uint16_t)((freq[i] + 1) / 2);
            son[j] = son[i];
            j++;
        }
    for (int i = 0, j = N_CHAR; j < T; i += 2, j++) {
        uint16_t f = freq[j] = (uint16_t)(freq[i] + freq[i + 1]);
        int k = j - 1;
        while (f < freq[k])
            k--;
        k++;
        size_t l = (size_t)(j - k) * sizeof(uint16_t);
        memmove(&freq[k + 1], &freq[k], l);
        freq[k] = f;
        memmove(&son[k + 1], &son[k], l);
        son[k] = (uint16_t)i;
    }
    for (int i = 0; i < T; i++) {
        int k = son[i];
        if (k >= T)
            prnt[k] = (uint16_t)i;
        else
            prnt[k] = prnt[k + 1] = (uint16_t)i;
    }
}

// Counts symbol c and restores the frequency order along its path.
void update(lzhuf *z, int c)
{
    uint16_t *freq = z->freq, *son = z->son, *prnt = z->prnt;
    if (freq[R] == MAX_FREQ)
        reconst(z);
    c = prnt[c + T];
    do {
        uint16_t k = ++freq[c];
        int l = c + 1;
        if (k > freq[l]) {
            while (k > freq[++l])
                ;
            l--;
            freq[c] = freq[l];
            freq[l] = k;
            int i = son[c];
            prnt[i] = (uint16_t)l;
            if (i < T)
                prnt[i + 1] = (uint16_t)l;
            int j = son[l];
            son[l] = (uint16_t)i;
            prnt[j] = (uint16_t)c;
            if (j < T)
                prnt[j + 1] = (uint16_t)c;
            son[c] = (uint16_t)j;
            c = l;
        }
    } while ((c = prnt[c]) != 0);
}

// ---- encoder ----------------------------------------------------------------

// Appends the first l bits of c (left-aligned in 16 bits, l <= 16).
void putcode(lzhuf *z, writer &w, int l, uint16_t c)
{
    z->putbuf = (uint16_t)(z->putbuf | (c >> z->putlen));
    z->putlen = (uint8_t)(z->putlen + l);
    if (z->putlen < 8)
        return;
    w.put((uint8_t)(z->putbuf >> 8));
    z->codesize++;
    z->putlen = (uint8_t)(z->putlen - 8);
    if (z->putlen >= 8) {
        w.put((uint8_t)z->putbuf);
        z->codesize++;
        z->putlen = (uint8_t)(z->putlen - 8);
        z->putbuf = (uint16_t)(c << (l - z->putlen));
    } else
        z->putbuf = (uint16_t)(z->putbuf << 8);
}

void encodechar(lzhuf *z, writer &w, int c)
{
    // Walk from the leaf to the root; the code collects left-aligned in 32 bits.
    uint32_t code = 0;
    int len = 0;
    int k = z->prnt[c + T];
    do {
        code >>= 1;
        if (k & 1)
            code |= 0x80000000u;
        len++;
    } while ((k = z->prnt[k]) != R);
    if (len > 16) {
        putcode(z, w, 16, (uint16_t)(code >> 16));
        putcode(z, w, len - 16, (uint16_t)code);
    } else
        putcode(z, w, len, (uint16_t)(code >> 16));
    update(z, c);
}

void encodeposition(lzhuf *z, writer &w, unsigned c)
{
    unsigned i = c >> 6;
    putcode(z, w, p_len[i], (uint16_t)(p_code[i] << 8));
    putcode(z, w, 6, (uint16_t)((c & 0x3F) << 10));
}

void inittree(lzhuf *z)
{
    for (int i = ROOT0; i < ROOT0 + NROOTS; i++)
        z->rson[i] = NIL;
    for (int i = 0; i < N; i++)
        z->dad[i] = NIL;
}

// Leading bytes two ring strings share, at most F.
int common(const uint8_t *a, const uint8_t *b)
{
    int i = 0;
    while (i < F && a[i] == b[i])
        i++;
    return i;
}

// Sets the "same" count of node x after its parent changed.
void setsame(lzhuf *z, int x)
{
    if (x == NIL)
        return;
    int d = z->dad[x];
    z->same[x] = (uint8_t)(d > NIL ? 1 : common(&z->text[x], &z->text[d]));
}

void insertnode(lzhuf *z, int r)
{
    uint16_t *lson = z->lson, *rson = z->rson, *dad = z->dad;
    uint8_t *same = z->same;
    const uint8_t *text = z->text;
    const uint8_t *key = &text[r];
    unsigned h = key[1] ^ key[2];
    h ^= h >> 4;
    int p = ROOT0 + key[0] + 256 * (h & 15);
    rson[r] = lson[r] = NIL;
    z->matchlen = 0;
    z->matchpos = 0;
    int i = 1;     // bytes the key shares with node p (the root stands for key[0])
    int cmp = 1;   // side of p the key belongs to
    for (;;) {
        uint16_t *link = cmp >= 0 ? &rson[p] : &lson[p];
        if (*link == NIL) {
            *link = (uint16_t)r;
            dad[r] = (uint16_t)p;
            same[r] = (uint8_t)i;
            return;
        }
        p = *link;
        int s = same[p];
        if (s < i) {
            // p leaves its parent at byte s, where the key still follows the parent.
            i = s;
            cmp = key[s] - text[p + s];
        } else if (s == i) {
            while (i < F && (cmp = key[i] - text[p + i]) == 0)
                i++;
        }
        // s > i: p follows its parent past byte i, so the key leaves p there too.
        if (i > THRESHOLD) {
            uint16_t pos = (uint16_t)(((r - p) & (N - 1)) - 1);
            if (i > z->matchlen) {
                z->matchpos = pos;
                z->matchlen = (uint16_t)i;
                if (i >= F)
                    break;
            } else if (i == z->matchlen && pos < z->matchpos)
                z->matchpos = pos;
        }
    }
    // The key equals p for F bytes: r takes p's place, with p's children and count.
    dad[r] = dad[p];
    lson[r] = lson[p];
    rson[r] = rson[p];
    same[r] = same[p];
    dad[lson[p]] = (uint16_t)r;
    dad[rson[p]] = (uint16_t)r;
    if (rson[dad[p]] == p)
        rson[dad[p]] = (uint16_t)r;
    else
        lson[dad[p]] = (uint16_t)r;
    dad[p] = NIL;
}

void deletenode(lzhuf *z, int p)
{
    uint16_t *lson = z->lson, *rson = z->rson, *dad = z->dad;
    if (dad[p] == NIL)
        return;
    int q;
    if (rson[p] == NIL)
        q = lson[p];
    else if (lson[p] == NIL)
        q = rson[p];
    else {
        q = lson[p];
        if (rson[q] != NIL) {
            do
                q = rson[q];
            while (rson[q] != NIL);
            rson[dad[q]] = lson[q];
            dad[lson[q]] = dad[q];
            setsame(z, lson[q]);
            lson[q] = lson[p];
            dad[lson[p]] = (uint16_t)q;
            setsame(z, lson[p]);
        }
        rson[q] = rson[p];
        dad[rson[p]] = (uint16_t)q;
        setsame(z, rson[p]);
    }
    if (q != NIL) {
        dad[q] = dad[p];
        setsame(z, q);
    }
    if (rson[dad[p]] == p)
        rson[dad[p]] = (uint16_t)q;
    else
        lson[dad[p]] = (uint16_t)q;
    dad[p] = NIL;
}

// Compresses the rest of the source (textsize bytes) into the target.
// Returns false when the source came short.
bool encode_text(lzhuf *z, reader &in, writer &out)
{
    uint8_t *text = z->text;
    starthuff(z);
    inittree(z);
    memset(text, ' ', FILLED);
    int s = 0, r = N - F;
    int len = 0, c;
    while (len < F && (c = in.get()) >= 0)
        text[r + len++] = (uint8_t)c;
    uint32_t got = (uint32_t)len;
    for (int i = 1; i <= F; i++)
        insertnode(z, r - i);
    insertnode(z, r);
    while (len > 0 && !out.failed) {
        if (z->matchlen > len)
            z->matchlen = (uint16_t)len;
        if (z->matchlen <= THRESHOLD) {
            z->matchlen = 1;
            encodechar(z, out, text[r]);
        } else {
            encodechar(z, out, 255 - THRESHOLD + z->matchlen);
            encodeposition(z, out, z->matchpos);
        }
        int last = z->matchlen, i = 0;
        for (; i < last && (c = in.get()) >= 0; i++) {
            got++;
            deletenode(z, s);
            text[s] = (uint8_t)c;
            if (s < F - 1)
                text[s + N] = (uint8_t)c;
            s = (s + 1) & (N - 1);
            r = (r + 1) & (N - 1);
            insertnode(z, r);
        }
        for (; i < last; i++) {
            deletenode(z, s);
            s = (s + 1) & (N - 1);
            r = (r + 1) & (N - 1);
            if (--len)
                insertnode(z, r);
        }
    }
    if (z->putlen) {
        out.put((uint8_t)(z->putbuf >> 8));
        z->codesize++;
    }
    return got == z->textsize;
}

// ---- decoder ----------------------------------------------------------------

// Reading beyond the end of the source gives zero bits. A valid stream never
// uses them, but the 16-bit read-ahead may fetch up to two such bytes; a third
// means the code ran out (a forged length or a cut stream).
struct bitreader {
    reader &in;
    lzhuf *z;
    int phantom = 0;
    bool runout() const { return phantom > 2; }
    void fill()
    {
        while (z->getlen <= 8) {
            int b = in.get();
            if (b < 0) {
                b = 0;
                phantom++;
            }
            z->getbuf = (uint16_t)(z->getbuf | (b << (8 - z->getlen)));
            z->getlen = (uint8_t)(z->getlen + 8);
        }
    }
    int bit()
    {
        fill();
        int b = z->getbuf >> 15;
        z->getbuf = (uint16_t)(z->getbuf << 1);
        z->getlen--;
        return b;
    }
    int byte()
    {
        fill();
        int b = z->getbuf >> 8;
        z->getbuf = (uint16_t)(z->getbuf << 8);
        z->getlen = (uint8_t)(z->getlen - 8);
        return b;
    }
};

int decodechar(lzhuf *z, bitreader &bits)
{
    unsigned c = z->son[R];
    while (c < T && !bits.runout())
        c = z->son[c + bits.bit()];
    if (c < T)
        return 0;   // ran out inside the tree; the caller stops
    c -= T;
    update(z, (int)c);
    return (int)c;
}

unsigned decodeposition(bitreader &bits)
{
    unsigned i = (unsigned)bits.byte();
    unsigned c = (unsigned)dtab.code[i] << 6;
    for (int j = dtab.len[i] - 2; j > 0; j--)
        i = (i << 1) + (unsigned)bits.bit();
    return c | (i & 0x3F);
}

// Decodes textsize bytes. False when the code ran out or a write failed.
bool decode_text(lzhuf *z, reader &in, writer &out)
{
    uint8_t *text = z->text;
    bitreader bits{in, z};
    starthuff(z);
    memset(text, ' ', FILLED);
    unsigned r = NDEC - F;
    uint32_t count = 0;
    while (count < z->textsize) {
        int c = decodechar(z, bits);
        if (c < 256) {
            if (bits.runout())
                return false;
            out.put((uint8_t)c);
            text[r] = (uint8_t)c;
            r = (r + 1) & (NDEC - 1);
            count++;
        } else {
            unsigned i = (r - decodeposition(bits) - 1) & (NDEC - 1);
            if (bits.runout())
                return false;
            // A match never runs past the length field (only damaged streams try).
            uint32_t j = (uint32_t)(c - 255 + THRESHOLD);
            if (j > z->textsize - count)
                j = z->textsize - count;
            for (uint32_t k = 0; k < j; k++) {
                uint8_t b = text[(i + k) & (NDEC - 1)];
                out.put(b);
                text[r] = b;
                r = (r + 1) & (NDEC - 1);
            }
            count += j;
        }
        if (out.failed)
            return false;
    }
    return true;
}

void clear_counters(lzhuf *z)
{
    z->textsize = z->codesize = 0;
    z->getbuf = z->putbuf = 0;
    z->getlen = z->putlen = 0;
}

bool has_tables(const lzhuf *z)
{
    return z->text && z->lson && z->rson && z->dad && z->same && z->freq && z->prnt && z->son;
}

bool ready(const lzhuf *z) { return z && !z->error && has_tables(z) && z->crc; }

// Closes both files; false when closing the target failed (its last bytes may be lost).
bool close_files(lzhuf *z)
{
    bool ok = true;
    if (z->infile)
        s_fclose(z->infile);
    if (z->outfile && s_fclose(z->outfile) != 0)
        ok = false;
    z->infile = z->outfile = nullptr;
    return ok;
}
} // namespace

lzhuf *lzhuf_ctor(void *place, crcbase *crc)
{
    lzhuf *z = place ? new (place) lzhuf{} : new (std::nothrow) lzhuf{};
    if (!z)
        return nullptr;
    settaskfn("lzhuf_ctor");
    while (!lock_set("huffman"))
        wdelay(1327);
    z->crc = crc;
    z->text = (uint8_t *)t_malloc(TEXT_SIZE, "hu1");
    z->lson = (uint16_t *)t_malloc(LSON_SIZE * 2, "hu2");
    z->rson = (uint16_t *)t_malloc(RSON_SIZE * 2, "hu3");
    z->dad = (uint16_t *)t_malloc(DAD_SIZE * 2, "hu4");
    z->same = (uint8_t *)t_malloc(SAME_SIZE, "hu5");
    z->freq = (uint16_t *)t_malloc(FREQ_SIZE * 2, "hu6");
    z->prnt = (uint16_t *)t_malloc(PRNT_SIZE * 2, "hu7");
    z->son = (uint16_t *)t_malloc(SON_SIZE * 2, "hu8");
    z->error = has_tables(z) ? 0 : 1;
    return z;
}

void lzhuf_dtor(lzhuf *z, int flag)
{
    if (!z)
        return;
    void *tables[] = {z->text, z->lson, z->rson, z->dad, z->same, z->freq, z->prnt, z->son};
    for (void *t : tables)
        if (t)
            t_free(t);
    z->text = z->same = nullptr;
    z->lson = z->rson = z->dad = z->freq = z->prnt = z->son = nullptr;
    lock_clr("huffman");
    if (flag & 1)
        delete z;
}

int lzhuf_encode(lzhuf *z, const char *source, const char *target)
{
    settaskfn("lzhuf_encode");
    if (!ready(z))
        return 1;
    clear_counters(z);
    z->infile = s_fopen(source, "srb");
    z->outfile = z->infile ? s_fopen(target, "swb") : nullptr;
    if (!z->infile || !z->outfile) {
        close_files(z);
        return 1;
    }
    s_fsetopt(z->infile, 1);
    s_fsetopt(z->outfile, 1);
    int result = 0;
    long size = fseek(z->infile, 0, SEEK_END) == 0 ? ftell(z->infile) : -1;
    if (size < 0 || (unsigned long)size > 0xFFFFFFFFul)
        result = 1;   // not measurable, or too long for the length field
    else {
        z->textsize = (uint32_t)size;
        uint8_t lenbytes[4];
        for (int i = 0; i < 4; i++)
            lenbytes[i] = (uint8_t)(z->textsize >> (8 * i));
        if (fwrite(lenbytes, 1, 4, z->outfile) != 4)
            result = 1;
        else {
            for (uint8_t b : lenbytes) {
                z->crc->addbyte(b);
                count_byte(z);
            }
            if (z->textsize == 0)
                result = 1;
        }
    }
    if (result == 0) {
        rewind(z->infile);
        reader in(z, z->infile, z->textsize);
        writer out(z, z->outfile);
        if (!encode_text(z, in, out))
            result = 1;
        if (!out.flush())
            result = 1;
    }
    if (!close_files(z))
        result = 1;
    return result;
}

int lzhuf_decode(lzhuf *z, const char *source, const char *target, uint32_t offset)
{
    settaskfn("lzhuf_decode");
    if (!ready(z))
        return 1;
    clear_counters(z);
    z->infile = s_fopen(source, "srb");
    if (!z->infile)
        return 1;
    if (fseek(z->infile, (long)offset, SEEK_SET) != 0 || !(z->outfile = s_fopen(target, "swb"))) {
        close_files(z);
        return 1;
    }
    s_fsetopt(z->outfile, 1);
    int result = 1;
    count_byte(z);
    reader in(z, z->infile, 0xFFFFFFFFu);
    uint32_t len = 0;
    int i = 0, b = 0;
    for (; i < 4 && (b = in.get()) >= 0; i++)
        len |= (uint32_t)b << (8 * i);
    if (i == 4 && len != 0 && len <= LZHUF_MAXTEXT) {
        z->textsize = len;
        writer out(z, z->outfile);
        if (decode_text(z, in, out))
            result = 0;
        if (!out.flush())
            result = 1;
    }
    if (!close_files(z))
        result = 1;
    return result;
}

void crc_file(crcbase *crc, const char *path, uint32_t offset)
{
    settaskfn("crc_file");
    FILE *f = s_fopen(path, "srb");
    if (!f)
        return;
    uint8_t *buf = (uint8_t *)t_malloc(1024, "crcf");
    if (buf && fseek(f, (long)offset, SEEK_SET) == 0) {
        size_t n;
        while ((n = fread(buf, 1, 1024, f)) > 0) {
            crc->addblock(buf, (uint16_t)n);
            waitevent(EV_TURN);
        }
    }
    if (buf)
        t_free(buf);
    s_fclose(f);
}
