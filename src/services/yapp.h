// YAPP, the packet-radio binary file transfer (programs with `yapp`): a file
// moves in short control packets and data blocks of up to 256 bytes, with the
// checksum and resume extensions. `fio_yapp` is a file-transfer object like
// text and AutoBIN (base/fio.h): name the file with fio_setname, then one
// fio_receive or fio_send. The sysop's WYAPP and RYAPP, the file server's
// YPUT and YGET and a utility's yappoutput use it.
//
// Packets on the link (len is one byte):
//   SI 05 01            send init            RR 06 01  receive ready
//   RF 06 02            ready for the file   RT 06 06  ready, with checksums
//   AF 06 03            end of file acked    AT 06 04  end of transmission acked
//   CA 06 05            cancel acknowledged  EF 03 01  end of file
//   ET 04 01            end of transmission
//   HD 01 len name 00 size 00 [time 00]   the short name, the size in decimal,
//                       the file's DOS date and time as "%08lX"; a header with
//                       the time field asks for checksum mode
//   DT 02 len data [sum]  len bytes (0: 256), in checksum mode followed by the
//                       sum of the data bytes modulo 256
//   NR 15 len text      not ready; the resume form is 'R' 00 size 00, with
//                       'C' 00 behind it in checksum mode
//   CN 18 len text      cancel with a reason
//
// A reception writes into the named file itself: a file that is there
// already is continued (the sender is asked to resume at its size), and a
// reception that breaks off leaves what came, so that the next one resumes.
// One file per reception; the sender's further files are declined.
//
// Bytes go out through put_raw and come in through get_byte, never touched by
// any line-end handling; 0xFF doubling on a telnet link is the driver's. A
// link that went down ends a transfer at once; a silent peer is ended by the
// task's timeout.
#pragma once
#include <cstdint>

#include "base/fio.h"

// Kinds of received packets (`yapp_classify`).
enum : uint16_t {
    YK_OTHER = 0, YK_RR = 1, YK_RF = 2, YK_RT = 3, YK_AF = 4, YK_AT = 5, YK_SI = 6, YK_HD = 7, YK_DT = 8,
    YK_EF = 9, YK_ET = 10, YK_NR = 11, YK_CN = 13, YK_CA = 14
};

// States: receiving R (wait for SI), RH (a header or ET), RD (data); sending
// S (send SI), SH (send the header), data, SE (end of file), end of transmission.
enum : uint16_t { YS_R = 0, YS_RH = 1, YS_RD = 2, YS_S = 3, YS_SH = 4, YS_DATA = 5, YS_SE = 6, YS_ET = 7 };

class fio_yapp : public fio {
public:
    uint8_t csum = 0;       // 1 when checksum mode is on
    uint16_t ystate = 0;    // YS_*
    uint16_t lastpkt = 0;   // kind of the last packet received (YK_*)

    fio_yapp() : fio(0) {}
    int receive() override { return yapp_receive(); }
    int send() override { return yapp_send(); }
    // 1 when the file came whole (or went whole), 0 when the transfer ended
    // otherwise; the peer got a cancel or the user a text saying why.
    int yapp_receive();
    int yapp_send();

private:
    bool yapp_answer(uint8_t p[2]);
};

fio *fio_yapp_ctor(void *place);        // in `place`, or task memory when null
void fio_yapp_dtor(fio *obj, int free);

// The packet writers; each pushes the output, but the data-block head.
void yapp_sendrr();
void yapp_sendrf();
void yapp_sendrt();
void yapp_sendaf();
void yapp_sendat();
void yapp_sendca();
void yapp_sendsi();
void yapp_sendet();
void yapp_sendef();
void yapp_sendhd(const char *name, uint32_t size, uint32_t dostime);
void yapp_sendresume(uint32_t size, int csum);
void yapp_sendnr(const char *text);
void yapp_sendcn(const char *text);
void yapp_dthead(int len);              // 1 to 256

// The kind of a packet by its first two bytes.
uint16_t yapp_classify(int b1, int b2);
// Reads pairs of bytes until CA (06 05) came, also across a pair boundary;
// 0 when the input ended, the link went down or the peer stayed silent for
// 30 s first.
int yapp_waitca();
// Cancels for a packet the state does not expect: CN "Unexpected
// YAPP-sequence ..." naming the bytes and the state, then the peer's CA.
void yapp_unexpected(int b1, int b2, const char *state);
