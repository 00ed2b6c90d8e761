// Reading messages (READ, NEXT, HEADER) and the frame of the commands that
// change them. Reads list.qvl and the message files of Part "message file";
// writes only line 3 of a message file (the read-by list, same length, line
// end kept) and byte 22 of its list line, in place, under the board's lock.
#include "store/read.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <unistd.h>

#include "base/config.h"
#include "base/crc.h"
#include "base/datetime.h"
#include "base/fileutil.h"
#include "base/fio.h"
#include "base/texts.h"
#include "base/utils.h"
#include "kernel/features.h"
#include "kernel/sema.h"
#include "kernel/session.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "link/termio.h"
#include "store/check.h"
#include "store/listfile.h"
#include "store/msgfile.h"
#include "store/transfer.h"
#include "users/cmd.h"
#include "users/import.h"
#include "users/user.h"

namespace {

// One bit for each upper-case letter: A is bit 0, C gives 1 << 2 = 4, Z is bit 25. A letter
// outside A..Z has no bit of its own, so callers pass upper-case constants.
constexpr uint32_t opt(char letter) { return 1u << (letter - 'A'); }
// Letters HEADER adds to the reader's options.
constexpr uint32_t HEADER_OPTS = opt('A') | opt('B') | opt('D') | opt('E') | opt('F') | opt('I') | opt('L') |
                                 opt('M') | opt('P') | opt('R') | opt('T') | opt('U') | opt('W') | opt('Y') | opt('Z');
constexpr int HEADLINE_MAX = 79;
constexpr int TEXTLINE_MAX = 255;   // characters of a message line examined
constexpr int CTRL_Z = 0x1a;

bool has(uint32_t mask, char letter) { return (mask & opt(letter)) != 0; }

// True when the blank-separated list holds the call as a word of its own.
bool holds_word(const char *list, const char *call)
{
    // An empty call must leave here: strstr finds an empty string everywhere, so a session without
    // a call would count as a reader of the message.
    size_t n = strlen(call);
    if (!n)
        return false;
    // A hit counts only at a word start and with a blank, a dot or the end behind it. DL1AB is
    // thus not found inside DL1ABC. The dot is allowed because the read-by line is filled up with
    // dots.
    for (const char *p = list; (p = strstr(p, call)); p++)
        if ((p == list || p[-1] == ' ') && (p[n] == ' ' || p[n] == 0 || p[n] == '.'))
            return true;
    return false;
}

// One line of a file opened in binary mode, without its CR LF, at most max
// characters (the rest of a longer line is skipped). False at the end.
bool read_line(FILE *f, char *buf, int max)
{
    // buf needs max + 1 bytes. `any` tells an empty line from the end of the file: a lone LF gives
    // an empty buf and true, only EOF at the first character gives false.
    int n = 0, c;
    bool any = false;
    while ((c = fgetc(f)) != EOF) {
        any = true;
        if (c == '\n')
            break;
        // Characters beyond max are still consumed, so the next call starts at the next line and
        // not in the rest of this one.
        if (n < max)
            buf[n++] = (char)c;
    }
    while (n && buf[n - 1] == '\r')
        n--;
    buf[n] = 0;
    return any;
}

// Cuts a head line at its first '.' within max characters, then its trailing blanks.
void cut_dots(char *line, int max)
{
    if ((int)strlen(line) > max)
        line[max] = 0;
    // The head lines are padded with dots, so the first dot ends the part in use; a line of dots
    // alone becomes empty, which the callers take as "nothing to print".
    if (char *d = strchr(line, '.'))
        *d = 0;
    rtrim(line);
}

} // namespace

