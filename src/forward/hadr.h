// The home-address table: what the box knows about other mailboxes, learnt
// from the R: lines of received mail and from white-pages records.
//
// hadr4.qvl (home directory): records of 1024 bytes, little-endian. Record 0
// is all zeros and never used, so record number 0 means "none"; numbers run
// 1 to at most 65535. A record with an empty address is free.
// hadrhash.qvl: 65536 u16 slots (131072 bytes); slot `strcrc` of a record's
// key holds the number of the head of its chain, 0 = empty; the records of a
// chain are linked through `hadr_t.next`, and a new record goes to the head.
// The key of an address is its first part: the characters before the first
// '.', at most 8. Two addresses with the same key are the same box.
// hadr2.qvl: the older form of 256-byte records, converted once at start.
#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>

struct wprec;

constexpr int HADRSIZE = 1024;
constexpr int HADRSLOTS = 20;               // neighbour slots of a record
constexpr uint32_t HADRMAX = 65535;         // most records
constexpr uint32_t HADRHASH_SLOTS = 65536;

#pragma pack(push, 1)
struct hadr_t {
    uint32_t bulletins;                 //   0 bulletins counted from this box
    uint32_t usermails;                 //   4 user mails counted from this box
    uint32_t delay[HADRSLOTS];          //   8 per slot: delay of the last mail (now - R: time + 7200)
    uint32_t lastupd[HADRSLOTS];        //  88 per slot: time of the last update
    uint32_t hdate;                     // 168 time of the newest R: line of the box
    uint32_t wpdate;                    // 172 time of the newest box information applied
    uint32_t wpsent;                    // 176 time its box information was last passed on
    uint32_t version;                   // 180 white-pages version of the box
    uint32_t rtime;                     // 184 time of the routing record behind the route
    uint32_t rspare;                    // 188 cleared with the route by the sysop edit W
    uint8_t reserved1[88];              // 192
    uint16_t count[HADRSLOTS];          // 280 per slot: mails counted
    int16_t hops[HADRSLOTS];            // 320 per slot: hops of the last mail
    uint16_t next;                      // 360 next record of the hash chain, 0 = end
    uint8_t reserved2[50];              // 362
    char address[40];                   // 412 full address, upper case
    char neighbour[HADRSLOTS][7];       // 452 per slot: the partner that delivered, empty = free
    char rheader[61];                   // 592 text of the box's R: line behind its address
    char lastbid[13];                   // 653
    char lastboard[9];                  // 666
    char lastuser[7];                   // 675
    char software[21];                  // 682
    char sysop[7];                      // 703
    char protocol[11];                  // 710
    char hwaddr[50];                    // 721
    char route[7];                      // 771 active route: the partner the box is reached by
    int16_t rhops;                      // 778
    int32_t quality;                    // 780 smaller is better; 0 or 32767 = none
    uint8_t reserved3[240];             // 784
};
#pragma pack(pop)
static_assert(sizeof(hadr_t) == HADRSIZE);
static_assert(offsetof(hadr_t, hdate) == 168 && offsetof(hadr_t, rtime) == 184);
static_assert(offsetof(hadr_t, count) == 280 && offsetof(hadr_t, hops) == 320 && offsetof(hadr_t, next) == 360);
static_assert(offsetof(hadr_t, address) == 412 && offsetof(hadr_t, neighbour) == 452);
static_assert(offsetof(hadr_t, rheader) == 592 && offsetof(hadr_t, lastbid) == 653);
static_assert(offsetof(hadr_t, software) == 682 && offsetof(hadr_t, hwaddr) == 721);
static_assert(offsetof(hadr_t, route) == 771 && offsetof(hadr_t, quality) == 780);
static_assert(std::endian::native == std::endian::little, "hadr_t is kept in its file byte order");

// The two open files of one operation. Each operation opens its own pair and
// closes it before it ends, so a task that waits in between never loses its
// files to another task's close.
struct hadrfiles {
    int data = -1;
    int hash = -1;
};

// Opens hadr4.qvl and hadrhash.qvl for shared reading and writing; on the
// first open of a run missing files are created and the hash file is given
// its full length. False (nothing open) when either cannot be opened.
bool hadr_open(hadrfiles &h);
void hadr_close(hadrfiles &h);
// The record of an address (its key) into rec; with create a missing one is
// appended. The record number, 0 when not found (or the chain is too long or
// damaged).
uint32_t hadr_find(const char *address, hadr_t *rec, int create, const hadrfiles &h);
// Appends rec at the end of the data file at the head of its chain; its number, 0 on failure.
uint32_t newhadr(hadr_t *rec, int data, int hash);
// The record number of an address in files being rebuilt, 0 when not there.
uint32_t hdrin(const char *address, int data, int hash);
// The record of an address without creating it (opens and closes the
// files); false when unknown or the files cannot be opened.
bool hadr_get(const char *address, hadr_t *rec);
// Reads and writes record n; a short read is false.
bool hadr_read(int data, uint32_t n, hadr_t *rec);
bool hadr_write(int data, uint32_t n, const hadr_t *rec);
// Records in hadr4.qvl (flag 0) or the limit (flag 1).
uint32_t hadr_size(int flag);

// The header or white-pages date of a box, 0 unknown.
uint32_t hadr_lastdate(const char *address);
// Learns from one R: line: hops is its position from the top, count 1 for the
// origin line (counts the mail). 1 when a record was written.
int update_hadr(const char *line, int hops, int count);
// Completes an address in place (a buffer of 40 bytes): level 2 completes a
// bare box call, level 3 also replaces a dotted address by the stored one.
void expand_hadr(char *address, int level);
// The active-routing neighbour of a box call for the routing decision: 1 with
// the neighbour (7 bytes) when the record's route is fresh and qualified.
int hadr_route(const char *call, char *neighbour);
// Sets the routing quality of a box's record, when it has one (32767: no link).
void hadr_setquality(const char *call, long quality);

// White pages: a box-information record (0 do not pass it on) and a routing
// record of another box (1 accepted).
int wpupdate_hadr(const wprec *rec);
int wprot_hadr(const wprec *rec);

// Rebuilds both files, dropping stale and damaged records (caller holds "purgereorg").
// The new files replace the old ones only as a pair: a rebuild cut short
// before both are complete is dropped, one cut short after it is finished
// by `hadr_recover` at the next start.
void reorghadr();
// At start, before the table is used: finishes or drops a rebuild.
void hadr_recover();
// Tests only: called between the replacement of the data and of the hash.
extern void (*reorghadr_crash_hook)();
// Converts hadr2.qvl at start when it is newer than hadr4.qvl; marks the
// first open of the run.
void hadr_convert();

// The views: PATH (mode 1), FIND (mode 2), after a new home BBS (mode 0);
// a record; the table list; the sysop edit; FWDCHECK.
void showpath(char *text, int mode);
void show_hadr(const char *address);
void browse_hadr(const char *pattern);
void edit_hadr(uint32_t options, char *text);
void fwdcheck(char *text);
// The neighbour lines of a record under their heading: with all every used
// slot (the heading even when there is none), a mark " <" behind the slot
// `chosen` and " fwd terminated" behind a neighbour that is no partner;
// otherwise only the partners' slots.
void hadr_slotlines(const hadr_t &r, int chosen, bool all);
// The header date of a record and, when known, its sysop, hardware address
// and software version, one line each.
void hadr_boxlines(const hadr_t &r);
