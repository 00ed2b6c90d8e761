// The FBB forward protocol: the state machine of an exchange, proposals and
// their answers, the plain mail transfer and the link-quality measurement.
#include "forward/fbb.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/config.h"
#include "base/crc.h"
#include "base/datetime.h"
#include "base/texts.h"
#include "base/utils.h"
#include "forward/fwdconfig.h"
#include "forward/fwdsess.h"
#include "forward/routing.h"
#include "forward/wprec.h"
#include "kernel/sema.h"
#include "kernel/session.h"
#include "kernel/task.h"
#include "kernel/taskmem.h"
#include "kernel/trace.h"
#include "link/l2.h"
#include "link/termio.h"
#include "platform/clock.h"
#include "platform/timers.h"
#include "store/bid.h"
#include "store/change.h"
#include "store/msgfile.h"
#include "store/savemail.h"
#include "store/send.h"

namespace {

// The constructor stamps this into the object and the destructor compares it, so an object that
// was overwritten while in use leaves a trace entry.
constexpr const char *SIGNATURE = "FBBFWDQVL";
// fwdmachine keeps a copy of this on its stack and compares it at the end. Its 14 characters and
// the NUL fit the 16-byte frame there.
constexpr const char *MACHINE = "fbb:fwdmachine";

bool agreed(char letter) { return fbb_agreed(letter); }
// Mode 1 decides where mail comes from and how it is settled: here the queues 'u', 'i' and 'm' are
// read and answered entries deleted from them, in other modes the list 'l' is proposed.
bool known_partner() { return cursession->fwdmode == 1; }
// Entries of queue 'm' are whole records with a blank as second character, while the others name a
// mail file. Callers must test this before setfullpath.
bool is_emline(const char *entry) { return entry[0] && entry[1] == ' '; }

// The next word of a line, cut to max characters (the rest of it skipped).
const char *next_word(const char *p, char *out, size_t max)
{
    // Returns the position behind the word, so calls can be chained over a line. At the end of the
    // line the word comes out empty, which is how missing trailing fields are noticed. out needs
    // max + 1 bytes.
    while (*p == ' ')
        p++;
    size_t n = 0;
    while (*p && *p != ' ') {
        if (n < max)
            out[n++] = *p;
        p++;
    }
    out[n] = 0;
    return p;
}

// "BID (to@at < from)" fields of the traces of sent and received mails.
void mailtrace(const char *dir)
{
    session_t *s = cursession;
    char head[9];
    first_part(s->at, head);
    char text[120];
    snprintf(text, sizeof text, "$%s (%s%c%s < %s)", s->bid, s->to, s->at[0] ? '@' : ' ', head, s->from);
    char cmd[140];
    snprintf(cmd, sizeof cmd, "fwd: %s %s", dir, text);
    settaskcmd(cmd);
    trace(0, 0, !strcmp(dir, "tx") ? "fwd-tx" : "fwd-rx", "%s", text);
}

// Fills the header fields from an erase or home-BBS queue line; the rest of
// the record behind its BID word becomes the subject.
void load_emline(const char *entry)
{
    // The parser gets a copy, and the subject is cut from the untouched entry: with "... $123ABC
    // some text" it becomes "some text". The size of 80 is nominal, but it must not be 0, since
    // parse_proposal refuses a proposal without a size.
    session_t *s = cursession;
    char copy[200];
    setfield(copy, entry);
    mbsend_parse(copy, 0);
    s->type = 'B';
    s->bytes = 80;
    const char *dollar = strstr(entry, " $");
    const char *rest = dollar ? strchr(dollar + 1, ' ') : nullptr;
    while (rest && *rest == ' ')
        rest++;
    setfield(s->subject, rest ? rest : "");
    // rx_mails reads a title of at most 79 characters, so the record is cut to that here.
    if (strlen(s->subject) > 79)
        s->subject[79] = 0;
}

// Releases the named locks of the mails of an outgoing batch.
void release_locks(char *entries, int count)
{
    // The entries lie behind one another, each ended by a NUL. setfullpath puts each path into the
    // session's mailpath, so the session's current message is a different one afterwards.
    char *e = entries;
    for (int i = 0; i < count; i++, e += strlen(e) + 1)
        if (!is_emline(e) && setfullpath(e))
            lock_clr(cursession->mailpath);
}

} // namespace

bool fbb_agreed(char letter)
{
    // letter must be a capital: 'A' is bit 0 of the options, 'D' bit 3. Compression needs the
    // local switch as well, so turning fbb_compressed off makes both the commands and the
    // transfers plain, whatever the partner can do.
    if (letter == 'B' && !fbb_compressed)
        return false;
    return (cursession->options >> (letter - 'A')) & 1;
}

