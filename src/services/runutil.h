// External utilities: command words that the sysop adds by naming programs in
// runutil.qvl. A first word that is no command of the box may name one; the
// program then runs with the user's arguments as separate words (no shell ever
// reads them), learns who called from rundat.qvl and hands its results back
// through the files rundat.qvl names. RUNUTILS lists the table; the sysop's
// NEW reloads it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// One entry of the table, one line of runutil.qvl.
struct runutil {
    char name[12];          // command word, upper case, without the '*' (max 11)
    char program[19];       // program text: a word, or a quoted text (max 18)
    uint16_t minlen;        // shortest accepted abbreviation
    uint32_t flags;         // bit n: letter 'A' + n (RU_*)
    char descr[66];         // description (max 65)
};

// Flags of an entry (the column "ASFQCIPDT" of the listing, in that order).
constexpr uint32_t RU_A = 1u << 0;    // shell mode 3
constexpr uint32_t RU_S = 1u << 18;   // sysop only
constexpr uint32_t RU_F = 1u << 5;    // only in DudaDado mode; without it only outside
constexpr uint32_t RU_Q = 1u << 16;   // no hand-over file, no results (unless D)
constexpr uint32_t RU_C = 1u << 2;    // the user's arguments are not passed on
constexpr uint32_t RU_I = 1u << 8;    // allowed in a TELL response; shell mode 0 without A
constexpr uint32_t RU_P = 1u << 15;   // needs a login with password or sysop rights
constexpr uint32_t RU_D = 1u << 3;    // with Q: the results still come back
constexpr uint32_t RU_T = 1u << 19;   // a mark that only the listing shows

// The table (task memory tagged "*run", kept across task ends) and its entries; 0: no utilities.
extern runutil *runtab;
extern int runutil_count;

// (Re)loads runutil.qvl: at start-up and by the sysop's NEW.
void runutil_init();
// The RUNUTILS command: options L (program and flags), S (sysop utilities
// too), I (only those allowed in a TELL response).
void runutil_list(char *arg);
// 1 when a utility took the command line (also when it was refused with a
// text), 0 when the first word names no utility for this session.
int runutil_exec(char *line);

// One line of runutil.qvl (without its line end) as an entry.
void runutil_parse(const char *line, runutil &entry);
// The first entry that the command word (upper case) names, or null.
const runutil *runutil_find(const char *command);
// The argument vector of a run: the program text split at blanks (a first
// word without '/' taken from the home directory when it is there, else from
// PATH), then, unless C, the arguments up to their first '|', '>' or '<',
// one word per argument. Empty when the entry names no program.
std::vector<std::string> runutil_argv(const runutil &u, const char *args);