namespace {
// The message's file name into the session, and its path from the board's
// mask ("<dir>/*.*"), in lower case as the files lie on disk.
void set_mailpath(session_t *s, const char *rec)
{
    // The name takes the first 7 bytes of the list line, blank-padded and without a terminator
    // there, hence the copy with its own zero.
    char name[8];
    memcpy(name, rec, 7);
    name[7] = 0;
    rtrim(name);
    setfield(s->mailfile, name);
    std::string mask = s->dirmask;
    size_t at = mask.find("*.*");
    if (at == std::string::npos) {
        trace(3, 0, "mbread", "mask %s", s->dirmask);
        return;
    }
    mask.replace(at, 3, str_lower(name));
    // A path that does not fit is refused and traced rather than cut, since a cut path would name
    // another file.
    if (mask.size() >= sizeof s->mailpath) {
        trace(3, 0, "mbread", "mask %s", s->dirmask);
        return;
    }
    setfield(s->mailpath, mask.c_str());
}

// The sender of a list line (bytes 8..13, trailing blanks cut).
std::string entry_from(const char *rec)
{
    std::string from(rec + 8, 6);
    while (!from.empty() && from.back() == ' ')
        from.pop_back();
    return from;
}

// The READLOCK that applies to the reader in the board just prepared.
int read_lock(const session_t *s)
{
    int lock = 0;
    // A mailbox is named after its owner's call, so equal names mean the reader is in his own
    // mailbox.
    bool own = !strcmp(s->boardname, s->call);
    if (s->usermail && !own)
        lock = mailbox_readlock(s->boardname);
    // In his own mailbox the user's own lock applies only while he has not given the password and
    // the configuration asks for one. mbread reads the result: 0 hides nothing, 2 hides all
    // messages but those the reader sent, another value hides only the ones not yet marked R.
    if (cfg.userpw >= 2 && s->usermail && own && !s->pwok && !s->sysop)
        lock = s->user.readlock;
    return lock;
}

// Reopens a list and sets it at the record after `pos`; -1 when it cannot.
int reopen_list(const char *listpath, off_t pos, const char *mode)
{
    int fd = s_open(listpath, mode);
    // The descriptor is closed when the seek fails, so a caller that gets -1 has nothing to close.
    if (fd >= 0 && lseek(fd, pos, SEEK_SET) < 0) {
        s_close(fd);
        return -1;
    }
    return fd;
}

// The read acknowledgement: a personal message to the reader, not yet read by
// him, whose text ends with a line "/ack", gets one notice back to its sender.
void read_ack(FILE *f)
{
    session_t *s = cursession;
    if (has(s->optset, 'G') || s->type != 'P' || s->readmark || strcmp(s->to, s->call))
        return;
    char tail[80];
    if (fseek(f, 0, SEEK_END) != 0)
        return;
    long size = ftell(f);
    // Only the last 79 bytes are examined: a file of 500 bytes is read from 421, a file of 60
    // bytes from 0.
    long from = size > (long)sizeof tail - 1 ? size - (long)sizeof tail + 1 : 0;
    fseek(f, from, SEEK_SET);
    size_t n = fread(tail, 1, (size_t)(size - from), f);
    tail[n] = 0;
    // Line ends and blanks behind the last line are cut first, otherwise strrchr would find the LF
    // that ends "/ack" instead of the one before it.
    while (n && (tail[n - 1] == '\n' || tail[n - 1] == '\r' || tail[n - 1] == ' '))
        tail[--n] = 0;
    char *lf = strrchr(tail, '\n');
    // The LF before the word is required, so "/ack" counts only at the start of the last line. The
    // comparison ignores case and looks at four characters.
    if (!lf || strncasecmp(lf + 1, "/ack", 4) || !route_known())
        return;
    char line[120], text[160];
    snprintf(line, sizeof line, "SA %s < %s ACK:%.30s", s->from, cfg.boxcall, s->subject);
    snprintf(text, sizeof text, "Your mail to %s @ %s was read on %s", s->to, s->at, datestr(now_utc(), 10));
    genmail(line, text);
}

// Header lines of a message text that reading shows, after the R: lines.
bool shown_header(const char *line, bool &from_done, bool &to_done)
{
    // Only the first "from" line is taken as a header; a second one returns false and so ends the
    // header part in put_headerlines.
    if (!strncasecmp(line, "from", 4)) {
        if (from_done)
            return false;
        from_done = true;
        return true;
    }
    // "to" and "de" share one flag: after either of them, a further line starting with one of the
    // two belongs to the text.
    if (!strncasecmp(line, "to", 2) || !strncasecmp(line, "de", 2)) {
        if (to_done)
            return false;
        to_done = true;
        return true;
    }
    if (!strncasecmp(line, "reply-to", 8) || !strncasecmp(line, "transfer", 8))
        return true;
    // These names are compared with their case, unlike the ones above.
    for (const char *h : {"Date:", "BID:", "X-Transfer", "X-Received", "X-Info:", "X-Flags:", "X-BID:", "X-Old-MID:",
                          "X-Originally:", "X-Original-Date:"})
        if (!strncmp(line, h, strlen(h)))
            return true;
    return false;
}

// Prints the kept header lines; the position where the body starts.
long put_headerlines(FILE *f, long start)
{
    char line[TEXTLINE_MAX + 1];
    bool from_done = false, to_done = false;
    // `body` moves only behind a line that was printed. Blank lines that follow the last header,
    // and the first line that is no header, are read here but lie behind `body`, so read_file
    // prints them with the text.
    long body = start;
    fseek(f, start, SEEK_SET);
    while (read_line(f, line, TEXTLINE_MAX)) {
        if (!line[0])
            continue;
        if (!shown_header(line, from_done, to_done))
            break;
        putf("%s\n", shown_text(line).c_str());
        body = ftell(f);
    }
    return body;
}

// Prints the read-by list in pieces of at most 73 characters.
void put_readby(const char *list)
{
    std::string rest = shown_text(list);
    while (!rest.empty()) {
        size_t cut = rest.size();
        // A blank is looked for at positions 66 to 72 so that a call is not torn apart. With a
        // blank at 70 the piece has 70 characters and the blank is dropped below; without one the
        // cut is made hard at 73.
        if (cut > 73) {
            size_t blank = rest.find(' ', 66);
            cut = blank != std::string::npos && blank < 73 ? blank : 73;
        }
        putf("Read: %s\n", rest.substr(0, cut).c_str());
        rest.erase(0, cut);
        while (!rest.empty() && rest[0] == ' ')
            rest.erase(0, 1);
    }
}

// The operation of a change mode of this build.
enum class chop { erase, unerase, forward, transfer, lifetime, reply, comment, extract, unread, hold, none };

// The meaning of modes 7 to 9 shifts with the extract feature. With it they are extract, unread,
// hold; without it 7 is unread, 8 is hold and 9 nothing. chmode_unread and chmode_hold give
// callers the matching numbers, so the three must be changed together.
chop change_op(int mode)
{
    bool ex = features && features->extract;
    switch (mode) {
    case CM_ERASE: return chop::erase;
    case CM_UNERASE: return chop::unerase;
    case CM_FORWARD: return chop::forward;
    case CM_TRANSFER: return chop::transfer;
    case CM_LIFETIME: return chop::lifetime;
    case CM_REPLY: return chop::reply;
    case CM_COMMENT: return chop::comment;
    case 7: return ex ? chop::extract : chop::unread;
    case 8: return ex ? chop::unread : chop::hold;
    case 9: return ex ? chop::hold : chop::none;
    }
    return chop::none;
}

// The board fields a board lookup overwrites: kept across a TRANSFER's test
// of its target, so the walk goes on in its own board.
struct boardfields {
    // save_board and restore_board copy as many bytes as these arrays have, so the sizes must stay
    // equal to those of the session's fields. A field added here has to be added to both
    // functions.
    char board[30], dirmask[51], listpath[51], boarddir[51], boardname[10], boardpath[51];
    int16_t boardidx, efflt, minlt;
    uint8_t usermail;
};

// The fields are copied as raw bytes, terminators and whatever follows them included, so
// restore_board brings back the exact former state.
boardfields save_board(const session_t *s)
{
    boardfields b;
    memcpy(b.board, s->board, sizeof b.board);
    memcpy(b.dirmask, s->dirmask, sizeof b.dirmask);
    memcpy(b.listpath, s->listpath, sizeof b.listpath);
    memcpy(b.boarddir, s->boarddir, sizeof b.boarddir);
    memcpy(b.boardname, s->boardname, sizeof b.boardname);
    memcpy(b.boardpath, s->boardpath, sizeof b.boardpath);
    b.boardidx = s->boardidx;
    b.efflt = s->efflt;
    b.minlt = s->minlt;
    b.usermail = s->usermail;
    return b;
}

// Counterpart of save_board; it touches only the board fields, so a target parsed into s->toboard
// outlives it.
void restore_board(session_t *s, const boardfields &b)
{
    memcpy(s->board, b.board, sizeof b.board);
    memcpy(s->dirmask, b.dirmask, sizeof b.dirmask);
    memcpy(s->listpath, b.listpath, sizeof b.listpath);
    memcpy(s->boarddir, b.boarddir, sizeof b.boarddir);
    memcpy(s->boardname, b.boardname, sizeof b.boardname);
    memcpy(s->boardpath, b.boardpath, sizeof b.boardpath);
    s->boardidx = b.boardidx;
    s->efflt = b.efflt;
    s->minlt = b.minlt;
    s->usermail = b.usermail;
}

// Result of one change: counted, passed over, or the end of the command.
enum class chres { done, passed, stop };

// TRANSFER of the current message to the target.
chres change_transfer(const char *target, int talk, int &action)
{
    session_t *s = cursession;
    char copy[61], to[9];
    setfield(copy, target);
    // The addressee is saved now because the parse and mbtransfer work on the same session, and
    // the failure text below must name the message's own one.
    setfield(to, s->to);
    boardfields kept = save_board(s);
    mbsend_parse(copy, 2);
    // The order matters: the lookup runs only after the directory test, and s->boardname in the
    // last condition is the name the lookup has just set. A target with a one-character board name
    // is open to sysops only.
    bool ok = testmaildirectory() && lookupboard(s->toboard, s->sysop) &&
              (strlen(s->boardname) > 1 || s->sysop);
    char board[sizeof s->toboard];
    setfield(board, s->toboard);
    // The own board is put back before either way out, so mbchange never goes on with the target's
    // fields.
    restore_board(s, kept);
    if (!ok) {
        if (talk)
            put_ms<1>(board);
        return chres::stop;
    }
    // The target is copied afresh, so mbtransfer does not depend on what the parse left in the
    // first copy.
    setfield(copy, target);
    int r = mbtransfer(copy);
    restore_board(s, kept);
    // A result of 0 ends the whole command; 1 counts the message, other values pass over it and
    // let the walk go on.
    if (r == 0) {
        if (talk)
            put_ms<161>(to);
        return chres::stop;
    }
    action = 26;
    return r == 1 ? chres::done : chres::passed;
}

// FORWARD of the current message to a new @ address.
chres change_forward(const char *address)
{
    session_t *s = cursession;
    if (s->erasemark)
        return chres::passed;
    char to[sizeof s->to];
    setfield(to, s->to);
    // A new address applies to bulletins; other messages take it only when the address is of kind
    // 1 or the message is addressed to SYSOP.
    bool applies = s->type == 'B' || addr_kind(address) == 1 || !strcmp(to, "SYSOP");
    bool hold_opt = has(s->optset, 'H');
    // Without option H only a message already held with '!' is changed. With H the hold is set
    // first, below, and written before the address changes.
    if (!applies || (s->hold != '!' && !hold_opt))
        return chres::passed;
    setfield(s->at, address);
    if (hold_opt) {
        s->hold = '!';
        writemailflags();
    }
    change_address(address);
    return chres::done;
}

// One change on the current message.
chres change_one(chop op, const char *arg, int talk, int &action, uint32_t number)
{
    session_t *s = cursession;
    switch (op) {
    case chop::erase:
        // Erased messages are passed over, not counted, so the closing text gives the number of
        // messages this command changed.
        if (s->erasemark)
            return chres::passed;
        // Option F marks with K instead of E.
        return markerased(has(s->optset, 'F') ? 'K' : 'E', 0, 0) ? chres::done : chres::passed;
    case chop::unerase:
        if (!s->erasemark)
            return chres::passed;
        return markerased(' ', 1, 0) ? chres::done : chres::passed;
    case chop::forward: return change_forward(arg);
    case chop::transfer: return change_transfer(arg, talk, action);
    case chop::lifetime: {
        if (s->erasemark)
            return chres::passed;
        // Large values are limited to 999, so 1500 becomes 999. Negative ones do not get here,
        // change_arg_ok has refused them.
        long days = strtol(arg, nullptr, 10);
        marklifetime(days > 999 ? 999 : (int)days);
        return chres::done;
    }
    case chop::reply:
    case chop::comment: return mbreply(op == chop::comment) ? chres::done : chres::passed;
    case chop::extract: extract_msg(number); return chres::done;
    case chop::unread: return markread(1) ? chres::done : chres::passed;
    case chop::hold: return hold() ? chres::done : chres::passed;
    case chop::none: break;
    }
    return chres::stop;
}

// The argument of a change that needs one, checked before anything is done:
// false (after the text) when it is missing or out of range.
bool change_arg_ok(chop op, const char *arg, int talk)
{
    // Each case sets the text for a missing argument and leaves the test for it to the common end;
    // operations without an argument return true at once.
    const char *empty_text = nullptr;
    switch (op) {
    case chop::forward: empty_text = ms_text<23>(); break;
    case chop::transfer: empty_text = ms_text<27>(); break;
    case chop::lifetime:
        if (arg[0] && strtol(arg, nullptr, 10) < 0) {
            if (talk)
                putf("Lifetime must be 0...999, not %s\n", arg);
            return false;
        }
        empty_text = ms_text<25>();
        break;
    default: return true;
    }
    if (arg[0])
        return true;
    if (talk)
        putf("%s", empty_text);
    return false;
}

} // namespace

