// Storing an accepted message (see savemail.h for the files and the commit
// point). `savemail` drives one store: work file, text, counts, filter,
// commit, list line with check list and BID, queue, notices. `writetext` reads
// the text piece by piece (a line, or 300 characters of a longer one) and
// decides the end mark, the content kind, the routing block of mail from
// partners and the header check; `writebin` takes AutoBIN binary parts.
#include "store/savemail.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <sys/stat.h>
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
#include "kernel/shell.h"
#include "kernel/task.h"
#include "kernel/tasklist.h"
#include "kernel/trace.h"
#include "link/termio.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "store/bid.h"
#include "store/listfile.h"
#include "store/msgfile.h"
#include "store/reject.h"
#include "store/send.h"
#include "store/transfer.h"
#include "store/tree.h"
#include "users/import.h"

int m_filter_limit = 60;
void (*savemail_crash_hook)() = nullptr;

namespace {
constexpr int PIECE = 300;
const char *const NOTEFILE = "savemail.qvl";
const char *const WORKEXT = ".sv";
constexpr char CTRL_Z = 0x1a, CTRL_X = 0x18;

// --- the note of stores in progress -------------------------------------------------
// One line per store, 75 bytes: "S FFFFFFF BBBBBBBBBBBB PPP…P\r\n" with the
// state S ('U' before the commit point, 'C' after it, ' ' done), the file name
// (7), the BID (12) and the board path (50), blank-padded. A transfer's line
// has the state 'U' while its copy is written, then (copy complete) the form
// "T NNNNNNN OOOOOOO t DDD…D SSS…S\r\n": the copy's name (7), the source's
// name (7), the source's Type, the destination's board path (22) and the
// source's (30). A line is
// written and synced in one step without a wait, so no other task comes
// between.
constexpr int NOTELEN = 75;

void note_sync_write(int fd, const char *rec, int len, off_t at)
{
    if (!pf_writeat(fd, rec, (size_t)len, (uint64_t)at) || fsync(fd) != 0)
        trace(2, 0, "savemail", "note write errno=%d", errno);
}

// Records a store before its work file exists: the slot number, -1 on failure.
int note_begin(const session_t *s)
{
    char rec[NOTELEN + 1];
    snprintf(rec, sizeof rec, "U %-7.7s %-12.12s %-50.50s\r\n", s->mailfile, s->bid, s->boardpath);
    int fd = pf_open(NOTEFILE, PF_RDWRCREATE);
    if (fd < 0) {
        trace(2, 0, "savemail", "note open errno=%d", errno);
        return -1;
    }
    off_t size = lseek(fd, 0, SEEK_END);
    int slot = (int)(size / NOTELEN);
    for (int i = 0; i < size / NOTELEN; i++) {
        char c;
        if (pf_readat(fd, &c, 1, (uint64_t)i * NOTELEN) && c == ' ') {
            slot = i;
            break;
        }
    }
    note_sync_write(fd, rec, NOTELEN, (off_t)slot * NOTELEN);
    pf_close(fd);
    return slot;
}

// Sets the state of a slot; once every slot is done the note is emptied. It
// is kept as an empty file: deleting and making it anew for every message
// costs the filesystem an inode each time.
void note_state(int slot, char state)
{
    if (slot < 0)
        return;
    int fd = pf_open(NOTEFILE, PF_RDWR);
    if (fd < 0)
        return;
    note_sync_write(fd, &state, 1, (off_t)slot * NOTELEN);
    bool busy = false;
    off_t size = lseek(fd, 0, SEEK_END);
    for (int i = 0; !busy && i < size / NOTELEN; i++) {
        char c = ' ';
        busy = pf_readat(fd, &c, 1, (uint64_t)i * NOTELEN) && c != ' ';
    }
    if (!busy && ftruncate(fd, 0) != 0)
        trace(2, 0, "savemail", "note truncate errno=%d", errno);
    pf_close(fd);
}

// Gives a slot's store its new file name (the old one was taken meanwhile).
void note_rename(int slot, const char *name)
{
    if (slot < 0)
        return;
    char field[8];
    snprintf(field, sizeof field, "%-7.7s", name);
    int fd = pf_open(NOTEFILE, PF_RDWR);
    if (fd < 0)
        return;
    note_sync_write(fd, field, 7, (off_t)slot * NOTELEN + 2);
    pf_close(fd);
}

// --- delete on death: the work file of each task's store in progress ---------------------
struct pending_t {
    std::string work;   // empty: none
    int slot = -1;
};
pending_t pending[MAXTASKS];

void pending_death(void *arg)
{
    pending_t *p = (pending_t *)arg;
    if (!p->work.empty()) {
        pf_remove(p->work.c_str());
        note_state(p->slot, ' ');
    }
    *p = pending_t{};
}

pending_t *pending_set(const std::string &work, int slot)
{
    if (!curtask || curtid < 0 || curtid >= MAXTASKS)
        return nullptr;
    pending_t *p = &pending[curtid];
    bool registered = false;
    for (int i = 0; i < curtask->atkillcnt; i++)
        registered |= curtask->atkill[i] == pending_death && curtask->atkillarg[i] == p;
    if (!registered)
        atkill2(pending_death, p);
    p->work = work;
    p->slot = slot;
    return p;
}

void pending_clear(pending_t *p)
{
    if (p)
        *p = pending_t{};
}

// Per task: a write of the store in progress failed (a full disk), so the
// message is not stored although it was taken whole.
bool write_failed[MAXTASKS];

void set_write_failed(bool failed)
{
    if (curtid >= 0 && curtid < MAXTASKS)
        write_failed[curtid] = failed;
}

bool store_write_failed() { return curtid >= 0 && curtid < MAXTASKS && write_failed[curtid]; }

} // namespace

// --- the note for the other writers of new message files (transfers) ---------------------
int savenote_begin() { return cursession ? note_begin(cursession) : -1; }

void savenote_pending(const char *path, int slot) { pending_set(path, slot); }