fbb::fbb()
{
    memcpy(signature, SIGNATURE, sizeof signature);
}

fbb::~fbb()
{
    if (memcmp(signature, SIGNATURE, sizeof signature))
        trace(3, 0, "fbb", "sig broken");
    delete crcthp;
    delete crcfbb;
}

int fbb::fail(const char *text)
{
    // The 0 is the failure value of the callers, which can thus report and return in one
    // statement. reply_proposal, where 0 is a valid count, puts 'c' behind the call instead.
    fwdputs(text, "");
    return 0;
}

void fbb::addprop(const char *line)
{
    // Sender and receiver both run this over each proposal line, from a total set to 0 at the
    // start of the batch, and compare at the "F>" line. The line comes without its end; the plain
    // sum adds 13 for the carriage return.
    if (agreed('D')) {
        crc16a c;
        c.crc = propcrc;
        for (const char *p = line; *p; p++)
            c.addbyte((uint8_t)*p);
        propcrc = c.crc;
    } else {
        for (const char *p = line; *p; p++)
            sum = (uint8_t)(sum + (uint8_t)*p);
        sum = (uint8_t)(sum + 13);
    }
}

// --- the state machine -------------------------------------------------------------------------

void fbb::fwdmachine(int outgoing)
{
    // States: 0 propose, 1 send the accepted mails, 2 nothing on either side, 3 read the partner's
    // proposals, 4 receive, 5 end, 6 error. A turn runs 0, 1, 3, 4 and back to 0. A batch that was
    // sent is not settled at once: state 3 does it when the partner's next line shows that it went
    // on normally. Both blocks are freed behind the loop, so a new way out must go through state
    // 5.
    settaskfn("fwdmachine");
    char frame[16];
    strcpy(frame, MACHINE);
    session_t *s = cursession;
    fbbwork *work = (fbbwork *)t_malloc(sizeof(fbbwork), "fbbw");
    char *entries = (char *)t_malloc(FBB_ENTRIES, "fbbs");
    // Either allocation can fail alone; the other block is given back and the session ends without
    // an exchange.
    if (!work || !entries) {
        if (work)
            t_free(work);
        if (entries)
            t_free(entries);
        return;
    }
    memset(entries, 0, FBB_ENTRIES);
    char status[FBB_STATUS + 1] = "";
    settaskcmd("fwd: start");
    int state = outgoing ? 0 : 3;
    // active is false once the partner has answered "FF", meaning it has nothing to send. waited
    // is true once a waiting period has passed since the last proposal or "FF". With both sides
    // empty an outgoing session sends "FF", gets "FF", waits in state 2, tries state 0 again and
    // then sends "FQ".
    bool active = true, waited = false;
    int sent = 0;        // proposals of the outgoing batch waiting to be settled
    int proposed = 0;
    while (state != 5) {
        switch (state) {
        case 0:
            s->userjob = 6;
            settaskcmd("fwd: tx proposal");
            // tx_proposal can return 0 although mail is due, for instance when all of it turned
            // out to be held; the turn then passes as if the queue were empty.
            if (chkforward(s->call) && (proposed = tx_proposal(entries, status)) > 0) {
                waited = false;
                state = 1;
            } else if (active) {
                fwdputs("FF", "");
                waited = false;
                state = 3;
            } else
                state = 2;
            break;
        case 1:
            s->userjob = 7;
            settaskcmd("fwd: tx mails");
            if (tx_mails(entries, proposed, status)) {
                sent = proposed;
                state = 3;
            } else {
                // Some mails of the batch may have been sent before the failure, but none is
                // settled: the entries stay queued, and the locks must go so that another session
                // can send them.
                release_locks(entries, proposed);
                state = 6;
            }
            break;
        case 2: {
            s->userjob = 8;
            settaskcmd("fwd: waiting");
            // The first wait with a configured partner looks up to 15 times for new mail and stops
            // early when some is due. Option U leaves this long wait out, and only the short one
            // below remains.
            if (waited || !known_partner())
                wdelay(timer_len(1032));
            else if (!(fpara()->options & fwdopt('U')))
                for (int k = 1; k <= 15; k++) {
                    wdelay(timer_len(17715 + k));
                    if (chkforward(s->call))
                        break;
                }
            // The session ends only when neither side has anything left,
            // whatever other session of the partner runs meanwhile.
            if (waited && !chkforward(s->call)) {
                s->userjob = 11;
                settaskcmd("fwd: finished");
                fwdputs("FQ", "");
                state = 5;
            } else {
                wdelay(timer_len(1032));
                waited = true;
                state = 0;
            }
            break;
        }
        case 3: {
            s->userjob = 9;
            settaskcmd("fwd: rx proposal");
            // The result is a letter ('a' the partner has nothing, 'b' it ends the session, 'c'
            // failure) or the number of proposals accepted. That number may be 0, when all were
            // refused; state 4 then receives nothing and passes the turn on.
            int r = reply_proposal(work);
            if (r == 'a')
                active = false;
            else if (r != 'b' && r != 'c')
                active = true;
            // Any regular line, even "FF" or "FQ", confirms the batch sent before. After 'c' it is
            // unknown what the partner stored, so the entries stay queued. This must run before
            // state 0 fills the entries buffer again.
            if (r != 'c' && sent) {
                erase_forwarded(sent, entries, status);
                sent = 0;
            }
            if (r == 'a')
                state = 0;
            else if (r == 'b') {
                settaskcmd("fwd: rx FQ");
                state = 5;
            } else if (r == 'c')
                state = 6;
            else {
                proposed = r;
                state = 4;
            }
            break;
        }
        case 4:
            s->userjob = 10;
            settaskcmd("fwd: rx mails");
            state = rx_mails(proposed, work) ? 0 : 6;
            break;
        case 6:
            s->userjob = 12;
            settaskcmd("fwd: error");
            // The "*** " at the start matters: reply_proposal on the other side takes such a line
            // as a failure and settles nothing.
            fwdputs("*** FBB forwarding error", "");
            state = 5;
            break;
        }
        waitevent(EV_TURN);
    }
    // A batch sent but never settled stays queued; its locks go with the session.
    if (sent)
        release_locks(entries, sent);
    settaskcmd("fwd: terminating");
    t_free(work);
    t_free(entries);
    put_flush();
    if (strcmp(frame, MACHINE))
        trace(3, 0, "fbb", "signature broken");
    wdelay(timer_len(1000));
}