// Must agree with change_op, which maps 8 to unread when the build has extract and 7 when it has
// not.
int chmode_unread() { return features && features->extract ? 8 : 7; }
// Must agree with change_op in the same way: hold is 9 with extract and 8 without.
int chmode_hold() { return features && features->extract ? 9 : 8; }

// Judges by the to and from fields in the session, so the message's list line or file must have
// been parsed before. An empty call is excluded, as it would equal an empty field and give a
// session without a call access.
int mailaccess()
{
    session_t *s = cursession;
    if (!s)
        return 0;
    return s->sysop || s->fwdmode == 1 || (s->call[0] && (!strcmp(s->call, s->to) || !strcmp(s->call, s->from)));
}

// Builds the line in h piece by piece, in the fixed order of the tests below whatever order the
// options were typed in, and prints it in one go so that it can be cut to the line width.
void putreadheader(uint32_t msgtime)
{
    session_t *s = cursession;
    uint32_t o = s->options;
    std::string h;
    char buf[80];
    // Each piece is formatted in buf and so limited to 79 characters before it is added.
    auto part = [&](const char *fmt, auto... a) {
        snprintf(buf, sizeof buf, fmt, a...);
        h += buf;
    };
    if (has(o, 'A'))
        part("%s ", s->from);
    if (has(o, 'E'))
        part("> %-8s ", s->to);
    // The date format is the user's dirformat times 8, plus 1 with option Y: dirformat 2 with Y
    // asks for format 17.
    if (has(o, 'D'))
        part("%s ", datestr(msgtime, 8 * s->user.dirformat + (has(o, 'Y') ? 1 : 0)));
    if (has(o, 'J'))
        part("%s ", s->mailfile);
    if (has(o, 'T'))
        part("%s ", datestr(msgtime, 3));
    if (has(o, 'Z'))
        part("%u Lines ", (unsigned)s->lines);
    if (has(o, 'B')) {
        // Above 999999 bytes the size is shown in units of 1024: 2048000 bytes appear as 2000
        // kBytes.
        if (s->bytes > 999999)
            part("%lu kBytes ", (unsigned long)(s->bytes >> 10));
        else
            part("%lu Bytes ", (unsigned long)s->bytes);
    }
    if (has(o, 'L')) {
        // From 999 on the lifetime is shown as it is, with no days taken off. Below that the days
        // left are printed: with efflt 30 and a message 12.5 days old, age is 12 and the line
        // shows #18. The figure turns negative once the lifetime has run out.
        if (s->efflt >= 999) {
            h += "#999 ";
        } else {
            long age = ((long)now_utc() - (long)msgtime) / 86400;
            part("#%ld ", (long)s->efflt - age);
        }
        part("(%d) ", (int)s->lifetime);
    }
    if (has(o, 'F') && s->fwdby[0])
        part("%s ", s->fwdby);
    if (has(o, 'M') && s->at[0])
        part("@ %s", s->at);
    // Option C lifts the limit of 79 characters.
    if (!has(o, 'C') && h.size() > HEADLINE_MAX)
        h.resize(HEADLINE_MAX);
    putf("%s\n", shown_text(h.c_str()).c_str());
    if (has(o, 'I') && s->bid[0])
        putf(s->type == 'B' ? "BID : %s\n" : "MID : %s\n", shown_text(s->bid).c_str());
    if (has(o, 'H')) {
        // The six flags go through shown_text as one string and are picked out by position, so the
        // order here must match the format below, and the result must keep one character for each
        // flag.
        std::string f = shown_text({s->type, s->hold, s->prop, s->rep, s->cont, s->erase});
        putf("X-Flags: Type %c Hold %c Prop %c Rep %c Cont %c Erase %c\n", f[0], f[1], f[2], f[3], f[4], f[5]);
    }
}

