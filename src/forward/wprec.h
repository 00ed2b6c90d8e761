// One parsed white-pages record (memory only): a user's home BBS (M), a box's
// description (B) or a box's reachability (R). `add_wpm` passes a home-BBS
// change on to the partners as an E/M line and an M record.
#pragma once
#include <cstdint>

struct wprec {
    char call[7];        // user call
    char bid[13];
    char home[40];       // home BBS of an M record, box of an R record
    char spare[7];       // "?"
    char source[7];      // the box the record came from
    char name[15];
    char zip[9];
    char qth[31];
    char boxaddr[40];    // box of a B record
    char software[21];
    char sysop[7];
    char protocol[11];
    char hwaddr[50];
    uint32_t time;
    int16_t hops;
    int32_t quality;
    uint32_t version;
};

void add_wpm(wprec *rec);
// Queues a routing (R) record for the partners.
void add_wpr(wprec *rec);