// --- proposing -----------------------------------------------------------------------------------

int fbb::tx_proposal(char *entries, char *status)
{
    // Selects a batch into entries, drops what cannot be sent, proposes the rest and reads the
    // partner's answer line into status. Returns the number proposed, 0 for none. If no answer
    // comes, status stays empty and tx_mails fails on it.
    settaskfn("tx_proposal");
    session_t *s = cursession;
    char call[8];
    setfield(call, s->call);
    status[0] = 0;
    // On its turn the session proposes whatever is queued, also while a
    // second session of the partner runs: what both propose, the partner
    // takes once (its answer '=' or '-' to the second) and each settles its own.
    if (!chkforward(call))
        return 0;
    propcrc = 0;
    sum = 0;
    int n = 0;
    // A condemned entry is taken out and the selection made again; the rounds
    // are bounded so that an entry that cannot be taken out stops it.
    for (int round = 0; round < 20; round++) {
        memset(entries, 0, FBB_ENTRIES);
        char *p = entries;
        n = 0;
        // getfwdlistentry moves p on, so each queue is appended behind the one before and gets
        // just the room left: after 3 entries from 'u', 'i' may add FBB_BATCH - 3. The records of
        // 'm' need option D.
        if (known_partner()) {
            n += getfwdlistentry(call, 'u', FBB_BATCH, &p);
            if (n < FBB_BATCH && isforwardtime(call, 1))
                n += getfwdlistentry(call, 'i', FBB_BATCH - n, &p);
            if (n < FBB_BATCH && agreed('D') && isforwardtime(call, 2))
                n += getfwdlistentry(call, 'm', FBB_BATCH - n, &p);
        } else
            n = getfwdlistentry(call, 'l', FBB_BATCH, &p);
        if (n > FBB_BATCH) {
            trace(3, 0, "fbb", "sendnum %d", n);
            return 0;
        }
        bool condemned = false;
        char *e = entries;
        for (int i = 0; i < n; i++, e += strlen(e) + 1) {
            if (is_emline(e))
                continue;
            bool bad = false;
            // The checks go from cheap to costly: the length, the path, then the header from the
            // file. Whatever fails is deleted from its queue, as it would otherwise be selected
            // again in each round.
            if (strlen(e) < 9) {
                trace(2, 0, "fbb", "trash: %s", e);
                bad = true;
            } else if (!setfullpath(e)) {
                trace(2, 0, "fbb", "dir %s", e);
                bad = true;
            } else if (FILE *f = s_fopen(s->mailpath, "srb")) {
                bad = !scanheader(f, fpara());
                s_fclose(f);
                if (bad && held_back(s->hold)) {
                    // Held meanwhile: it stays queued, and the selection
                    // made again passes over it.
                    condemned = true;
                    continue;
                }
            } else {
                trace(0, 0, "fbb", "mailfile not existing");
                bad = true;
            }
            if (!bad)
                continue;
            condemned = true;
            if (known_partner()) {
                delfwdlistentry(e);
                trace(0, 0, "fbb", "fwd del: %s", e);
            } else {
                // Outside mode 1 the message itself is marked erased too, provided its path can
                // still be built.
                if (setfullpath(e))
                    markerased('F', 0, 0);
                delfwdlistentry(e);
                trace(0, 0, "fbb", "fwd erased: %s", e);
            }
        }
        if (!condemned)
            break;
        // If the last round still found something to take out, this leaves an empty batch rather
        // than one with bad entries in it.
        n = 0;
    }
    // FD wins over compression: it is used whenever D is agreed, and whether the mails go
    // compressed is decided separately by B.
    const char *cmd = agreed('D') ? "FD" : agreed('B') ? "FA" : "FB";
    char *e = entries;
    int proposals = 0;
    for (int i = 0; i < n; i++, e += strlen(e) + 1) {
        // The session holds one message at a time, and the checks above left the last one in it,
        // so each header is loaded again for its proposal line.
        if (is_emline(e))
            load_emline(e);
        else if (!setfullpath(e) || !parse_headerline()) {
            trace(2, 0, "fbb", "open mailfile error");
            return 0;   // nothing proposed yet: nothing half
        }
        // The fields are told apart by blanks alone. An empty BID would let the size slip into its
        // place, and the receiver would refuse the line.
        if (!s->bid[0]) {
            setfield(s->bid, newbid());
            trace(1, 0, "fbb", "gen newbid $%s %s>%s", s->bid, s->from, s->to);
        }
        // Without D the partner gets no lifetime and a recipient of at most 6 characters.
        if (!agreed('D')) {
            s->lifetime = 0;
            s->to[6] = 0;
        }
        // An empty address would shift the words behind it in the same way, so the partner's own
        // call stands in.
        if (s->fwdmode == 2 || !s->at[0])
            setfield(s->at, s->call);
        char line[160];
        int len = snprintf(line, sizeof line, "%s %c %s %s %s %s %lu", cmd, s->type, s->from, s->at, s->to, s->bid,
                           (unsigned long)s->bytes);
        if (agreed('D') && s->lifetime)
            snprintf(line + len, sizeof line - (size_t)len, " %d", s->lifetime);
        fwdputs(line, "");
        addprop(line);
        proposals++;
    }
    if (!proposals) {
        wdelay(8909);
        return 0;
    }
    char end[16];
    // With D the low byte of the CRC comes first: 0x1234 is sent as "F> 3412". Otherwise the
    // negated sum is sent, so that both add up to 0 in 8 bits: a sum of 0x95 gives "F> 6B", and
    // 0x95 + 0x6B = 0x100.
    if (agreed('D'))
        snprintf(end, sizeof end, "F> %02X%02X", propcrc & 0xff, propcrc >> 8);
    else
        snprintf(end, sizeof end, "F> %02X", (unsigned)(-sum & 0xff));
    fwdputs(end, "");
    if (!fwdgets(status, FBB_STATUS))
        status[0] = 0;
    return proposals;
}

