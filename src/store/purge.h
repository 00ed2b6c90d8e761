// The purge of expired and erased messages, the reorganisation of the indexes
// and databases, and the post-forward of mail of users who moved.
//
// The purge ("Purge") walks every board of the tree and every user mailbox
// under the named lock "purgereorg", deletes the message files that are due,
// rewrites each list.qvl without them (work file list.$$$, then
// file_replace) and marks their check.qvl lines deleted; the clean-up of the
// check list follows. The reorganisation ("Reorg") rebuilds board and mailbox
// indexes, the check list, the BID database, the user and home-address files
// by letters; REORG X drops repeated messages network-wide by BID.
#pragma once
#include <cstdint>

// Why a list line is due for deletion; none keeps it.
enum class due { none, erased, expired };

// The decision for one 128-byte index line at time now: expired when its
// lifetime ran out, erased when it is marked or is an old held personal
// message. Reads `remerase` and `nopurge` from the configuration.
due purge_due(const char *line, uint32_t now);

// Purges one board (tree path or last name) or one mailbox (call), adding to
// the counters. 2 when the mailbox's owner has NOPURGE set, 1 when the
// emptied directory left the tree, 0 otherwise (also when its lock is busy).
int purgeboard(const char *name, uint32_t *erased, uint32_t *expired, uint32_t *all);

void mbpurge(char *param);     // task "Purge"
void purgecmd(char *arg);      // the user command PURGE
void pcheck(char *param);      // task "P_Check": the check-list clean-up after PURGE
void reorg(char *arg);         // REORG with its letters (task "Reorg")
void postfwd(char *param);     // task "Postfwd"

// Tests: called at the start of each step of the reorganisation with the
// task's new name ("Reorg B", "Reorg X" for the end of REORG X's scan, ...).
extern void (*reorg_step_hook)(const char *step);

// Tests: the notice file of the running purge, empty when none.
extern char purge_noticefile[40];
