// The BID database: every bulletin or message identifier the box has stored or
// refused, with a reference to its message file, so that a message offered
// again is known. Also the box's own BIDs for mail entered here, the
// per-session list of BIDs being received right now, the sysop's BIDLIST
// command and REORG I, which trims and rebuilds the database.
//
// Files (home directory):
//   bids2.qvl  an append-only table of 34-byte `bidrec`s. Record 0 is the
//              header: all zero except the own-BID counter, a u16 at bytes
//              28-29. Real records count from 1; the number of records is the
//              file size / 34.
//   bidh2.qvl  65536 u32 slots (262144 bytes), indexed by `strcrc` of the
//              upper-case BID: the newest record of that hash, 0 = none.
//              Older records of the slot follow through `bidrec.next`.
//   bids2.$$$, bidh2.$$$  the new pair while REORG I builds it; bids2.bak and
//              bidh2.bak the pair before the last REORG I; bidswap.$$$ marks a
//              swap of the pair in progress.
//   bidsx.$$$, bidhx.$$$  the empty pair REORG X registers into while it
//              scans the boards; the live pair is never touched by it. A
//              start drops a pair left by a scan that never ended, and puts
//              back bids2.reo, bidh2.reo (the live pair as an older program
//              set it aside for its scan).
#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>

static_assert(std::endian::native == std::endian::little, "bidrec is kept in its file byte order");

#pragma pack(push, 1)
// One record of bids2.qvl.
//   bytes  field  content
//   0-12   bid    BID in upper case, NUL-terminated (at most 12 characters)
//   13-29  file   reference, NUL-terminated (at most 16): board '/' file name in
//                 upper case ("NEWS/ABC1234"), "E/M" for erase and home-address
//                 records, "DUMMY" for a BID entered by hand or refused.
//                 In record 0 bytes 28-29 hold `lastbid`, the own-BID counter.
//   30-33  next   index of the previous record of the same hash, 0 = end. A
//                 sound chain always points to an older (smaller) index.
struct bidrec {
    char bid[13];
    char file[17];
    uint32_t next;
};
#pragma pack(pop)

static_assert(sizeof(bidrec) == 34, "bidrec is a 34-byte file record");
static_assert(offsetof(bidrec, bid) == 0 && offsetof(bidrec, file) == 13 && offsetof(bidrec, next) == 30,
              "bidrec field offsets are the file's");

constexpr unsigned BIDRECSIZE = sizeof(bidrec);
constexpr unsigned BIDLASTBID = 28;             // offset of the counter in record 0
constexpr uint32_t BIDHASH_SLOTS = 65536;
constexpr uint32_t BIDHASH_SIZE = BIDHASH_SLOTS * 4;
constexpr int BIDLEN = 12, BIDREFLEN = 16;
constexpr int BIDTMP_SLOTS = 5;

// Opens both files at start (start 1) or for REORG X (start 0): creates what
// is missing, cuts stray bytes after the last record, and rebuilds a hash file
// of the wrong length, or one left by an unfinished swap, from the records.
void bidinit(int start);
// REORG X: with on, every operation uses a fresh empty scan pair from now on;
// with 0, the live pair again and the scan pair is deleted.
void bid_scanpair(int on);
// The reference stored for a BID, or null. A damaged chain counts as found
// with an empty reference. The text is valid until the next call.
const char *bidseek(const char *bid);
// The same; with a new reference (not null) the record's reference is replaced.
const char *bidnewfilename(const char *bid, const char *newref);
// Appends a record for the BID and links it: 1 stored, 0 for an empty BID or
// when the record could not be written (nothing of it is left).
int bidrein(const char *bid, const char *ref);
uint32_t bidcount();                    // records in bids2.qvl, the header included
const char *newbid();                   // a new own BID (12 characters, static buffer)
void newbid_reset();                    // tests and REORG X: forget the counter held in memory

// BIDs in reception: five slots per session.
void bidtmpset(const char *bid, int slot);
void bidtmpclear(int slot);
int bidintmp(const char *bid);          // 1 when any task's session holds it

void mbbid(char *arg);                  // BIDLIST
void bidshowtmp(const char *pattern);   // BIDLIST -I
void bidshowhash(const char *bid);      // BIDLIST -H
void reorgbid();                        // REORG I

// Tests: stop the swap of REORG I after its first rename, as a crash would.
extern int bidswap_crash;

// --- provided elsewhere in the box ------------------------------------------------
void reorg(char *arg);                  // the reorganisation task (store/purge.cpp)
// Forward routing (forward/routing.cpp): fills session_t.mailpath from "BOARD/FILE"; 0 unknown board.
int setfullpath(const char *ref);
