// The configuration values of init.qvl (one program-wide block).
#pragma once
#include <cstdint>

struct config_t {
    int16_t tracelevel;
    int16_t watchdog;         // 1 printer pulse, 2 software watchdog, 4 "#W" lines
    int16_t usvsense;
    int16_t timeoutwarning;
    int16_t crtsave;
    int16_t scrolldelay;
    int16_t pcisutc;          // the PC clock runs on UTC
    int16_t stimeoffset;      // hours local standard time is ahead of UTC
    int16_t summertime;       // 1: European summer time applies
    int16_t callformat;       // 0 classic calls, 1 extended patterns, 2 either
    int16_t paclen;           // global packet length: 0 none, else 40..255
    char boxaddress[40];
    char boxheader[61];       // at most 44 characters are read from the init file
    char boxcall[7];
    char infopath[29];
};

extern config_t cfg;

void cfg_clear();        // all values zero (start of the scheduler)
void init_defaults();    // defaults, the init file, the own calls