// --- sending the accepted mails --------------------------------------------------------------------

int fbb::tx_mails(char *entries, int count, const char *status)
{
    settaskfn("tx_mails");
    session_t *s = cursession;
    // Walks answers and entries side by side. "FS +-!120=" sends the first mail, skips the second,
    // sends the third with the offset 120 and skips the fourth. Any 0 returned here puts the
    // session into its error state, with the whole batch unsettled.
    if (strncmp(status, "FS ", 3))
        return fail("*** received status prompt invalid");
    const char *a = status + 3;
    char *e = entries;
    for (int i = 0; i < count; i++, e += strlen(e) + 1) {
        char cmd[40];
        snprintf(cmd, sizeof cmd, "fwd: tx mail %d/%d", i + 1, count);
        settaskcmd(cmd);
        s->fbboffset = 0;
        char c = *a;
        if (!c)
            return fail("*** fbbstatus too short");
        a++;
        if (c == '!' || c == 'A') {
            char *after;
            s->fbboffset = (uint32_t)strtoul(a, &after, 10);
            // strtoul also takes blanks and a sign, but a '+' or '-' here is the answer to the
            // next entry. So the number counts only if it starts with a digit; otherwise the
            // offset is 0 and nothing is consumed.
            if (after > a && *a >= '0' && *a <= '9')
                a = after;
            else
                s->fbboffset = 0;
            c = '+';
        }
        // Refused and postponed mails are passed over here; erase_forwarded reads the same status
        // again and treats each answer by its meaning.
        if (strchr("-=ELNR", c))
            continue;
        if (!strchr("+HY", c))
            return fail("*** invalid fbbstatus character");
        bool locked = false;
        if (is_emline(e))
            load_emline(e);
        else {
            FILE *f = setfullpath(e) ? s_fopen(s->mailpath, "srb") : nullptr;
            if (!f) {
                trace(2, 0, "fbb", "open mailfile error");
                return 0;
            }
            char line[300];
            if (fgets(line, sizeof line, f)) {
                line[strcspn(line, "\r\n")] = 0;
                mbsend_parse(line, 0);
            }
            char head[40];
            setfield(head, s->at);
            head[strcspn(head, ".")] = 0;
            // A mail addressed to a call is marked erased once it is delivered, so two sessions
            // must not send it at the same time. The lock is kept beyond this method until
            // erase_forwarded or release_locks clears it.
            if (addr_kind(head) == 1) {
                while (!lock_set(s->mailpath)) {
                    // The file is closed while waiting, since the holder of the lock may change or
                    // remove it. If it cannot be opened afterwards, the batch is given up.
                    s_fclose(f);
                    wdelay(7077);
                    f = s_fopen(s->mailpath, "srb");
                    if (!f) {
                        trace(2, 0, "fbb", "open mailfile error");
                        return 0;
                    }
                }
                locked = true;
                // The header may have changed during the wait, so it is read again under the lock.
                rewind(f);
                if (fgets(line, sizeof line, f)) {
                    line[strcspn(line, "\r\n")] = 0;
                    mbsend_parse(line, 0);
                }
            }
            // The file was left behind its first line. A '*' at the start of the second means that
            // the message was erased since it was proposed.
            bool ok = fgets(line, sizeof line, f) != nullptr;   // forward-partner line
            if (ok && line[0] == '*') {
                s_fclose(f);
                if (locked)
                    lock_clr(s->mailpath);
                return fail("*** msg is erased");
            }
            ok = ok && fgets(line, sizeof line, f) != nullptr;   // read-by line
            ok = ok && fgets(line, sizeof line, f) != nullptr;   // subject
            line[ok ? strcspn(line, "\r\n") : 0] = 0;
            s_fclose(f);
            line[79] = 0;
            setfield(s->subject, line);
            if (s->type != 'B') {
                // The count stops at '~' (126). It is written to the file before the transfer, so
                // an attempt that breaks off later is counted too.
                if (s->prop < '~')
                    s->prop++;
                writemailflags();
            }
        }
        mailtrace("tx");
        if (!tx_onemail()) {
            fwdputs("*** internal error sending mail", "");
            if (locked)
                lock_clr(s->mailpath);
            return 0;
        }
    }
    return 1;
}

