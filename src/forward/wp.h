// White-pages records: one parsed record of a box's or a user's data, as the
// forward protocols and the white-pages mails carry them.
#pragma once
#include <cstdint>

// One record in memory (not a file format).
struct wprec {
    char call[7];
    char bid[13];
    char home[40];        // home BBS of an M record, box of an R record
    char spare[7];        // always "?"
    char source[7];
    char name[15];
    char zip[9];
    char qth[31];
    char boxaddr[40];     // box of a B record
    char software[21];
    char sysop[7];
    char protocol[11];
    char hwaddr[50];
    uint32_t time;
    int16_t hops;
    int32_t quality;
    uint32_t version;
};

// Queues a routing (R) record for the partners (stand-in until white pages
// are built).
void add_wpr(wprec *record);