// Reads the R: lines from the current position and returns where the first other line starts. buf
// must hold 256 bytes: the line being read uses the first half, a copy of the last R: line the
// second.
long putreadpath(FILE *f, char *buf, int)
{
    session_t *s = cursession;
    uint32_t o = s->options;
    // Option H prints the R: lines in full, so the short path is left out then.
    bool full = has(o, 'H'), path = has(o, 'P') && !full;
    char *last = buf + 128;   // the last R: line, in the second half of the buffer
    last[0] = 0;
    long after = ftell(f);
    int count = 0;
    bool printed = false;
    for (;;) {
        // The position is noted before each line, because the line that ends the loop is no R:
        // line and has to be given back to the reader that follows.
        long at = ftell(f);
        if (!read_line(f, buf, 127) || strncmp(buf, "R:", 2)) {
            fseek(f, at, SEEK_SET);
            break;
        }
        after = ftell(f);
        rtrim(buf);
        memcpy(last, buf, strlen(buf) + 1);   // at most 127 characters
        if (full) {
            putf("%s\n", shown_text(buf).c_str());
            continue;
        }
        if (!path)
            continue;
        char box[40];
        setfield(box, rline_bbs(buf));
        // Only the station name before the first dot goes into the path, not its hierarchical
        // address.
        if (char *d = strchr(box, '.'))
            *d = 0;
        if (!printed) {
            putf("Path: ");
            printed = true;
        } else {
            put_char('<');
            count++;
        }
        // The width is tested before a name is printed, so a name that starts at 63 or less still
        // goes on the same line. The continuation is indented by six blanks, the width of "Path:
        // ".
        if (count > 63) {
            putf("\n      ");
            count = 0;
        }
        putf("%s", shown_text(box).c_str());
        count += (int)strlen(box);
    }
    if (printed) {
        put_char('\n');
        // The last R: line of the block is the one nearest to the origin, as stations put theirs
        // on top. It is kept only in `last`, since buf already holds the line that ended the loop.
        // The +2 skips "R:".
        if (has(o, 'U') && strlen(last) > 2)
            putf("Sent: %.73s\n", shown_text(last + 2).c_str());
    }
    return after;
}