int fbb::tx_onemail()
{
    settaskfn("tx_onemail");
    session_t *s = cursession;
    // The compressed transfer replaces everything below. The plain one is the title line, the text
    // and a line with Ctrl-Z, which rx_mails reads in that order.
    if (agreed('B'))
        return tx_compressed();
    fwdtrace_line("---- ", "[mail title]", 'S');
    putf("%s\n", s->subject);
    settimeout(cfg.fwdtimeout);
    if (curtask)
        curtask->lastinput = now_utc();
    fwdtrace_line("---- ", "[text file]", 'S');
    s->txfiles++;
    uint32_t before = s->txbytes;
    uint64_t started = mono_ms();
    // Erase and home-BBS records have no mail file. Their content travels in the title, and the
    // receiver drops this placeholder body.
    if (!strcmp(s->to, "M") || !strcmp(s->to, "E"))
        putf("\n***sysfile\n\n");
    else {
        FILE *f = s_fopen(s->mailpath, "srb");
        if (!f) {
            trace(2, 0, "fbb", "%s", ms_log<172>(s->mailpath).c_str());
            return 0;
        }
        char skipbuf[300];
        // Skips header, partner line, read-by line and subject, as the title has been sent
        // already. Only pieces with a line end count: a partner line longer than the buffer comes
        // in several pieces and is still one line.
        for (int i = 0; i < 4;) {
            if (!fgets(skipbuf, sizeof skipbuf, f))
                break;
            if (strchr(skipbuf, '\n'))
                i++;
        }
        readmail(f, 0);
    }
    putf("\x1a\n");
    linkquality((uint32_t)((mono_ms() - started) / 1000), s->txbytes - before);
    return 1;
}

// --- settling a sent batch -----------------------------------------------------------------------

