// The log book: one line per ended session in the day's file, and LOG, which
// lists those lines over a period or sums them up per call.
#pragma once

void logbuch();
void putlogauszug(char *arg);
