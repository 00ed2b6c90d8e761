// The user record and the user database: one 640-byte `user_t` per call sign in
// users4.qvl, found through the 65536-slot hash file userh2.qvl, whose slots hold
// the record number (u32) of the newest record of a chain linked through `next`.
//
// users4.qvl: record n at byte n x 640, little-endian; record 0 is "DUMMY".
// userh2.qvl: slot k (strcrc of the call) at byte 4k, u32 record number, 0 empty.
// Older formats, read only by the conversions at start: users.qvl (512-byte
// records) and userhash.qvl (u16 slots).
#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>

static_assert(std::endian::native == std::endian::little, "user_t is kept in its file byte order");

#pragma pack(push, 1)
struct user_t {
    char call[7];           //   0 call sign, upper case, no SSID (max 6)
    char name[15];          //   7 first name (max 14)
    char qth[31];           //  22 (max 30)
    uint8_t qthset;         //  53
    char zip[9];            //  54 (max 8)
    uint8_t zipset;         //  63
    char mybbs[40];         //  64 home BBS (max 39)
    uint8_t mybbsok;        // 104 confirmed by the user
    uint32_t mybbstime;     // 105
    char digi[10];          // 109 channel of the last login (max 9)
    char newcall[7];        // 119 (max 6)
    char prompt[21];        // 126 (max 20)
    char speech[4];         // 147 language code (max 3)
    char pw[40];            // 151 password (max 39); "\x01" disabled
    char reject[80];        // 191 (max 79)
    char command[21];       // 271 login command (max 20)
    int16_t helplevel;      // 292 0..2
    uint32_t logins;        // 294
    int16_t lf;             // 298 0..6
    int16_t lines;          // 300
    uint8_t nopurge;        // 302
    uint8_t nameset;        // 303
    uint32_t lastlogin;     // 304
    uint32_t lastcheck;     // 308
    uint32_t lastquit;      // 312
    uint32_t loadtime;      // 316 when this copy was loaded (memory only)
    uint32_t sentcount;     // 320
    uint32_t storedcount;   // 324
    uint32_t readcount;     // 328
    uint32_t todaybytes;    // 332
    uint32_t idir, udir, ilist, ulist, iread, uread, check, ps;   // 336 option masks
    char ufwd[40];          // 368 (max 39)
    uint8_t loginpwtype;    // 408
    uint8_t sfpwtype;       // 409
    char ttypw[9];          // 410 console password (max 8)
    int16_t fdelay;         // 419 0..60
    int16_t fhold;          // 421 0/1
    int16_t status;         // 423 0..15
    uint8_t readlock;       // 425 0..2
    uint8_t rlimit;         // 426
    uint8_t pwline;         // 427
    uint8_t echo;           // 428
    int16_t paclen;         // 429 0..256
    uint8_t dirformat;      // 431
    uint8_t binmode;        // 432 0..4
    uint8_t res433;         // 433 reserved flag (old format)
    uint8_t away;           // 434
    uint32_t awayendtime;   // 435
    char awaytext[80];      // 439 (max 79)
    uint8_t res519;         // 519 reserved flag (old format)
    uint8_t res520;         // 520 reserved flag
    uint8_t fbbcheckmode;   // 521
    char notification[7];   // 522 (max 6)
    char restext[9];        // 529 reserved text (max 8)
    uint8_t res538;         // 538 reserved flag
    uint8_t httpsurface;    // 539 0..2
    uint8_t reserved[88];   // 540 zero; cleared by every reorganisation
    uint16_t oldrecno;      // 628 record number of the 2-byte hash era
    uint16_t oldnext;       // 630 chain link of the 2-byte hash era
    uint32_t recno;         // 632 own record number, 0 = not in the file
    uint32_t next;          // 636 next (older) record of the same slot, 0 = end
};
#pragma pack(pop)

static_assert(sizeof(user_t) == 640, "user_t is a 640-byte file record");
static_assert(offsetof(user_t, mybbstime) == 105 && offsetof(user_t, pw) == 151 &&
                  offsetof(user_t, helplevel) == 292 && offsetof(user_t, loadtime) == 316 &&
                  offsetof(user_t, idir) == 336 && offsetof(user_t, ttypw) == 410 && offsetof(user_t, paclen) == 429 &&
                  offsetof(user_t, awaytext) == 439 && offsetof(user_t, httpsurface) == 539 &&
                  offsetof(user_t, reserved) == 540 && offsetof(user_t, oldrecno) == 628 &&
                  offsetof(user_t, recno) == 632 && offsetof(user_t, next) == 636,
              "user_t field offsets are the file's");

constexpr int USERSIZE = 640;
constexpr uint32_t USERHASH_SLOTS = 65536;

// Counter of chain faults seen; the purge task then starts a reorganisation.
extern int reorgneeded;
extern uint32_t last_userreorg;   // time of the last reorganisation, 0 none yet
// A lookup found a damaged chain and no rebuild of the user file has mended it
// since: the next full reorganisation rebuilds the user file too.
extern bool userfault;

int loaduser(char *call, user_t *u, int create);
void saveuser(user_t *u);
void userdefault(const char *call, user_t *u);
int newuser(user_t *u, int recfd, int hashfd);
uint32_t udrin(const char *call, int recfd, int hashfd);
void us_open();
void us_close();
void userinit();
void hashinit(int fd, uint32_t n);
void reorguser(int stale);
void userdir(const char *filter, int local);
void usersearch(char *argument);
int ucache_get(const char *call, user_t *u);
void ucache_put(const user_t *u);
void ucache_clear();
void usersfile_newformat();
void userhashconvert();

// Tests: called at each stage of a rebuild's swap (0 the new pair written
// under its work names, then the stages of `pair_commit`, base/fileutil.h),
// where a test can end the program as a crash would.
extern void (*userswap_stage_hook)(int stage);