void fbb::erase_forwarded(int count, char *entries, const char *status)
{
    settaskfn("erase_forwarded");
    session_t *s = cursession;
    // tx_mails has checked the same status, so each entry has its answer here. The digits behind
    // '!' or 'A' must be skipped, or they would be taken as answers to the following entries.
    const char *a = strncmp(status, "FS ", 3) ? "" : status + 3;
    char *e = entries;
    for (int i = 0; i < count; i++, e += strlen(e) + 1) {
        char c = *a ? *a++ : 0;
        if (c == '!' || c == 'A')
            while (*a >= '0' && *a <= '9')
                a++;
        // Such a record leaves the queue whatever the partner answered.
        if (is_emline(e)) {
            delfwdlistentry(e);
            continue;
        }
        // fwdproc_reply works on the session's current message, so path and header must be loaded
        // for each entry first. On failure the remaining entries stay queued.
        if (!setfullpath(e) || !parse_headerline()) {
            trace(2, 0, "fbb:eraseforwarded", "open mailfile error");
            return;
        }
        switch (c) {
        case '-': case 'N':
            if (known_partner())
                delfwdlistentry(e);
            fwdproc_reply('-');
            break;
        case 'E': case 'R':
            if (known_partner())
                delfwdlistentry(e);
            fwdproc_reply('R');
            break;
        // The partner is receiving this mail elsewhere or wants it later: the entry stays and is
        // proposed again. The pause keeps that from happening at once.
        case '=': case 'L':
            wdelay(31341);
            break;
        default:
            if (known_partner())
                delfwdlistentry(e);
            fwdproc_reply('+');
            break;
        }
        // The lock goes after the bookkeeping, so a session waiting for it in tx_mails reads the
        // finished header.
        lock_clr(s->mailpath);
    }
}

// --- receiving -----------------------------------------------------------------------------------

int fbb::parse_proposal(const char *line)
{
    session_t *s = cursession;
    // Line form: "FB P from at to bid size [lifetime]". strchr also finds the NUL that ends its
    // string, hence the separate test of line[1]. Called once to answer the proposal and again in
    // rx_mails, with the stored line, to load the fields for the reception.
    if (line[0] != 'F' || !strchr("ABD", line[1]) || !line[1] || line[2] != ' ')
        return 0;
    char type = line[3];
    if (!type || type == ' ')
        return 0;
    char from[7], at[40], to[9], bid[13], size[11], life[4];
    const char *p = line + 4;
    p = next_word(p, from, 6);
    p = next_word(p, at, 39);
    p = next_word(p, to, 8);
    p = next_word(p, bid, 12);
    p = next_word(p, size, 10);
    next_word(p, life, 3);
    s->type = type;
    setfield(s->from, from);
    setfield(s->at, at);
    setfield(s->to, to);
    setfield(s->toboard, to);
    setfield(s->bid, bid);
    s->bytes = (uint32_t)strtoul(size, nullptr, 10);
    s->lifetime = (int16_t)atoi(life);
    char head[9];
    first_part(s->at, head);
    // Mail to SYSOP without an address, or addressed to this box, becomes personal mail for the
    // configured sysop. This must come before the own address is removed below.
    if (!strcasecmp(s->toboard, "SYSOP") && (!s->at[0] || !strcasecmp(head, cfg.boxcall))) {
        setfield(s->to, cfg.sysopcall);
        setfield(s->toboard, cfg.sysopcall);
        s->type = 'P';
    }
    setfield(s->fwdby, known_partner() ? s->call : "");
    if (s->fwdmode && head[0] && !strcasecmp(head, cfg.boxcall))
        s->at[0] = 0;
    // The lifetime may be missing and is then 0. A size that is no number also reads as 0 and
    // makes the line unusable.
    return s->from[0] && s->to[0] && s->bid[0] && s->bytes;
}

