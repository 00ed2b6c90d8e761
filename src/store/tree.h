// The board tree: the table of all bulletin boards, two levels deep (TOP and
// TOP/SUB), each with its lifetimes, kept sorted by path. It is loaded at start
// from bulletin.qvl in the home directory (or rebuilt from the directories
// under the info path when that file has no board line) and written back
// whenever a board is created, removed or moved.
//
// bulletin.qvl, a text file (CR LF on disk):
//   "; Quorvel Bulletin Listfile"      comment lines begin with ';'
//   ";"
//   one line per board in tree order, "%-10s%3d %3d": one blank per level
//   below the top, the last path component in lower case, the maximum and the
//   minimum lifetime in days. A sub-board line belongs to the nearest top-board
//   line above it.
//
// Board names (path components) have 1 to 8 characters from '!' to '~'; never
// '/', '\' or a leading '.', so that a name is always one directory. Names are
// unique over the whole tree by their last component.
#pragma once
#include <cstdint>

constexpr int MAXBOARDS = 800;
constexpr int TREEPATH = 17;        // characters of a tree path at most

// One board (in memory only; bulletin.qvl is its text form).
struct treeentry {
    char path[TREEPATH + 1];        // TOP or TOP/SUB, upper case
    uint8_t lastidx;                // index of the last component in path
    int16_t minlt;                  // minimum lifetime in days, 0..999
    int16_t maxlt;                  // maximum lifetime in days, 1..999 (999 unlimited)
    uint32_t newest;                // time of the newest message stored since start, 0 none
};

extern treeentry *boardtree;        // MAXBOARDS entries, sorted by path
extern uint16_t boardnames;         // boards in the table

// At start: loads bulletin.qvl, or builds the tree from the directories under
// root (the info path) and saves it; traces and, for a logged-in session,
// prints the count.
void readtree(const char *root);
int mbtreeload();                   // board lines accepted from bulletin.qvl
void mbtreesave();                  // sorts and writes bulletin.qvl
void treesort();
// Adds every subdirectory of root/parent as a board parent/<name>.
void treeentries(const char *parent, const char *root);
// Adds directory dir/name as the board parent/name.
void intree(const char *name, const char *parent, const char *dir);

// Results of mkboard: 0 created, 1 no such parent, 2 tree full, 3 name exists, 4 bad name.
int mkboard(const char *parent, const char *name, int nocheck);
int rmboard(const char *path);      // 0 removed, 1 not found, 2 directory not empty
// 0 moved, 4 no such old board, else the result of mkboard for the new one.
int mvboard(const char *oldparent, const char *name, const char *newparent);
void showlimits();                  // the capacity-limits table of STATUS L

// The board whose last path component is `name` (upper case, at most 8
// characters compared): its index, or -1.
int treefind(const char *name);
// Last path component of board i, null past the end.
const char *board_lastname(int i);