// Hands the text to `out` one character at a time, CR LF reduced to LF, until `out` returns false,
// the text ends or the binary part begins. On MT_BINARY the file stands exactly at binstart, as
// sendbin expects. A binstart of 0 means the message has no binary part.
int message_text(FILE *f, const std::function<bool(int)> &out)
{
    session_t *s = cursession;
    uint32_t bin = s ? s->binstart : 0;
    long pos = ftell(f);
    if (pos < 0)
        return MT_END;
    for (;;) {
        // Tested before each character, so no byte of the binary part reaches `out`. When reading
        // starts behind binstart, the file is set back to it.
        if (bin && pos >= (long)bin) {
            if (pos != (long)bin && fseek(f, (long)bin, SEEK_SET) != 0)
                return MT_END;
            return MT_BINARY;
        }
        int c = getc(f);
        if (c == EOF)
            return MT_END;
        pos++;
        if (c == CTRL_Z) {
            // The end of the text; a binary part behind it still follows.
            if (bin && fseek(f, (long)bin, SEEK_SET) == 0)
                return MT_BINARY;
            return MT_END;
        }
        // The next byte is looked at only while it still belongs to the text: a CR directly before
        // binstart must not swallow an LF that is the first binary byte. A CR without LF behind it
        // is passed on unchanged.
        if (c == '\r' && !(bin && pos >= (long)bin)) {
            int d = getc(f);
            if (d == '\n') {
                c = '\n';
                pos++;
            } else if (d != EOF)
                ungetc(d, f);
        }
        if (!out(c))
            return MT_STOPPED;
    }
}

void sendbin(FILE *f, bool reader)
{
    settaskfn("sendbin");
    session_t *s = cursession;
    char rec[81] = {};
    size_t got = fread(rec, 1, 80, f);
    rec[got] = 0;
    // The marker is checked because raw bytes are about to be sent; if the position is wrong,
    // nothing goes out but the trace.
    if (got < 5 || strncmp(rec, "#BIN#", 5)) {
        trace(3, 0, "sendbin", "not at binstart");
        return;
    }
    rec[strcspn(rec, "\r\n")] = 0;
    bool user = reader;
    bool quiet = user && has(s->options, 'Q');
    // With option X the user gets the header of the binary part as a note and the data is not
    // sent.
    if (user && has(s->options, 'X')) {
        putf("*** %s\n", shown_text(rec).c_str());
        return;
    }
    if (!quiet)
        putf("%s\n", user ? shown_text(rec).c_str() : rec);
    put_flush();
    if (user) {
        // A session without input (a TELL answer) has nobody to answer.
        char line[81];
        // Waits for the answer of the user's program: lines that do not start with '#' are
        // skipped, "#OK#" starts the transfer, another '#' line ends it. When input fails, the
        // line is emptied and so counts as a refusal. A forwarding partner is not asked.
        do {
            if (!curtask || curtask->inkind == IO_NONE || !get_line(line, 80, 1)) {
                line[0] = 0;
                break;
            }
        } while (line[0] != '#');
        if (strncmp(line, "#OK#", 4)) {
            putf("BIN-TX aborted\n");
            return;
        }
    }
    crc16a crc;
    uint32_t start = now_utc(), bytes = 0;
    int c;
    // The bytes go out raw and unconverted, while the checksum runs along for the closing line.
    while ((c = fgetc(f)) != EOF) {
        put_raw(c);
        crc.addbyte((uint8_t)c);
        if (++bytes % 256 == 0)
            fio_progress();
    }
    put_flush();
    // A partner that is no user gets no closing line, as it would follow the binary data in his
    // stream.
    if (!user || quiet)
        return;
    // A transfer within one second gets the line without a rate, which avoids a division by zero.
    // The division comes before the factor 8: 10000 bytes in 30 seconds give 333 * 8 = 2664 bit/s.
    uint32_t secs = now_utc() - start;
    if (secs)
        putf("\nBIN-TX OK %05u / %04Xh, %lu bit/s\n", crc.crc, crc.crc, (unsigned long)bytes / secs * 8);
    else
        putf("\nBIN-TX OK %05u/%04Xh\n", crc.crc, crc.crc);
}