void savenote_transfer(int slot, const char *newname, const char *oldname, char type, const char *destpath,
                       const char *srcpath)
{
    if (curtid >= 0 && curtid < MAXTASKS)
        pending_clear(&pending[curtid]);
    if (slot < 0)
        return;
    char rec[NOTELEN + 1];
    snprintf(rec, sizeof rec, "T %-7.7s %-7.7s %c %-22.22s %-30.30s\r\n", newname, oldname, type > ' ' ? type : '?',
             destpath, srcpath);
    int fd = pf_open(NOTEFILE, PF_RDWR);
    if (fd < 0) {
        trace(2, 0, "savemail", "note open errno=%d", errno);
        return;
    }
    note_sync_write(fd, rec, NOTELEN, (off_t)slot * NOTELEN);
    pf_close(fd);
}

void savenote_done(int slot)
{
    if (curtid >= 0 && curtid < MAXTASKS)
        pending_clear(&pending[curtid]);
    note_state(slot, ' ');
}

namespace {
// --- small helpers ---------------------------------------------------------------------------
bool file_exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

bool same_file(const std::string &a, const std::string &b)
{
    struct stat sa, sb;
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool is_bulletin(const session_t *s) { return s->type == 'B'; }

int timeout_minutes(const session_t *s) { return s->fwdmode ? cfg.fwdtimeout : cfg.usrtimeout; }

bool starts_nocase(const char *text, const char *word) { return !strncasecmp(text, word, strlen(word)); }

// A line that is exactly the word, apart from its line end.
bool line_is(const char *piece, const char *word, bool nocase)
{
    size_t n = strlen(word);
    if ((nocase ? strncasecmp(piece, word, n) : strncmp(piece, word, n)) != 0)
        return false;
    const char *rest = piece + n;
    return !*rest || !strcmp(rest, "\n");
}

// The first part of an address (up to '.'), upper case.
std::string addr_head(const char *addr, size_t max)
{
    std::string a = addr ? addr : "";
    a = a.substr(0, a.find('.'));
    if (a.size() > max)
        a.resize(max);
    return str_upper(a);
}

// --- the session input, piece by piece ----------------------------------------------------
// Reads one piece: a line with its LF, or up to 300 characters of a longer one.
// A CR ends the piece and becomes LF (a CR LF is one line end). False when the
// input has ended. Input from a file keeps its empty lines.
struct reader {
    std::string rest;   // bytes read past a CR, for the next piece
    bool lost = false;  // the input ended because the link went down

    bool next(char *buf)
    {
        task_t *t = curtask;
        session_t *s = cursession;
        std::string piece;
        if (!rest.empty()) {
            piece.swap(rest);
        } else if (t && t->inkind == IO_FILE) {
            if (!s || !s->infile || !fgets(buf, PIECE + 1, s->infile)) {
                if (s) {
                    if (s->infile)
                        s_fclose(s->infile);
                    s->infile = nullptr;
                    t->inkind = s->savedin;
                }
                return false;
            }
            piece = buf;
        } else {
            // A link that went down brings no end mark, only empty lines.
            if (input_gone()) {
                lost = true;
                return false;
            }
            if (!get_line(buf, PIECE, 0))
                return false;
            piece = buf;
            if (piece.size() < PIECE - 1 && (piece.empty() || piece.back() != '\n'))
                piece += '\n';
        }
        size_t cr = piece.find('\r');
        if (cr != std::string::npos) {
            size_t after = cr + 1;
            if (after < piece.size() && piece[after] == '\n')
                after++;
            rest = piece.substr(after);
            piece.resize(cr);
            piece += '\n';
        }
        memcpy(buf, piece.data(), piece.size());
        buf[piece.size()] = 0;
        return true;
    }
};

// The kinds of session the end marks and the other rules tell apart. A copy
// of the mailing-list server reads a file that holds exactly its text (the
// list display and a mail already stored): only the end of that file ends
// it, so no line of a user's text or of the display can cut the copy short
// or abandon it.
enum textkind { TK_USER, TK_IMPORT, TK_PARTNER, TK_FILEIMPORT, TK_LISTCOPY };

textkind kind_of(const session_t *s)
{
    if (s->fwdmode == 3)
        return TK_FILEIMPORT;
    if (s->fwdmode)
        return TK_PARTNER;
    if (!strcmp(s->uplink, "Mailsv"))
        return TK_LISTCOPY;
    return strcmp(s->uplink, "Import") ? TK_USER : TK_IMPORT;
}

// Position of the end mark in the piece, -1 none.
int endmark_at(const char *piece, bool linestart, textkind kind)
{
    if (const char *z = strchr(piece, CTRL_Z))
        return (int)(z - piece);
    switch (kind) {
    case TK_USER: {
        if (linestart && line_is(piece, "/ex", true))
            return 0;
        size_t len = strlen(piece);
        size_t end = len && piece[len - 1] == '\n' ? len - 1 : len;
        if (end < len || len < PIECE) {   // "directly before the line end"
            if (end >= 4 && (!strncmp(piece + end - 4, "nnnn", 4) || !strncmp(piece + end - 4, "NNNN", 4)))
                return (int)end - 4;
            if (end >= 6 && !strncasecmp(piece + end - 6, "***end", 6))
                return (int)end - 6;
        }
        return -1;
    }
    case TK_IMPORT:
        return linestart && line_is(piece, "nnnn", false) ? 0 : -1;
    case TK_FILEIMPORT:
        return features && features->filefwd && linestart && line_is(piece, "/EX", false) ? 0 : -1;
    case TK_PARTNER:
    case TK_LISTCOPY:
        break;
    }
    return -1;
}

bool aborted(const char *piece, bool linestart)
{
    return strchr(piece, CTRL_X) || (linestart && line_is(piece, "/ab", true));
}

// --- content kinds ---------------------------------------------------------------------------
struct contstate {
    bool in7 = false, broken7 = false, info = false, text = false;
};

void content_kind(session_t *s, contstate &c, const char *piece)
{
    if (c.in7) {
        if (!strncmp(piece, " stop_7+. ", 10)) {
            c.in7 = false;
            if (!c.broken7)
                s->cont = '7';
        } else if (strlen(piece) > 1 && check7plus(piece) == 0)
            c.broken7 = true;
        return;
    }
    if (!strncmp(piece, " go_7+. ", 8) && strlen(piece) == 70) {
        c.in7 = true;
        return;
    }
    if (s->cont != '!')
        return;
    if (!strncmp(piece, " go_info. ", 10))
        c.info = true;
    else if (c.info && !strncmp(piece, " stop_info.", 11))
        s->cont = '8';
    else if (!strncmp(piece, " go_text. ", 10))
        c.text = true;
    else if (c.text && !strncmp(piece, " stop_text.", 11))
        s->cont = '9';
    else if (!c.info && !c.text && !strncmp(piece, "<HTML>", 6))
        s->cont = 'H';
}

// --- swap log -------------------------------------------------------------------------------
void swaplog(session_t *s, const char *what, const char *word)
{
    char line[200];
    snprintf(line, sizeof line, "%-6s>%-8s@%.22s~%-6s $%-12s %s%s", s->from, s->to, s->at, s->fwdby, s->bid, what,
             word);
    tracefile("swap.qvl", line);
    if (is_bulletin(s))
        s->efflt = cfg.defswaplf;
}

// A word of at most max characters after blanks, cut at any of stops.
std::string word_at(const char *p, size_t max, const char *stops)
{
    while (*p == ' ')
        p++;
    std::string w;
    while (*p && !strchr(stops, *p) && *p != '\n' && w.size() < max)
        w += *p++;
    return w;
}

// The header check of the first line after the routing block. When the line
// has no "to: ", it is written and counted here and the next piece, read into
// the same buffer, is checked as the "to:" line. False when the input ended.
bool header_check(session_t *s, char *piece, FILE *file, reader &in)
{
    // The sender's name in brackets.
    const char *open = strchr(piece, '(');
    if (open && strchr(open, ')') && stristr(piece, s->from)) {
        std::string name;
        for (const char *p = open + 1; *p && name.size() < 14 && ((unsigned char)*p > '@' || *p == ' ' || *p == '-');
             p++)
            name += *p;
        if (name.size() > 1)
            user_setname(s->from, name.c_str());
    }
    if (!is_bulletin(s))
        return true;
    const char *blank = strchr(piece, ' ');
    std::string fromword = blank ? word_at(blank, 6, "@ -") : "";
    if (strcasecmp(fromword.c_str(), s->from))
        swaplog(s, "from: ", fromword.c_str());
    if (!stristr(piece, "to: ")) {
        size_t len = strlen(piece);
        if (file)
            fputs(piece, file);
        s->bytes += (uint32_t)len;
        if (len && piece[len - 1] == '\n')
            s->lines++;
        if (!in.next(piece))
            return false;
    }
    const char *to = stristr(piece, "to: ");
    const char *p = to ? to + 4 : (!strncasecmp(piece, "to ", 3) ? piece + 3 : nullptr);
    if (!p) {
        std::string what = "from: " + fromword + " to: not found";
        swaplog(s, what.c_str(), "");
        return true;
    }
    std::string toword = word_at(p, 8, "@ ");
    bool differ = toword.size() == 6 ? strncasecmp(toword.c_str(), s->to, 6) != 0
                                     : strcasecmp(toword.c_str(), s->to) != 0;
    if (differ)
        swaplog(s, "to: ", toword.c_str());
    if (const char *at = strchr(p, '@')) {
        std::string atword = word_at(at + 1, 8, ". ");
        std::string own = addr_head(s->at, 6);
        if (!atword.empty() && !own.empty() && strcasecmp(atword.c_str(), own.c_str()))
            swaplog(s, "@: ", atword.c_str());
    }
    return true;
}

// --- .attach ---------------------------------------------------------------------------------
// Turns the piece into the binary header of the attached file and switches the
// input to that file; false (piece emptied) when there is nothing to attach.
bool attach(session_t *s, char *piece)
{
    if (char *lf = strchr(piece, '\n'))
        *lf = 0;
    slashes(piece);
    rtrim(piece);
    std::string path = piece + 8;
    while (!path.empty() && path[0] == ' ')
        path.erase(0, 1);
    std::string base = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
    if (base.size() > 80)
        base.resize(80);
    if (curtask->inkind == IO_FILE) {
        s->infile2 = s->infile;
        s->savedin2 = s->savedin;
    }
    piece[0] = 0;
    if (path.empty()) {
        putf("\".attach\" without a filename is not working.\n");
        return false;
    }
    FILE *f = pf_isregular(path.c_str()) ? s_fopen(path.c_str(), "lrb") : nullptr;
    if (!f) {
        put_ms<170>(path.c_str());
        return false;
    }
    crc16a crc;
    uint32_t len = 0;
    for (int c; (c = fgetc(f)) != EOF; len++)
        crc.addbyte((uint8_t)c);
    rewind(f);
    snprintf(piece, PIECE + 1, "#BIN#%05lu#|%05u#$%08lX#%s\n", (unsigned long)len, crc.crc,
             (unsigned long)dos_ftime(filetime(path.c_str())), base.c_str());
    s->infile = f;
    s->savedin = (uint8_t)curtask->inkind;
    curtask->inkind = IO_FILE;
    return true;
}

// --- the routing block of mail from partners ------------------------------------------------------
struct routing {
    bool active = true;
    int count = 0;
    std::string prev;        // the previous R: line
    std::string origin;      // box of the last R: line
    bool loop = false, swapped = false;
};

// An R: line of a known partner's or a file import's mail.
void routing_line(session_t *s, routing &r, const char *piece, const char *box)
{
    r.origin = box;
    if (is_bulletin(s) && addr_head(box, 39) == str_upper(cfg.boxcall) && strlen(piece) > 13 && piece[13] == 'z') {
        trace(0, 0, "writetext", "loop %s>%s@%s $%s", s->from, s->to, s->at, s->bid);
        if (strcmp(s->call, cfg.boxcall))
            r.loop = true;
    }
    if (!r.prev.empty())
        update_hadr(r.prev.c_str(), r.count, 0);
    r.count++;
    r.prev = std::string(piece).substr(0, 127);
    if (!r.swapped) {
        if (const char *b = strstr(piece, "$:")) {
            std::string rbid = word_at(b + 2, 12, " ");
            if (strncasecmp(b + 2, s->bid, strlen(s->bid))) {
                char line[200];
                snprintf(line, sizeof line, "%-6s>%-8s@%.22s~%-6s $%-.12s->%-.12s", s->from, s->to, s->at, s->fwdby,
                         s->bid, rbid.c_str());
                tracefile("swap.qvl", line);
                if (is_bulletin(s))
                    s->efflt = cfg.defswaplf;
                r.swapped = true;
            }
        }
    }
}

// The first piece after the R: lines ends the block.
void routing_end(session_t *s, routing &r)
{
    r.active = false;
    if (!r.prev.empty()) {
        if (const char *lt = strstr(r.prev.c_str(), "LT:"))
            s->lifetime = (int16_t)atoi(lt + 3);
        update_hadr(r.prev.c_str(), r.count, 1);
    }
    s->bytes = 0;
    s->lines = 0;
}

void put_piece(FILE *file, const char *text)
{
    if (file)
        fputs(text, file);
}
} // namespace

// --- writetext ----------------------------------------------------------------------------------
int writetext(FILE *file)
{
    settaskfn("writetext");
    session_t *s = cursession;
    if (!s) {
        if (file)
            s_fclose(file);
        return 0;
    }
    textkind kind = kind_of(s);
    bool user = kind == TK_USER || kind == TK_IMPORT;
    bool forwardish = s->fwdmode == 1 || kind == TK_FILEIMPORT;
    s->cont = '!';
    s->binstart = 0;
    s->binend = 0;
    s->bytes = 0;
    s->lines = 0;
    bool linestart = true, ack = false, markcut = false;
    contstate cs;
    routing r;
    r.active = !user;
    reader in;
    char buf[PIECE * 2 + 2];

    for (;;) {
        waitevent(EV_TURN);
        if (!in.next(buf)) {
            markcut = false;   // the end of the input is a mark at the start of a piece
            break;
        }
        char *piece = buf;
        if (user && aborted(piece, linestart)) {
            s->bytes = 0;
            s->lines = 0;
            if (file)
                s_fclose(file);
            return 0;
        }
        if (linestart) {
            if (file && !is_bulletin(s) && line_is(piece, "/ack", true))
                ack = true;
            content_kind(s, cs, piece);
        }
        int mark = endmark_at(piece, linestart, kind);
        if (mark >= 0) {
            if (piece[mark] == CTRL_Z)
                unget_line(piece + mark + 1);   // the partner's next line may follow it
            piece[mark] = 0;
            if (*piece) {
                put_piece(file, piece);
                s->bytes += (uint32_t)mark;
                markcut = true;
            }
            break;
        }
        bool emptied_attach = false;
        if (linestart && s->sysop && user && !strncmp(piece, ".attach ", 8))
            emptied_attach = !attach(s, piece);
        if (linestart && !strncmp(piece, "#BIN#", 5)) {
            if (fwdbinary(0) && piece[5] >= '0' && piece[5] <= '9') {
                s->binend = 1;
                if (char *lf = strchr(piece, '\n'))
                    *lf = 0;
                if (parse_binheader(piece).length == 0) {
                    // An empty part is no binary part: the text ends here
                    // and is stored as it is, without the header line.
                    writebin(piece, nullptr);
                    markcut = false;
                    break;
                }
                s->bytes = writebin(piece, file);
                file = nullptr;
                if (!s->bytes && s->fwdmode == 1)
                    rejlog("bin crc");
                s->cont = 'B';
                markcut = false;
                break;
            }
            memmove(piece + 1, piece, strlen(piece) + 1);
            piece[0] = ' ';
        }
        if (linestart && !strncasecmp(piece, "//e", 3))
            piece[0] = '\\';
        bool write = true;
        if (r.active && linestart) {
            const char *box = !strncmp(piece, "R:", 2) ? rline_bbs(piece) : nullptr;
            if (s->fwdmode == 2) {
                if (!strncmp(piece, "R:", 2))
                    write = false;
                else
                    r.active = false;
            } else if (forwardish && box) {
                routing_line(s, r, piece, box);
            } else if (forwardish) {
                routing_end(s, r);
                if (starts_nocase(piece, "from: ") || !strncmp(piece, "de: ", 4) || !strncmp(piece, "de ", 3) ||
                    !strncmp(piece, "fm ", 3)) {
                    if (!header_check(s, piece, file, in))
                        break;
                }
            } else
                r.active = false;
        }
        if (write)
            put_piece(file, piece);
        size_t len = strlen(piece);
        if (write)
            s->bytes += (uint32_t)len;
        settimeout(timeout_minutes(s));
        bool ends_line = (len && piece[len - 1] == '\n') || emptied_attach;
        if (ends_line)
            s->lines++;
        linestart = ends_line;
    }
    if (in.lost) {
        // Half a text is no message: nothing is stored, and a partner keeps
        // the mail to offer again.
        trace(0, 0, "writetext", "link lost %s>%s $%s", s->from, s->to, s->bid);
        s->bytes = 0;
        s->lines = 0;
        if (file)
            s_fclose(file);
        return 0;
    }
    if (markcut) {
        put_piece(file, "\n");
        s->lines++;
        s->bytes++;
    }
    if (file) {
        // A text the message file did not take whole (a full disk) is no
        // message: nothing is stored.
        bool whole = fflush(file) == 0 && !ferror(file);
        s_fclose(file);
        if (!whole) {
            trace(2, 0, "writetext", "%s not written errno=%d %s", s->mailpath, errno, strerror(errno));
            set_write_failed(true);
            s->bytes = 0;
            s->lines = 0;
            return 0;
        }
    }
    bool drop = r.loop;
    if (cs.broken7) {
        trace(0, 0, "writetext", "bad7+ %s>%s $%s", s->from, s->to, s->bid);
        s->cont = '6';
        if (user) {
            putf("Sorry, this 7+ file is not correct!\n");
            drop = true;
        } else if (is_bulletin(s) &&
                   (cfg.savebroken == 0 || (cfg.savebroken == 1 && !((s->options >> ('B' - 'A')) & 1)))) {
            rejlog("bad 7+");
            drop = true;
        }
    }
    if (drop) {
        s->bytes = 0;
        s->lines = 0;
    } else if (!r.origin.empty()) {
        std::string box = addr_head(r.origin.c_str(), 39);
        if (addr_kind(box.c_str()) == 1) {
            char bbs[40];
            setfield(bbs, r.origin.c_str());
            user_mybbs(s->from, bbs, 2);
        }
    }
    return ack ? 1 : 0;
}

// --- writebin -----------------------------------------------------------------------------------
namespace {
// A binary part is the last thing of its input file (an import, an attached
// file; not a forward-file import): that file is closed and the input goes
// back to what it was, a file under a file included.
void end_binary_input(session_t *s)
{
    if (curtask && curtask->inkind == IO_FILE && s->fwdmode != 3) {
        if (s->infile)
            s_fclose(s->infile);
        curtask->inkind = s->savedin;
        if (s->savedin == IO_FILE) {
            s->savedin = s->savedin2;
            s->infile = s->infile2;
            s->infile2 = nullptr;
        } else
            s->infile = nullptr;
    }
}
} // namespace

uint32_t writebin(char *header, FILE *file)
{
    settaskfn("writebin");
    session_t *s = cursession;
    if (!s) {
        if (file)
            s_fclose(file);
        return 0;
    }
    // The header as every AutoBIN receiver reads it; a length beyond what a
    // message file can hold takes nothing.
    binheader h = parse_binheader(header);
    uint32_t length = h.length > UINT32_MAX ? 0 : (uint32_t)h.length;
    const char *after = header + 5;
    bool bar = strstr(header, "#|") != nullptr;   // the record keeps the header as it came
    // Without a file the part is read and dropped (a mail that is not
    // stored): the message path may still name the last mail stored.
    bool keep = file != nullptr;
    bool textwhole = true;   // the text before the part is on disk
    if (file) {
        textwhole = fflush(file) == 0 && !ferror(file);
        long pos = ftell(file);
        s->binstart = pos > 0 ? (uint32_t)pos : 0;
        s_fclose(file);
    }
    if (!length) {
        end_binary_input(s);
        return 0;
    }
    bool user = s->fwdmode == 0;
    if (user) {
        putf("#OK#\n");
        put_flush();
    }
    FILE *f = keep && textwhole ? s_fopen(s->mailpath, "lr+b") : nullptr;
    bool whole = !keep || f;
    if (f) {
        s_fsetopt(f, SO_DELDEATH);
        fseek(f, 0, SEEK_END);
        if ((uint32_t)ftell(f) != s->binstart)
            trace(2, 0, "writebin", "wrong filesize");
        static const char zeros[80] = {};
        fwrite(zeros, 1, sizeof zeros, f);
    }
    crc16a crc;
    uint64_t started = mono_ms();
    uint32_t got = 0;
    for (; got < length; got++) {
        int c = get_binbyte();
        if (c < 0)
            break;
        if (f)
            fputc(c, f);
        crc.addbyte((uint8_t)c);
        if ((got & 511) == 511)
            settimeout(timeout_minutes(s));
    }
    char rec[200];
    if (bar)
        snprintf(rec, sizeof rec, "%s\n", header);
    else {
        const char *p = after;
        while (*p >= '0' && *p <= '9')
            p++;
        if (*p == '#')
            snprintf(rec, sizeof rec, "%.*s#|%05u#%s\n", (int)(p - header), header, crc.crc, p + 1);
        else
            snprintf(rec, sizeof rec, "%s#|%05u\n", header, crc.crc);
    }
    char record[80] = {};
    size_t n = strnlen(rec, 79);
    memcpy(record, rec, n);
    if (n == 79)
        record[78] = '\n';
    if (f) {
        whole = fflush(f) == 0 && !ferror(f);
        if (!pf_writeat(fileno(f), record, sizeof record, s->binstart)) {
            trace(2, 0, "writebin", "record write %s", s->mailpath);
            whole = false;
        }
        s_fclose(f);
    }
    uint32_t result = length;
    // A part cut short by the end of the input (a link that went down, a
    // short file) is as broken as one with a wrong CRC, and one the message
    // file did not take whole (a full disk) is none: neither is stored.
    bool cut = got < length;
    if (cut)
        trace(1, 0, "writebin", "part cut at %lu of %lu bytes %s>%s $%s", (unsigned long)got, (unsigned long)length,
              s->from, s->to, s->bid);
    if (!whole) {
        trace(2, 0, "writebin", "%s not written errno=%d %s", s->mailpath, errno, strerror(errno));
        set_write_failed(true);
        result = 0;
    } else if (cut || (h.crc_given && h.crc != crc.crc)) {
        result = 0;
        if (s->fwdmode == 3)
            putf("\nAuto-Bin CRC error. (input file broken ?)\n");
        else if (s->fwdmode && !((s->options >> ('F' - 'A')) & 1))
            putf("|");
        else if (user)
            putf("\nCRC-Error\n");
    } else if (user) {
        uint64_t secs = (mono_ms() - started) / 1000;
        if (secs < 1)
            secs = 1;
        putf("\nBIN-RX OK %05u/%04Xh, %lu bit/s\n", crc.crc, crc.crc, (unsigned long)(length * 8ULL / secs));
    }
    end_binary_input(s);
    return result;
}

// --- notices ------------------------------------------------------------------------------------
void add_unknown()
{
    settaskfn("add_unknown");
    session_t *s = cursession;
    if (!s)
        return;
    if (route_known()) {
        char head[120], text[300];
        snprintf(head, sizeof head, "SP %s < %s UNKNOWN:%.30s", s->from, cfg.boxcall, s->subject);
        head[79] = 0;
        snprintf(text, sizeof text, "Your msg for %s @ %s $%s\ncould not be forwarded at %s.\n", s->to, s->at, s->bid,
                 cfg.boxcall);
        genmail(head, text);
    }
    char line[120];
    snprintf(line, sizeof line, "%6s: %-6s > %-8s @%-10s %.22s", s->call, s->from, s->toboard, s->at, s->subject);
    line[79] = 0;
    tracefile("unknown.qvl", line);
}

void generate_ack(const char *from, const char *to, const char *subject)
{
    settaskfn("generate_ack");
    if (!route_known())
        return;
    char head[120], text[200];
    snprintf(head, sizeof head, "SA %s < %s ACK:%.30s", from, cfg.boxcall, subject);
    snprintf(text, sizeof text, "%s @ %s acknowledged (%s)", to, cfg.boxaddress, datestr(now_utc(), 12));
    genmail(head, text);
}

// --- savemail -----------------------------------------------------------------------------------
namespace {
// Runs the sysop's filter on the complete message: 1 drop, 2 hold, else keep.
int run_filter(session_t *s)
{
    if (!s->bytes || !cfg.m_filter[0] || !strcasecmp(cfg.m_filter, "off"))
        return 0;
    if (!pf_isregular(cfg.m_filter) || access(cfg.m_filter, R_OK) != 0) {
        trace(1, 0, "savemail", "m_filter '%s' not found!", cfg.m_filter);
        return 0;
    }
    char line[120];
    snprintf(line, sizeof line, "%s %s", cfg.m_filter, s->mailpath);
    for (char *p = line; *p; p++)
        *p = *p == '(' || *p == '<' ? '[' : *p == ')' || *p == '>' ? ']' : *p == '&' ? '+' : *p;
    tracefile("m_filter.qvl", line);
    const char *const argv[] = {cfg.m_filter, s->mailpath, nullptr};
    int result = dosshellv_limit(argv, m_filter_limit, s->fwdmode == 0);
    return result == 1 || result == 2 ? result : 0;
}

// Where a message is written: its directory and index.
struct mailplace {
    std::string dir;      // board directory, lower case, no '/' at the end
    const char *listpath;
};

// A name is given once in a home: a name that a work file or an index line
// of the board has is taken too (uniqname_in skips the message files).
bool mailname_taken(const char *name, void *arg)
{
    const mailplace *m = (const mailplace *)arg;
    return file_exists(m->dir + "/" + str_lower(name) + WORKEXT) || index_has(m->listpath, name);
}

// Takes a fresh message name into session_t.mailfile; the final path.
std::string take_mailname(session_t *s, const mailplace &m)
{
    setfield(s->mailfile, free_mailname(m.dir.c_str(), m.listpath));
    return m.dir + "/" + str_lower(s->mailfile);
}
} // namespace

const char *free_mailname(const char *dir, const char *listpath)
{
    const mailplace m{dir, listpath};
    return uniqname_in(dir, "", mailname_taken, (void *)&m);
}

namespace {

// Whether name sorts after the last line of the index at listpath (none: yes).
bool after_last_line(const char *listpath, const char *name)
{
    int fd = pf_open(listpath, PF_READ);
    if (fd < 0)
        return true;
    off_t size = lseek(fd, 0, SEEK_END);
    char last[8] = {};
    bool after = size < LISTLEN || !pf_readat(fd, last, 7, (uint64_t)(size / LISTLEN - 1) * LISTLEN) ||
                 strcasecmp(name, last) > 0;
    pf_close(fd);
    return after;
}

// The text is on disk for good: the work file becomes the message. Saving
// never replaces a file: a name that another file has meanwhile is given up
// for the next one, the work file renamed along.
bool commit(session_t *s, const mailplace &m, std::string &work, std::string &final, pending_t *p, int slot)
{
    int r = 0;
    // A message stored in the board while this text was written has a later
    // name: the name is taken anew, so that the index stays in name order
    // (message numbers in time order).
    bool behind = !after_last_line(m.listpath, s->mailfile);
    while (behind || (r = file_commit_new(work.c_str(), final.c_str())) == 1) {
        if (!behind)
            trace(1, 0, "savemail", "%s exists", final.c_str());
        behind = false;
        std::string next = take_mailname(s, m);
        std::string nextwork = next + WORKEXT;
        if (rename(work.c_str(), nextwork.c_str()) != 0) {
            r = -1;
            break;
        }
        final = next;
        work = nextwork;
        setfield(s->mailpath, work.c_str());
        if (p)
            p->work = work;
        note_rename(slot, s->mailfile);
    }
    if (r != 0) {
        trace(2, 0, "savemail", "commit %s errno=%d", final.c_str(), errno);
        return false;
    }
    setfield(s->mailpath, final.c_str());
    pending_clear(p);
    note_state(slot, 'C');
    return true;
}

void user_result(session_t *s, uint32_t number)
{
    if (s->binstart) {
        if (s->bytes > 999999)
            putf("%ld kBytes, ", (long)(s->bytes >> 10));
        else
            putf("%ld Bytes, ", (long)s->bytes);
    }
    if (strcmp(s->uplink, "SMTP") && strcmp(s->uplink, "NNTP")) {
        put_ms<7>(s->lines, s->boardpath);
        if (s->at[0])
            putf(" @ %s", s->at);
        putf(" (%lu) ", (unsigned long)number);
        put_ms<8>();
    }
}
} // namespace

int savemail()
{
    settaskfn("savemail");
    session_t *s = cursession;
    if (!s)
        return 0;
    set_write_failed(false);
    int route = weiterleiten(1, s->toboard);
    char mask[80];
    dirmask(mask, s->boardpath);
    setfield(s->dirmask, mask);
    std::string path = mask;
    size_t star = path.find("*.*");
    if (star == std::string::npos || star < 1 || path.size() - 3 + 7 + strlen(WORKEXT) >= sizeof s->mailpath) {
        trace(3, 0, "savemail", "mask %s", mask);
        return -1;
    }
    const mailplace place{str_lower(path.substr(0, star - 1)), s->listpath};
    std::string final = take_mailname(s, place);
    std::string work = final + WORKEXT;
    setfield(s->mailpath, work.c_str());
    int slot = note_begin(s);
    pending_t *p = pending_set(work, slot);
    FILE *f = s_fopen(work.c_str(), "lw+t");
    if (!f) {
        int e = errno;
        if (p)
            pending_death(p);
        else
            note_state(slot, ' ');
        trace(3, 0, "savemail", "fopen %s errno=%d %s", work.c_str(), e, strerror(e));
        return -1;
    }
    s_fsetopt(f, SO_DELDEATH);
    writeheader(f, 0);
    waitevent(EV_SWITCH);
    int ack = writetext(f);
    waitevent(EV_SWITCH);
    writelines();
    waitevent(EV_SWITCH);
    int filter = run_filter(s);
    if (filter == 1)
        s->bytes = 0;
    else if (filter == 2) {
        s->hold = 'M';
        add_hold("m_filter", 0);
        writemailflags();   // into line 1 before the commit, so a recovery keeps it
    }
    uint32_t number = 0;
    // A message taken whole that the disk did not keep (its file, its list
    // line or its BID) is not stored: the caller must not answer as if it were.
    bool failed = store_write_failed();
    // From the name's last check to its index line one store of the board at
    // a time: a later name never gets its line first.
    std::string order = std::string("append ") + s->boardname;
    while (s->bytes && !lock_set(order.c_str()))
        wdelay(55);
    if (s->bytes && !commit(s, place, work, final, p, slot))
        failed = true;
    else if (s->bytes) {
        if (s->at[0] && !route)
            add_unknown();
        // The list line is made from the header, whose fields cap the counts:
        // the session keeps the whole counts of the text.
        uint32_t lines = s->lines, bytes = s->bytes;
        number = appenddirlist(1);
        s->lines = lines;
        s->bytes = bytes;
        if (!number)
            failed = true;
        lock_clr(order.c_str());
        if (savemail_crash_hook)
            savemail_crash_hook();
        waitevent(EV_SWITCH);
    }
    lock_clr(order.c_str());
    if (!number) {
        filedel(s->mailpath);
        pending_clear(p);
        note_state(slot, ' ');
        if (s->fwdmode == 0)
            put_ms<10>();
        else {
            // A partner was told '+' and counts the mail as delivered.
            const char *why = failed        ? "not written"
                              : filter == 1 ? "refused by the filter"
                              : s->binend   ? "binary part broken"
                                            : "no text";
            trace(1, 0, "savemail", "dropped $%s %s>%s: %s", s->bid, s->from, s->to, why);
        }
        if (failed)
            trace(2, 0, "savemail", "not stored $%s %s>%s %s", s->bid, s->from, s->to, s->mailpath);
        return failed ? -1 : 0;
    }
    add_fwdfile(s->call, user_fwdwait(s->from), 0);
    writemailflags();
    note_state(slot, ' ');
    if (s->fwdmode == 0)
        user_result(s, number);
    waitevent(EV_SWITCH);
    int n = lookupboard(s->toboard, board_rights());
    if (n > 0 && boardtree)
        boardtree[n - 1].newest = now_utc();
    waitevent(EV_SWITCH);
    char name[sizeof s->boardname];
    setfield(name, s->boardname);
    if (call_ok(name))
        user_incstored(name);
    user_incsent(s->from);
    if (route == 2 && !is_bulletin(s)) {
        char text[40];
        snprintf(text, sizeof text, "%s %lu", s->from, (unsigned long)number);
        mbtalk("\x01", s->toboard, text);
        startuserfwd(s->toboard);
    }
    s->rxfiles++;
    if (route == 2 && ack)
        generate_ack(s->from, s->to, s->subject);
    scan_wp();
    if (features && features->mailserver && !strcasecmp(s->to, cfg.boxcall) && cfg.maillistserv)
        newtask(0x19, 0, mailsv_ex, "MailServ");
    if (route == 2) {
        if (!strcmp(s->to, "T") && cfg.tellmode == 2)
            newtask(0x19, 0, tellresp, "Tellresp");
        if (!strcmp(s->to, "PING"))
            newtask(0x19, 0, pingresp, "Pingresp");
    }
    return 1;
}

// --- recovery at start ----------------------------------------------------------------------------
namespace {
// Index of the record of a file name in a 128-byte record file, scanned from
// its end (appends arrive roughly in time order): 1-based, 0 when missing.
uint32_t record_of(const char *path, const char *fname, listentry *out, const char *board)
{
    int fd = pf_open(path, PF_READ);
    if (fd < 0)
        return 0;
    off_t size = lseek(fd, 0, SEEK_END);
    uint32_t found = 0;
    for (off_t i = size / LISTLEN; i-- > 0 && !found;) {
        listentry e;
        if (pf_readat(fd, &e, sizeof e, (uint64_t)i * LISTLEN) && !strncasecmp(e.file, fname, 7) &&
            (!board || !strncasecmp(e.to, board, strnlen(board, 8)))) {
            found = (uint32_t)i + 1;
            if (out)
                *out = e;
        }
    }
    pf_close(fd);
    return found;
}

void finish_store(session_t *s, const char *fname, const char *bid, const char *boardpath)
{
    if (lookupboard(boardpath, 1) == 0) {
        trace(1, 0, "savemail", "recover %s: board %s gone", fname, boardpath);
        return;
    }
    std::string final = str_lower(std::string(s->boarddir) + "/" + fname);
    std::string work = final + WORKEXT;
    if (file_exists(work) && file_commit_new(work.c_str(), final.c_str()) == 1 && same_file(work, final))
        unlink(work.c_str());   // the end came between the link and the unlink of the commit
    if (!file_exists(final))
        return;
    setfield(s->mailfile, str_upper(fname).c_str());
    setfield(s->mailpath, final.c_str());
    listentry e;
    uint32_t number = record_of(s->listpath, fname, &e, nullptr);
    if (!number) {
        number = appenddirlist(1);
        trace(1, 0, "savemail", "recovered %s/%s (%lu)", boardpath, fname, (unsigned long)number);
    } else {
        if (!s->usermail && !record_of("check.qvl", fname, nullptr, s->boardname))
            add_check(e, number);
        if (bid[0] && !bidseek(bid)) {
            std::string ref = str_upper(std::string(s->boardname) + "/" + fname);
            bidrein(bid, ref.c_str());
        }
    }
    if (number)
        add_fwdfile("", 0, 0);
}
} // namespace

void savemail_recover()
{
    settaskfn("savemail_recover");
    session_t *s = cursession;
    FILE *f = fopen(NOTEFILE, "rb");
    if (!f)
        return;
    std::string note;
    char rec[NOTELEN];
    while (fread(rec, 1, NOTELEN, f) == NOTELEN)
        note.append(rec, NOTELEN);
    fclose(f);
    // Finished stores are no new mail: they are indexed also in a box closed
    // to new mail, whose index appends would otherwise wait for it to open.
    int16_t disable = cfg.disable;
    cfg.disable = 0;
    for (size_t at = 0; at + NOTELEN <= note.size(); at += NOTELEN) {
        std::string r = note.substr(at, NOTELEN);
        char state = r[0];
        std::string fname = r.substr(2, 7), bid = r.substr(10, 12), boardpath = r.substr(23, 50);
        while (!bid.empty() && bid.back() == ' ')
            bid.pop_back();
        while (!boardpath.empty() && boardpath.back() == ' ')
            boardpath.pop_back();
        if (state == 'T') {
            // A transfer whose copy was complete: its steps are finished.
            auto field = [&r](size_t at, size_t n) {
                std::string f = r.substr(at, n);
                while (!f.empty() && f.back() == ' ')
                    f.pop_back();
                return f;
            };
            std::string copy = field(2, 7), source = field(10, 7), dest = field(20, 22), from = field(43, 30);
            if (!s)
                trace(2, 0, "savemail", "recover %s without a session", copy.c_str());
            else if (copy.size() == 7 && source.size() == 7 && !dest.empty() && !from.empty())
                transfer_recover(copy.c_str(), source.c_str(), r[18], dest.c_str(), from.c_str());
            continue;
        }
        if (state == ' ' || fname.find(' ') != std::string::npos || boardpath.empty())
            continue;
        if (!s) {
            trace(2, 0, "savemail", "recover %s without a session", fname.c_str());
            continue;
        }
        if (state == 'C') {
            finish_store(s, fname.c_str(), bid.c_str(), boardpath.c_str());
            continue;
        }
        // Not committed: the message was never there.
        char mask[80];
        dirmask(mask, boardpath.c_str());
        std::string dir = mask;
        size_t star = dir.find("*.*");
        if (star == std::string::npos)
            continue;
        std::string final = str_lower(dir.substr(0, star) + fname);
        filedel((final + WORKEXT).c_str());
        filedel(final.c_str());
        trace(1, 0, "savemail", "dropped unfinished %s", final.c_str());
    }
    cfg.disable = disable;
    pf_remove(NOTEFILE);
}

// --- the monthly information mail --------------------------------------------------------------
namespace {
// Runs a trusted import of "exp -a <file> <command>" and waits until it is done.
void import_listing(const std::string &file, const char *command)
{
    std::string imp = str_lower(std::string("temp/") + workname_in("temp", ".imp") + ".imp");
    FILE *f = s_fopen(imp.c_str(), "swt");
    if (!f) {
        trace(2, 0, "sysinfomail", "can't open %s", imp.c_str());
        return;
    }
    fprintf(f, "exp -a %s %s\n", file.c_str(), command);
    s_fclose(f);
    startimport(imp.c_str(), 1);
    do
        wdelay(107);
    while (sema_test(imp.c_str()) || sema_test(file.c_str()));
    filedel(imp.c_str());
}

bool append_text(const std::string &file, const char *text)
{
    FILE *f = s_fopen(file.c_str(), "sat");
    if (!f)
        return false;
    fputs(text, f);
    s_fclose(f);
    return true;
}
} // namespace

void sysop_sysinfomail(char *)
{
    settaskfn("sysinfomail");
    std::string file = str_lower(std::string("temp/") + workname_in("temp", ""));
    FILE *f = s_fopen(file.c_str(), "swt");
    if (!f) {
        trace(2, 0, "sysinfomail", "can't open %s", file.c_str());
        return;
    }
    const std::string dashes(78, '-');
    fprintf(f, "SP %s < %s Monthly sysinfo from %s\n", cfg.sysopcall, cfg.boxcall, cfg.boxcall);
    fprintf(f, "Monthly sysinfo from %s\n", cfg.boxcall);
    fputs("===========================\n"
          "This mail is generated automatically once a month and should inform\n"
          "you about not forwarded usermails and unknown target bbs.\n"
          "Use \"f [-h] <call> 1- @ BBS\" to put held usermails in forward again\n"
          "and check your fwd.qvl for correct forward settings! A correct fwd.qvl\n"
          "file will avoid confusing users because mails are delivered in expected\n"
          "time and of course will reduce the next sysinfo mail in lenght! ;-)\n\n"
          "\nNot forwarded usermails \"d -n u m\":\n",
          f);
    fprintf(f, "%s\n", dashes.c_str());
    s_fclose(f);
    import_listing(file, "d -n u m");
    append_text(file, ("\nUnknown target bbs \"p -sfn\":\n" + dashes + "\n").c_str());
    import_listing(file, "p -sfn");
    // The listings hold text from outside (subjects, calls): imported as a
    // mail whose text is escaped, without sysop rights.
    import_mail_file(file.c_str());
    filedel(file.c_str());
}