int fbb::reply_proposal(fbbwork *work)
{
    settaskfn("reply_proposal");
    session_t *s = cursession;
    // Clears the offsets and fragment numbers too, so a slot without a stored fragment starts at
    // 0.
    memset(work, 0, sizeof *work);
    char status[FBB_STATUS + 40] = "FS ";
    propcrc = 0;
    sum = 0;
    // lines counts what was read, k what was accepted. Three proposals answered "FS +-+" give k =
    // 2, with the first and third line in slots 0 and 1, the order in which the mails will arrive.
    int lines = 0, k = 0;
    for (;;) {
        char line[101];
        if (!fwdgets(line, 100))
            return 'c';
        lines++;
        // A partner that ends the session may close the link right behind its "FQ".
        if (lines == 1 && !strncmp(line, "FQ", 2))
            return 'b';
        if (input_gone())
            return 'c';
        // The partner failed (it could not store a mail, say) and ends the
        // session: nothing of the batch it was sent is settled.
        if (!strncmp(line, "*** ", 4))
            return 'c';
        if (!strncmp(line, "F>", 2)) {
            if (lines == 1)
                return fail("*** empty proposal"), 'c';
            // An "F>" without a value is accepted unless the options include SID_D1.
            if (line[2] == ' ') {
                unsigned v = (unsigned)strtoul(line + 3, nullptr, 16) & 0xffff;
                if (agreed('D')) {
                    if ((v >> 8) != (propcrc & 0xffu) || (v & 0xff) != (propcrc >> 8u))
                        return fail("*** proposal CRCthp error"), 'c';
                } else if (((sum + v) & 0xff) != 0)
                    return fail("*** proposal checksum error"), 'c';
            } else if (s->options & SID_D1)
                return fail("*** CRC missing"), 'c';
            fwdputs(status, "");
            put_flush();
            return k;
        }
        if (lines == 1 && !strncmp(line, "FF", 2))
            return 'a';
        // Keeps k within the slots of work. The "F>" line was handled above, so a full batch and
        // its end mark still pass.
        if (lines > FBB_BATCH)
            return fail("*** too many lines in proposal"), 'c';
        // Must come before parsing: the partner summed up its unusable lines as well.
        addprop(line);
        size_t at = strlen(status);
        if (!parse_proposal(line)) {
            // Even a line that cannot be read gets its answer letter, as the partner matches
            // answers to proposals by position.
            status[at] = 'E';
            status[at + 1] = 0;
            continue;
        }
        char reason[REASON_LEN + 1] = "";
        char answer = wantmail(reason);
        // Another reception of the same BID is running, perhaps an earlier line of this batch. It
        // may still fail, so the partner is told '=', which keeps the mail queued, and not '-'.
        if (answer == '+' && bidintmp(s->bid))
            answer = '=';
        if (answer != '+') {
            status[at] = answer;
            status[at + 1] = 0;
            continue;
        }
        // Reserves the BID until rx_mails clears slot k; meanwhile other sessions answer '=' for
        // it.
        bidtmpset(s->bid, k);
        setfield(work->line[k], line);
        uint32_t offset = 0;
        uint16_t number = 0;
        // Part of this mail is here from an earlier attempt. "!" with the offset asks the partner
        // to go on from there, and the fragment number is kept for the reception.
        if (fbb_compressed && (s->options & SID_B1) && check_fragment(&offset, &number)) {
            snprintf(status + at, sizeof status - at, "!%lu", (unsigned long)offset);
            work->offset[k] = offset;
            work->fragment[k] = number;
        } else {
            status[at] = '+';
            status[at + 1] = 0;
        }
        k++;
    }
}

int fbb::skip_to_end()
{
    // The text ends at the binary part, the mail only with the Ctrl-Z behind
    // it: that line must not become the next mail's title or a proposal.
    char line[FBB_STATUS + 1];
    for (;;) {
        if (!get_line(line, FBB_STATUS, 1) || input_gone())
            return 0;
        if (char *z = strchr(line, 0x1a)) {
            // What follows the Ctrl-Z in the same line belongs to the next mail or proposal and
            // goes back to the input.
            unget_line(z + 1);
            return 1;
        }
        trace(1, 0, "fbb", "after binary part: %s", line);
    }
}

int fbb::take_mail(int k)
{
    session_t *s = cursession;
    // Message entry refuses a BID held in any reception slot, this
    // session's own included: the slot is given up for the question and
    // taken again, without a task switch, to store.
    bidtmpclear(k);
    char reason[REASON_LEN + 1] = "";
    // Asked a second time because things may have changed since the proposal, for instance by
    // another session storing the same BID. On 0 the caller must still read the text off the link.
    char answer = wantmail(reason);
    if (answer == '+' && bidintmp(s->bid)) {
        answer = '=';
        setfield(reason, "already receiving BID");
    }
    if (answer != '+') {
        // The partner was told '+' and counts the mail as delivered.
        trace(1, 0, "fbb", "dropped $%s %s>%s: %c %s", s->bid, s->from, s->to, answer, reason);
        return 0;
    }
    bidtmpset(s->bid, k);
    return 1;
}