// Takes the four head lines strictly in order, since each read_line moves on by one line: they are
// read even under option Q, and only their printing is skipped. Needs mailfile and mailpath from
// set_mailpath. Returns 0 only when the file cannot be opened, which mbread takes as "not shown".
int read_file(int kind)
{
    settaskfn("read_file");
    session_t *s = cursession;
    uint32_t msgtime = f2time(s->mailfile);
    FILE *f = s_fopen(s->mailpath, "lrb");
    if (!f) {
        put_ms<172>(s->mailpath);
        return 0;
    }
    char line[TEXTLINE_MAX + 1];
    read_line(f, line, TEXTLINE_MAX);
    mbsend_parse(line, 0);
    apply_opts();
    if (!strcmp(s->uplink, "Import"))
        s->options |= opt('X');
    if (kind == RK_HEADER)
        s->options |= HEADER_OPTS;
    uint32_t o = s->options;
    bool quiet = has(o, 'Q');
    if (!quiet)
        putreadheader(msgtime);

    read_line(f, line, TEXTLINE_MAX);   // line 2: the forward partners
    if (kind == RK_HEADER && !quiet) {
        cut_dots(line, 73);
        if (line[0])
            putf("Forw: %s\n", shown_text(line).c_str());
    }
    read_line(f, line, TEXTLINE_MAX);   // line 3: who read it
    cut_dots(line, READLINE_LEN);
    // Has to be found out before the text is printed, as read_ack relies on it at the end of the
    // text.
    s->readmark = holds_word(line, s->call);
    if (has(o, 'R') && line[0] && !quiet)
        put_readby(line);
    read_line(f, line, TEXTLINE_MAX);   // line 4: the subject
    rtrim(line);
    if ((int)strlen(line) > HEADLINE_MAX)
        line[HEADLINE_MAX] = 0;
    // Stored under option Q as well, because read_ack quotes the subject in its notice.
    setfield(s->subject, line);
    if (has(o, 'W') && !quiet)
        putf(cfg.smoothheader ? "%s\n" : "Subj: %s\n", shown_text(s->subject).c_str());

    long body = ftell(f);
    if (!quiet) {
        // putreadpath goes first and returns the end of the R: lines; put_headerlines starts there
        // and returns the start of the text.
        char buf[256];
        body = put_headerlines(f, putreadpath(f, buf, kind));
    }
    bool ended_lf = false;
    // Under option Q the text is run through without output, for HEADER too, so that a binary part
    // behind it is reached and handled.
    if (kind == RK_READ || quiet) {
        fseek(f, body, SEEK_SET);
        // Looks at the first character of the text and puts it back: an empty line is printed
        // between head and text unless the text begins with one itself.
        int c = fgetc(f);
        if (c != EOF)
            ungetc(c, f);
        if (!quiet && c != '\n' && c != '\r')
            put_char('\n');
        // The user's stop is checked only at line ends, so output breaks off after a whole line.
        int end = message_text(f, [&](int ch) {
            if (!quiet)
                put_char(ch);
            ended_lf = ch == '\n';
            return !(ch == '\n' && stopcheck());
        });
        if (end == MT_BINARY)
            sendbin(f, s->fwdmode == 0);
        else
            read_ack(f);
    }
    if (!(quiet && ended_lf))
        put_char('\n');
    if (kind == RK_READ) {
        s->txfiles++;
        // The count goes into a freshly loaded record of the caller, not into s->user, so the save
        // does not write back an older state of the session's copy.
        user_t u;
        char call[sizeof s->call];
        setfield(call, s->call);
        if (call[0] && loaduser(call, &u, 0)) {
            u.readcount++;
            saveuser(&u);
        }
    }
    if (kind == RK_HEADER && !quiet)
        putf("...\n");
    // The file is closed before the task gives up its turn, so no handle stays open while others
    // run.
    s_fclose(f);
    waitevent(EV_TURN);
    return 1;
}

int markread(int clear)
{
    settaskfn("markread");
    session_t *s = cursession;
    // Taking marks back is allowed in one's own mailbox, and to a sysop everywhere.
    if (clear && !s->sysop && strcmp(s->boardname, s->call))
        return 0;
    char lockname[sizeof s->listpath];
    bool locked = board_lock(s->listpath, lockname, sizeof lockname);
    int changed = 0;
    int fd = access(s->mailpath, F_OK) == 0 ? s_open(s->mailpath, "sr+b") : -1;
    if (fd >= 0) {
        // Lines 1 to 3 lie in the first 1024 bytes of a message file.
        char head[1024];
        ssize_t n = pread(fd, head, sizeof head, 0);
        int start = -1, end = -1, lf = 0;
        for (int i = 0; i < n && end < 0; i++)
            if (head[i] == '\n' && ++lf == 2)
                start = i + 1;
            else if (head[i] == '\n' && lf == 3)
                end = i;
        // CRs before the LF are left out of the line, so they survive the rewrite.
        while (end > start && head[end - 1] == '\r')
            end--;
        if (start >= 0 && end > start) {
            std::string line(head + start, (size_t)(end - start));
            bool write = false;
            if (!clear) {
                // Seven dots in a row are asked for, room for a call of six characters and a
                // blank. With "DL1ABC ......." the next mark starts at offset 7. A full line has
                // no such run and stays as it is.
                size_t dots = line.find(".......");
                std::string list = line.substr(0, line.find('.'));
                if (dots != std::string::npos && !holds_word(list.c_str(), s->call)) {
                    std::string mark = std::string(s->call) + " ";
                    line.replace(dots, mark.size(), mark);
                    write = true;
                }
            } else if (s->sysop && line.find_first_not_of('.') != std::string::npos) {
                // Only a sysop clears the line, and for all readers at once, as it is filled with
                // dots at its old length. The owner of a mailbox changes just the list mark below.
                line.assign(line.size(), '.');
                write = true;
            }
            if (write) {
                if (pwrite(fd, line.data(), line.size(), start) != (ssize_t)line.size())
                    trace(2, 0, "markread", "write %s errno=%d", s->mailpath, errno);
                else
                    changed = 1;
            }
        }
        s_close(fd);
    }
    if (!strcmp(s->boardname, s->call)) {
        int lfd = access(s->listpath, F_OK) == 0 ? s_open(s->listpath, "sr+b") : -1;
        if (lfd >= 0) {
            char rec[LISTLEN];
            // The record is looked up by file name, not by number. Byte 22 is changed only from
            // the expected value, so another mark there is kept and a repeated call writes
            // nothing.
            int64_t at = seek_entry(lfd, s->mailfile, rec);
            char from = clear ? 'R' : ' ', to = clear ? ' ' : 'R';
            if (at >= 0 && rec[22] == from) {
                if (pwrite(lfd, &to, 1, at + 22) == 1)
                    changed = 1;
                else
                    trace(2, 0, "markread", "write %s errno=%d", s->listpath, errno);
            }
            s_close(lfd);
        }
    }
    if (locked)
        lock_clr(lockname);
    return changed;
}

