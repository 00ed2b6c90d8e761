// Automatic routes (programs with the feature `autofwd`): mail whose address
// the destinations of fwd.qvl do not serve is routed to the partner that has
// been seen to deliver mail from that box. Two sources, in this order:
//   afwd.qvl   generated from the home-address table (AFWDLIST, the cron job
//              afwdlist): per partner the address tails it serves, loaded into
//              `afp` and `ads` at start, on NEW and after each generation;
//   the neighbour statistics of the box's own record in the table.
// Everything is off while `autofwdtime` (days) is 0.
//
// afwd.qvl (text, home directory):
//   "; Quorvel AutoFwd File !!! DO NOT EDIT !!!"
//   "; This file is generated automatically. (use fwd.qvl for manual editing!)"
//   ZZ0XFB                     a partner call alone on its line
//    .#NRW ZZ0XFD.#SAX         its addresses, each behind one blank; a new
//                              line when one would pass 40 characters
// ';' starts a comment, lines of at most 3 characters are ignored.
// temp/afwd1.tmp (scratch, left behind): "<neighbour> <address> " per usable box.
#pragma once
#include <cstdint>

struct hadr_t;

constexpr int AFWDPARTNERS = 24;     // records of afp; the last one is always the end mark
constexpr int ADSLEN = 3000;         // ads, its NULs included
constexpr int AFWDWORD = 39;         // longest address word

// One partner of afwd.qvl: its call and where its address list begins in
// `ads` (the words, each followed by one blank, ended by a NUL).
struct afpentry {
    char call[7];
    uint16_t list;
};

extern afpentry *afp;         // the partners in file order, ended by an empty call; null: not loaded
extern char *ads;             // their address lists one after another
extern int16_t afpcount;      // partners in afp

// One box while afwd.qvl is generated: the partner and the address with its
// dot-separated parts in reverse order (ZZ0XFB.#NRW is held as #NRW.ZZ0XFB).
#pragma pack(push, 1)
struct afwdentry {
    char call[7];
    char addr[40];
};
#pragma pack(pop)
static_assert(sizeof(afwdentry) == 47);

// The scratch entries of a generation in as many task-memory blocks ("hadr")
// as they need; the blocks belong to the task and go with it.
class afwdentries {
public:
    static constexpr uint32_t PERBLOCK = 1024;           // 48128 bytes a block
    static constexpr uint32_t MAXBLOCKS = 64;            // room for every record of the table
    afwdentries() = default;
    afwdentries(const afwdentries &) = delete;
    afwdentries &operator=(const afwdentries &) = delete;
    ~afwdentries() { release(); }
    // Room for n entries; false (nothing kept) without memory.
    bool take(uint32_t n);
    void release();
    afwdentry &operator[](uint32_t i) { return *(block[i / PERBLOCK] + i % PERBLOCK); }

private:
    afwdentry *block[MAXBLOCKS] = {};
    uint32_t blocks = 0;
};

// The routing decision's automatic route: 3 with the partner's call in
// session_t.fwdlist, else 0. verbose 1 is the user command AUTOPATH: the
// argument's options are read and the answer is printed.
int autofwd(const char *address, int verbose);
// Looks the address up in afwd.qvl's tables (3 found, 0 not); with expand the
// address is first completed from the table and stripped of the own tail.
int autofile(const char *address, int expand);
// Looks the box up in the home-address table (3 found, 0 not).
int autohadr(const char *address, int verbose);
// The neighbour slot of a record the router would choose (0..19), -1 none;
// with an address, a partner with option C takes only plain calls.
int afwd_neighbour(const char *address, const hadr_t &rec);
// Whether an address can stand in afwd.qvl; changes it in place (".WW" goes,
// ".EURO" becomes ".EU").
bool afwd_validaddr(char *address);
// Writes temp/afwd1.tmp from the table; the boxes written.
uint32_t afwdscan();
// Sorts the entries by their reversed address and folds runs that share a
// prefix and one partner into that prefix; the entries left.
void afwd_sort(afwdentries &e, uint32_t n);
uint32_t process_afwd_data(afwdentries &e, uint32_t n);
// Turns the parts of an address around ("#NRW.ZZ0XFB" <-> "ZZ0XFB.#NRW",
// "#NRW." -> ".#NRW"); out holds 40 bytes.
void afwd_reverse(const char *address, char *out);
// Generates afwd.qvl and loads it (the sysop's AFWDLIST, the task "Afwdlist").
void afwdlist(char *param);
// Loads afwd.qvl.
void initafwdlist();
// Forgets the tables (their task memory was freed with the kernel's).
void afwdlist_reset();