int fbb::rx_mails(int count, fbbwork *work)
{
    settaskfn("rx_mails");
    session_t *s = cursession;
    for (int k = 0; k < count; k++) {
        // Restores the session fields, which after reply_proposal hold the last proposal of the
        // batch.
        parse_proposal(work->line[k]);
        mailtrace("rx");
        fpara()->mailrx++;
        bool ok;
        if (agreed('B'))
            ok = rx_compressed(k, work);
        else {
            fwdtrace_line("---- ", "[mail title]", 'R');
            char subject[81];
            ok = get_line(subject, 79, 1) && !input_gone();
            setfield(s->subject, subject);
            if (ok && is_emrecord()) {
                // An erase or home-BBS record: its body is no message.
                fwdtrace_line("---- ", "[text file]", 'R');
                writetext(nullptr);
                // Its BID is known once handled: the reception slot would
                // make it look busy to the remote erase.
                bidtmpclear(k);
                save_em();
            } else if (ok) {
                fwdtrace_line("---- ", "[text file]", 'R');
                update_mail();
                // A mail the disk did not keep ends the session: the partner,
                // told '+', keeps it queued, since its batch is never settled.
                if (take_mail(k))
                    ok = savemail() >= 0;
                else
                    writetext(nullptr);   // read and dropped
                if (ok && s->binend)
                    ok = skip_to_end();
            }
        }
        bidtmpclear(k);
        if (!ok) {
            // The slots of the mails that will not come any more must be freed too, or their BIDs
            // would look busy and be answered '=' when proposed again.
            for (int j = k + 1; j < count; j++)
                bidtmpclear(j);
            return 0;
        }
        waitevent(EV_TURN);
    }
    return 1;
}

// --- link quality ----------------------------------------------------------------------------------

void linkquality(uint32_t seconds, uint32_t bytes)
{
    session_t *s = cursession;
    fwdpara *p = fpara();
    uint32_t now = now_utc();
    char call[8];
    setfield(call, p->call);
    char line[200];
    p->mailtx++;
    // 32767 stands for no usable value. With count and times at 0 the next measurement counts
    // alone, and the report below falls due at once.
    if (p->quality == 32767) {
        p->qcount = 0;
        p->qtime = 0;
        p->rtime = 0;
    }
    uint32_t age = now - p->qtime;
    // Short transfers say little about the link: up to 512 bytes count only if the last
    // measurement is more than an hour old. The test for 0 also guards the division.
    if (bytes > 0 && (bytes > 512 || age > 3600)) {
        p->qcount++;
        // Seconds per 100000 bytes, so smaller is better: 60 s for 30000 bytes give 200. The
        // product is formed in 64 bits, and 0 is raised to 1.
        uint32_t q = (uint32_t)((uint64_t)seconds * 100000u / bytes);
        p->qlast = q ? q : 1;
        snprintf(line, sizeof line, "M %-6.6s %-6.6s %s (%ld) 10 1   %-5ld (%ldm/%-5ldg)\n", p->call, s->call,
                 datestr(now, 12), (long)now, (long)p->qlast, (long)p->qcount, (long)p->quality);
        wlog(line, call);
        int64_t quality = p->quality;
        if (age <= 86400)
            for (uint32_t i = 1; i <= 11; i++)
                if (i * 3600 < age && age < (i + 1) * 3600) {
                    int64_t old = quality;
                    quality += (int64_t)i * quality / 5;
                    if (quality == old)
                        quality += i;
                }
        if (age > 86400)
            quality = 32767;
        if (age > 259200)
            quality = 0;
        snprintf(line, sizeof line, "A %-6.6s %-6.6s %s (%ld/%ld) (%-5ldg) %ldb\n", p->call, s->call,
                 datestr(p->qtime, 12), (long)p->qtime, (long)age, (long)quality, (long)bytes);
        wlog(line, call);
        // Running average with the new value as one of qcount: an old 300, qcount 4 and a new 200
        // give (300 * 3 + 200) / 4 = 275. The result is kept between 1 and the 32-bit limit.
        quality = (quality * (int64_t)(p->qcount - 1) + p->qlast) / p->qcount;
        if (quality < 1)
            quality = 1;
        if (quality > INT32_MAX)
            quality = INT32_MAX;
        p->quality = (int32_t)quality;
        p->qtime = now;
        snprintf(line, sizeof line, "N %-6.6s %-6.6s %s (%ld) 10 1   %-5ld\n", p->call, s->call, datestr(now, 12),
                 (long)now, (long)p->quality);
        wlog(line, call);
    }
    // A quality record goes out when more than 18000 s (5 hours) have passed since the measurement
    // reported last. Without memory rtime stays as it is, so the next transfer tries again.
    if (now - p->rtime > 18000) {
        wprec *w = (wprec *)t_malloc(sizeof(wprec), "wps");
        if (!w)
            return;
        memset(w, 0, sizeof *w);
        setfield(w->home, p->call);
        w->version = 10;
        w->time = p->qtime;
        w->hops = 1;
        w->quality = p->quality;
        p->rtime = p->qtime;
        wlog("C ", call);
        add_wpr(w);
        // The reported average now weighs as one measurement, so the next one counts for half.
        p->qcount = 1;
        t_free(w);
    }
}