// Walks the list record by record and passes each message that is visible to the reader to
// read_file. Returns 1 when something was shown or the quota stopped it at the start, 0 otherwise.
int mbread(char *args, int kind)
{
    settaskfn("mbread");
    session_t *s = cursession;
    if (!s || args[0] == '0')
        return 0;
    parse_range(args);
    if (features && features->fbbcheckmode && s->user.fbbcheckmode && s->rangeset && s->rangefrom > FBBCHECK_BASE) {
        uint32_t n = filesize("check.qvl") / LISTLEN;
        // Numbers above the base count back from the end of the check list: with 500 lines, base +
        // 1 gives 499. The result is read as a new argument by this function itself.
        char again[40];
        setfield(again, checklinetoboard(n + FBBCHECK_BASE - s->rangefrom));
        mbread(again, kind);
        return 0;
    }
    parse_opts(args);
    // The letters typed with the command are kept for the whole walk, as s->options is settled
    // anew for each message in read_file.
    uint32_t given = s->optset;
    bool quiet = has(given, 'Q');
    if (!quiet) {
        put_char('\n');
        newlines();
    }
    char search[31] = "";
    if (quoted_arg(args, search, 30))
        s->rangeset = 1;
    char name[30];
    const char *p = args;
    while (*p == ' ')
        p++;
    setfield(name, p);
    rtrim(name);
    if (!name[0])
        setfield(name, s->board);
    else if (!s->usermail)
        board_complete(name);
    if (!name[0])
        return 0;

    int shown = 0, hidden = 0;
    int fd = preparedir(name, 1);
    if (fd >= 0) {
        // The board read becomes the current one, which later commands without a board name use.
        setfield(s->board, s->boardpath);
        if (!s->usermail && quotacheck()) {
            s_close(fd);
            return 1;
        }
        // A first of 0 means counting from the end: 0 and 5 start five records before it, and last
        // is then lifted so that the loop runs to the end of the list. Without a range it is 0 and
        // 1, the newest message.
        uint32_t first = s->rangeset ? s->rangefrom : 0, last = s->rangeset ? s->rangeto : 1;
        if (first > 0) {
            lseek(fd, (off_t)(first - 1) * LISTLEN, SEEK_SET);
        } else {
            seek_back(fd, (int)(last > 0x7fffffff ? 0x7fffffff : last));
            last = 0xFFFFFFFFu;
        }
        int lock = read_lock(s);
        // The list is closed and reopened around each message, so its path is kept apart from the
        // session's field.
        char listpath[sizeof s->listpath];
        setfield(listpath, s->listpath);
        while (fd >= 0) {
            off_t pos = lseek(fd, 0, SEEK_CUR);
            char rec[LISTLEN + 1];
            if (pos < 0 || read(fd, rec, LISTLEN) != LISTLEN || (uint32_t)(pos / LISTLEN + 1) > last)
                break;
            // Records count from 1: position 256 with 128-byte records is number 3.
            uint32_t number = (uint32_t)(pos / LISTLEN + 1);
            // Ends the text before the last two bytes of the record, so the search cannot run past
            // it.
            rec[126] = 0;
            if (search[0] && !stristr(rec, search))
                continue;
            // Messages the reader sent himself are exempt from the lock. Lock 2 hides the others
            // altogether, lock 1 only those without the R in byte 22.
            if (lock && !s->sysop && entry_from(rec) != s->call && (lock == 2 || rec[22] != 'R'))
                continue;
            if (!s->usermail && quotacheck())
                break;
            if (rec[14] != '>' && !s->sysop) {
                // Counted only to choose the closing text: hidden messages give another answer
                // than an empty result.
                hidden++;
                continue;
            }
            // Closed before the output starts, which may take long, and before markread writes to
            // the same list.
            s_close(fd);
            fd = -1;
            set_mailpath(s, rec);
            // The list's view of the message until its file is read: access is
            // never judged on the fields of a message read before.
            parselistline(rec);
            if (shown && !quiet)
                putf("%s\n", std::string(79, '-').c_str());
            // Number and board of the message last read are what mbchange uses when a change names
            // no number.
            s->nextnum = (int16_t)number;
            int ok;
            // Option S sends the message file as it lies on disk, past read_file; in a mailbox the
            // letter has no such effect.
            if (!s->usermail && has(given, 'S')) {
                fio_autobin whole;
                fio_setname(&whole, s->mailpath);
                fio_send(&whole);
                ok = 1;
            } else
                ok = read_file(kind);
            if (ok) {
                shown++;
                setfield(s->nextboard, s->boardname);
                bool entitled = mailaccess();
                // Option G reads without leaving a mark, but only for those entitled to the
                // message; other readers are entered all the same.
                if (kind == RK_READ && !(entitled && has(given, 'G')))
                    markread(0);
                if (s->userjob == UJ_TELL)
                    break;
                // Option N offers to erase the message just read; the confirmation appears only
                // when the mark could be set.
                if (has(s->options, 'N') && kind == RK_READ && entitled && !quiet) {
                    newlines();
                    if (ask_yn(ms_text<32>()) == 1 && markerased('E', 0, 0))
                        put_ms<33>();
                }
            }
            if (stopcheck())
                break;
            // Goes on behind the record just read. If the list cannot be reopened, the loop ends
            // here and the messages shown still count.
            fd = reopen_list(listpath, pos + LISTLEN, "lrb");
        }
        if (fd >= 0)
            s_close(fd);
    }
    if (shown)
        return 1;
    if (!quiet)
        hidden ? put_ms<34>() : put_ms<31>();
    return 0;
}

