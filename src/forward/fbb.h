// The FBB forward protocol: the session object that runs one FBB exchange on
// the current link, made by the forward session once both identifiers
// offered F. Both sides take turns: the one whose turn it is proposes up to
// five mails, the other answers with one status line and receives the
// accepted ones; then the roles change, until both have nothing left.
//
// Lines on the link:
//   "FB|FA|FD <type> <from> <@> <to> <bid> <size>[ <lifetime>]"  a proposal
//   "F> XX" (8-bit checksum) or "F> LLHH" (CRC, with D)        end of proposals
//   "FS " and one answer per proposal (+ - = and the rest)      the status line
//   "FF" nothing to send, "FQ" end of the session, "*** ..." failure
#pragma once
#include "forward/ascii.h"   // chkforward, fwdproc_reply
#include <cstdint>

struct crc16a;
struct crc16x;

// The incoming batch: the accepted proposal lines with their resume offsets.
struct fbbwork {
    char line[5][100];
    uint16_t fragment[5];
    uint32_t offset[5];
};

constexpr int FBB_BATCH = 5;        // proposals in one batch at most
constexpr int FBB_STATUS = 53;      // longest status line read
constexpr int FBB_ENTRIES = 400;    // room for the entries of an outgoing batch

// Whether the compressed transfer is built (B in the identifiers).
extern const bool fbb_compressed;
// Whether both sides' identifiers hold the letter (B only when compression is built).
bool fbb_agreed(char letter);

class fbb {
public:
    fbb();
    ~fbb();
    // Runs the whole exchange (1 this box called, 0 the partner called);
    // returns when it is over.
    void fwdmachine(int outgoing);

    // The steps of the exchange (results as the machine needs them).
    int tx_proposal(char *entries, char *status);
    int tx_mails(char *entries, int count, const char *status);
    void erase_forwarded(int count, char *entries, const char *status);
    // Accepted proposals, or 'a' ("FF"), 'b' ("FQ"), 'c' (failure).
    int reply_proposal(fbbwork *work);
    int parse_proposal(const char *line);
    int rx_mails(int count, fbbwork *work);
    // Asks message entry again for the received mail of slot k: 1 store it
    // (the slot is taken again), 0 drop it (traced with its BID and reason).
    int take_mail(int k);
    // Reads up to the Ctrl-Z that ends a mail after its binary part; 0 when
    // the link ended first.
    int skip_to_end();
    int tx_onemail();

    // Compressed transfer of one mail: header block, data blocks, end block.
    int tx_compressed();
    int rx_compressed(int k, fbbwork *work);
    // The resume offset of a kept fragment of the proposal's BID (0 none).
    uint32_t check_fragment(uint32_t *offset, uint16_t *number);
    void tx_header();
    void tx_yapp_block(const uint8_t *data, int n);
    void tx_eot();
    int rx_header();
    // 1 data block, 2 end block, 0 failure; its first `skip` bytes (those
    // of the stream's head still to come) stay out of the stream CRC.
    int rx_block(uint8_t *buffer, int *length, int skip);
    int rx_checksum();

    char signature[10];
    crc16a *crcthp = nullptr;
    crc16x *crcfbb = nullptr;
    uint8_t sum = 0;

private:
    uint16_t propcrc = 0;      // CRC of the proposal lines of the current batch
    void addprop(const char *line);
    int fail(const char *text);
};

// Deletes the scratch texts (.fbb, .lha) that tasks ended by a crash or a
// kill left in fwd/fbb; the fragments (.lhb) stay for resuming. At start,
// before any forward session.
void fbb_clear_scratch();

// The link-quality measurement after a mail was sent to the session's
// partner: seconds spent sending, bytes of its text.
void linkquality(uint32_t seconds, uint32_t bytes);
