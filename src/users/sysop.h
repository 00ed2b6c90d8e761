// The sysop's own command table: configuration assignments, files, the board
// tree, tasks and windows, user records and passwords, maintenance jobs,
// digests and forward files. The user command interpreter offers it every
// first word that is no user command while the session has sysop rights.
//
// Files: userpw.qvl (PWGEN writes it, SETPW reads it: 81 lines of 20 letters
// and digits), beacon.qvl (BEACON's destinations), cfgflex.qvl (CFGFLEX),
// <name>.imp (IMPORT), and the logs that SLR, CLOG and TGREP show.
#pragma once
#include "kernel/features.h"

// 1 when the line was a sysop command (also a syntax or error answer), 0 when
// its first word is no row and the line is no configuration assignment.
int mbsysop(char *line);

// The sysop row of the first word at *cursor (its word), *cursor then behind
// the word and its blanks; null when the word is no row of this program.
const char *sysop_row(const char **cursor);

// The IMPORT command: the session reads its next commands from <name>.imp.
void sysimport(char *name);

// The rows of the sysop table of a program with the feature set f, in lookup
// order, null-terminated (words: SYSOP_ROWS_MAX + 1 entries); the row count.
constexpr int SYSOP_ROWS_MAX = 60;
int sysop_words(const features_t &f, const char **words);

// The lines of a text file: n > 0 the first n, n < 0 the last -n. 0 when the
// file cannot be opened (nothing is printed then).
int show_lines(const char *path, int n);