// Splits the argument, settles the range, then changes one record after the other through
// change_one. Returns the number of messages changed, or 0 when the command was refused or broken
// off. With talk 0 it prints no texts of its own.
int mbchange(char *args, int mode, int talk)
{
    settaskfn("mbchange");
    session_t *s = cursession;
    chop op = change_op(mode);
    if (!s || op == chop::none)
        return 0;
    // The mode argument is split off first: a lifetime of "-5" is no range.
    char sep = op == chop::forward ? '@' : op == chop::transfer ? '>' : '#';
    char arg[61] = "";
    char *at = args;
    // A separator inside quotes belongs to the search text and does not split: in "a>b" > TEST the
    // second > counts.
    for (bool quoted = false; *at && (quoted || *at != sep); at++)
        quoted ^= *at == '"';
    if (*at) {
        *at = 0;
        char *a = at + 1;
        while (*a == ' ')
            a++;
        // A doubled separator is accepted, so "5 > > TEST" gives TEST like "5 > TEST".
        if (*a == sep)
            a++;
        while (*a == ' ')
            a++;
        setfield(arg, a);
        rtrim(arg);
        strupr_ascii(arg);
    }
    parse_range(args);
    parse_opts(args);
    char search[31] = "";
    if (quoted_arg(args, search, 30))
        s->rangeset = 1;
    strupr_ascii(args);
    char board[30];
    get_word(args, board, 29);
    // Tested before the list is opened, so a bad argument leaves the messages untouched.
    if (!change_arg_ok(op, arg, talk))
        return 0;
    if (op == chop::forward) {
        if (strlen(arg) >= 40)
            arg[38] = 0;
        setfield(s->at, arg);
        // The address is tried once before the walk; without a route the command ends here and no
        // message has been changed.
        if (!weiterleiten(0, board[0] ? board : s->nextboard)) {
            if (talk)
                put_ms<18>(arg);
            return 0;
        }
        // The address is taken back from the session, so the walk uses the form the route check
        // left there.
        setfield(arg, s->at);
        size_t n = strnlen(s->fwdlist, FWDLINE_LEN);
        memset(s->fwdlist + n, '.', FWDLINE_LEN - n);
        s->fwdlist[FWDLINE_LEN] = 0;
    }

    uint32_t first = s->rangefrom, last = s->rangeto;
    if (!s->rangeset) {
        // Without a number the message last read is meant. Naming a board without a number is
        // refused, since the remembered number belongs to the remembered board.
        if (s->nextnum <= 0 || !s->nextboard[0] || board[0]) {
            if (talk)
                put_ms<19>();
            return 0;
        }
        first = last = (uint32_t)s->nextnum;
        setfield(board, s->nextboard);
    }
    if (!board[0])
        setfield(board, s->board);
    int fd = preparedir(board, 0);
    if (fd < 0) {
        if (talk)
            put_ms<31>();
        return 0;
    }
    setfield(s->board, s->boardpath);
    uint32_t n = (uint32_t)(lseek(fd, 0, SEEK_END) / LISTLEN);
    // A first of 0 means the last messages: with 50 records and last 5 the range is 46 to 50, and
    // with last 50 or more it starts at 1. In an empty list it is 1 to 0 and the loop does not
    // run.
    if (first == 0) {
        first = last >= n ? 1 : n - last + 1;
        last = n;
    }
    if (last > n)
        last = n;
    char listpath[sizeof s->listpath];
    setfield(listpath, s->listpath);

    int count = 0, action = 0;
    switch (op) {
    // These numbers select the word for the closing text; operations that leave 0 print a text of
    // their own or none.
    case chop::erase: action = 20; break;
    case chop::unerase: action = 21; break;
    case chop::forward: action = 22; break;
    case chop::transfer: action = 26; break;
    case chop::lifetime: action = 24; break;
    default: break;
    }
    bool stopped = false;
    // The test for i >= 1 also ends the loop if the counter should wrap to 0.
    for (uint32_t i = first; i >= 1 && i <= last && fd >= 0; i++) {
        waitevent(EV_TURN);
        off_t pos = (off_t)(i - 1) * LISTLEN;
        char rec[LISTLEN + 1];
        if (pread(fd, rec, LISTLEN, pos) != LISTLEN)
            break;
        rec[LISTLEN] = 0;
        if (search[0] && !stristr(rec, search))
            continue;
        parselistline(rec);
        // The change opens the list itself, so it must not stay open here; -1 also keeps the code
        // after the loop from closing it twice.
        s_close(fd);
        fd = -1;
        set_mailpath(s, rec);
        // Replying and commenting need no right to the message, the other changes do.
        // parselistline has filled the fields that mailaccess compares.
        if (mailaccess() || op == chop::reply || op == chop::comment) {
            chres r = change_one(op, arg, talk, action, i);
            if (r == chres::stop) {
                stopped = true;
                break;
            }
            // A message without access ends the command with a text as long as nothing was
            // changed. After a first success such messages are passed over silently, so a range
            // may contain mail of others.
            count += r == chres::done;
        } else if (!count) {
            if (talk)
                put_ms<28>();
            return 0;
        }
        waitevent(EV_SWITCH);
        // Position 0 is enough, as the loop reads by absolute position with pread.
        fd = reopen_list(listpath, 0, "srb");
        if (stopcheck())
            break;
    }
    if (fd >= 0)
        s_close(fd);
    // The failing change has given its text already, so no total follows, even when earlier
    // messages were changed.
    if (stopped)
        return 0;
    if (!talk || op == chop::reply || op == chop::comment)
        return count;
    if (op == chop::extract || op == chop::hold) {
        if (count == 1)
            put_ms<162>();
        else
            put_ms<163>(count);
        return count;
    }
    // "unread" is spelled out here because that operation has no number in the range 20 to 26.
    std::string what = op == chop::unread ? "unread" : ms_fmt_of<20, 26>(action);
    if (count == 1)
        put_ms<29>(what);
    else if (count > 1)
        put_ms<30>(count, what);
    else
        put_ms<31>();
    return count;
}
