// White pages and erase records: what the box tells its partners besides the
// mail itself, and what it learns from theirs.
//
// Two queues per partner (fwd/, partner call lower case, text lines, a line
// whose first character is a blank is deleted):
//   fwd/m_<call>.qvl  E/M lines, for partners with the destination "$EM":
//       "M @ THEBOX < <user> $<bid> <home bbs> <time>"   a user's new home BBS
//       "E @ <box> < <sender> $<erase bid> <erased bid>"  a bulletin erased by its author
//     The forward protocols send each line as a message.
//   fwd/w_<call>.qvl  record lines, for partners with the destination "$WP".
//     Before a forward session they become one personal mail to the partner:
//     "WP Update" (one FBB white-pages line per M record) or, when the partner
//     agreed to the letter W, "WPROT Update" (the record lines as they are,
//     after a V record and the box's own B record).
//
// A record line is "<cs> <letter> <fields>": cs is the 8-bit sum of the
// characters from the letter to the end of the last field (the line end not
// included), two upper-case hexadecimal digits. Times are the clock time less
// 18000 s; hops are written one higher than the holder's own value.
//   V 10                                                    record version
//   B <box address> <version> <software> <sysop> <protocol> <hw address> <time> <hops>
//   M <call> <home bbs> <bid> <time> <source> <hops> "<name>" <zip> "<qth>"
//   E <box> <sender> <erase bid> <erased bid> <eraser> <hops> "<reason>"
//   R <box address> <version> <time> <hops> <quality>
// An FBB white-pages line (the form of a "WP Update" mail):
//   On <yymmdd> <call>/U @ <home bbs> zip <zip> <name> <qth>
// with '-' for the blanks of name and QTH and "?" for what is not known.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

#include "forward/wprec.h"

// One parsed E record (memory only).
struct wperase {
    char box[40];
    char sender[7];
    char erasebid[13];
    char bid[13];        // the erased bulletin
    char eraser[7];
    int16_t hops;
    char reason[100];
};

// The record line of a record text ("R ZZ0XFA 10 1699982000 1 100" gives
// "E4 R ZZ0XFA 10 1699982000 1 100").
std::string wp_recordline(const std::string &record);

// Parsers of the text behind a record letter (the whole line for the FBB
// form): 1 valid, 0 refused. Times read are the clock time (18000 added back).
int wpparse_v(const char *text, wprec *rec);
int wpparse_b(const char *text, wprec *rec);
int wpparse_m(const char *text, wprec *rec);
int wpparse_e(const char *text, wperase *rec);
int wpparse_r(const char *text, wprec *rec);
// The FBB line gets the source "WP", hops 1 and a new own BID.
int wpparse_fbb(const char *text, wprec *rec);

// Appends the line to the queue of the given type ("M" for m_, "W" for w_)
// of every partner that the routing decision names for `to` @ `at`, except
// the call `except` and the partners the line names already.
void add_emfile(const char *line, const char *except, const char *type, const char *to, const char *at);
// The records for the partners' white-pages queues, except the session partner.
void add_wpb(wprec *rec);
void add_wpe(const char *box, const char *sender, const char *erasebid, const char *bid, const char *eraser, int hops,
             const char *reason);
// The box's own routing record, at most once in 18000 s.
void add_ownwpr();
// The head of a WPROT mail: the V record and the own B record.
void wp_head(FILE *file);
// Turns the partner's white-pages queue into a mail to it (an import).
void gen_wpmail(const char *call);
// Reads the white-pages mail just stored (the session's current message).
void scan_wp();
// Carries out the erasure of a bulletin that its author erased elsewhere and
// passes it on (once per erase BID), except to the call `except`.
void remerase(const char *box, const char *erasebid, const char *sender, const char *bid, const char *except,
              const char *eraser, int hops, const char *reason);

// The time the own routing record was last made (tests set it back to 0).
extern uint32_t ownwpr_time;
