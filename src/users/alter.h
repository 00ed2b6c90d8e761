// User settings: the ALTER command and its keywords, the display of a user's
// settings, the option-letter masks, the home-BBS rules that every part of the
// box applies when it learns where a user lives, the NEWCALL chain, and small
// accessors that read or update one field of any user's record.
#pragma once
#include <cstdint>

#include "users/user.h"

// --- ALTER -----------------------------------------------------------------------------
// Works on the session's user record, loaded (or made) for call. keyword null:
// the first word of the argument is the keyword. 0 when the record of call
// cannot be loaded, else 1.
int mbalter(const char *keyword, char *argument, char *call);
// Whether mbalter refuses the keyword to the current session (outside a TELL
// answer): a session without password login while USERPW is 2 or more.
bool alter_refused(const char *keyword);
// The settings of call; text 118 when it has no record (none is made).
void showuser(const char *call, int longform);
// Changes (when letters are given) and shows one option mask (kind 0..7) of
// the session's user record.
void altermask(const char *letters, int kind);
// The letters of the set bits, 'A'+n for bit n (one static buffer).
const char *optletters(uint32_t mask);
// The mask of kind 0..7 (idir, udir, ilist, ulist, iread, uread, check, ps).
uint32_t optmask(const user_t &u, int kind);
void optmask_set(user_t &u, int kind, uint32_t mask);

// --- home BBS and new calls ------------------------------------------------------------
// The session user's own home BBS: 1 set, 0 address refused.
int setownmybbs(const char *address, int verify, uint32_t time);
// What the box learnt about the home BBS of call (from the user, a login, an
// M line or a WP record). time 0: now. bid null: the change is not passed on.
// 1 when the address was stored, 0 when it was turned away or was no news.
int set_mybbs(char *call, char *address, uint32_t time, const char *bid, const char *origin, int hops,
              const char *name);
// The end of the NEWCALL chain of call in out (7 bytes): 1, or 0 with out = call.
int get_newcall(const char *call, char *out);

// --- one field of any user's record ----------------------------------------------------
// Each loads the call's record into a copy of its own (a valid call without a
// record gets a new default record), so that a wait inside the load or the
// save never lets another task's record take its place.
void user_ttypw(const char *call, char *out);   // out: 9 bytes
int user_nopurge(const char *call);
int user_fwdwait(const char *call);             // minutes
const char *user_ufwd(const char *call);
int user_readlock(const char *call);
// The read lock of the mailbox of owner for the session's user: the stronger
// of the owner's READLOCK and the lister's own RLIMIT (0 none, 1 only what
// the owner has read, 2 only the lister's own messages); 0 in the own mailbox.
int mailbox_readlock(const char *owner);
void user_incstored(const char *call);
void user_incsent(const char *call);
// buffer: 40 bytes. mode 0 reads; 1 stores an address when none is set; 2 also
// replaces an unconfirmed one. The result is the confirmation flag.
int user_mybbs(const char *call, char *buffer, int mode);
void user_setname(const char *call, const char *text);
void user_setqth(const char *call, const char *text);
void user_setzip(const char *call, const char *text);
// "(%s) " (bracketed) or "%s " with the name, in a static buffer; "" none.
const char *user_namefield(const char *call, int bracketed);
// 1 when the confirmed home BBS of call is this box; lastlogin receives the
// user's last login (0 when 0 is given).
int user_mybbshere(const char *call, uint32_t *lastlogin);

// Whether an address names this box (its first 8 characters up to the '.').
bool home_is_here(const char *address);
