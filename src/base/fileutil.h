// File routines and command options shared by all subsystems.
#pragma once
#include <cstdint>

// Deletes a file; 0 or the failure value.
int filedel(const char *path);
// Takes the option words ("-ab- -c+") out of a command argument: sets
// session_t.optset and session_t.optkeep, returns the complemented clear mask.
uint32_t parse_opts(char *arg);
