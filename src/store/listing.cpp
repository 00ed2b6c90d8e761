// The DIR and LIST commands: one board or mailbox over a number range, the
// boards with news, the user mailboxes, held mail, a partner's forward queues,
// the board list with descriptions (boardinf.qvl) and the keywords that hand
// over to the forward tables and the user file.
//
// Index files are opened through preparedir and read line by line; readers
// never hold up writers, so new messages are stored while a list is shown.
// Between lines the other tasks get their turn (recordturn), often enough
// that a long list never holds up another user's answer.
#include "store/listing.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <unistd.h>
#include <vector>

#include "base/config.h"
#include "base/datetime.h"
#include "base/fileutil.h"
#include "base/fio.h"
#include "base/texts.h"
#include "base/utils.h"
#include "forward/fwdconfig.h"
#include "forward/routing.h"
#include "kernel/sema.h"
#include "kernel/session.h"
#include "kernel/task.h"
#include "kernel/taskmem.h"
#include "kernel/trace.h"
#include "link/termio.h"
#include "platform/files.h"
#include "store/beacon.h"
#include "store/listfile.h"
#include "store/msgfile.h"
#include "store/read.h"
#include "store/reject.h"
#include "store/send.h"
#include "users/user.h"

namespace {
// Maps 'A' to bit 0 and 'Z' to bit 25, so a set of options fits in 32 bits. The letter must be
// upper case; a lower-case one would shift to a bit of 32 or more, which is undefined.
constexpr uint32_t opt(char letter) { return 1u << (letter - 'A'); }
bool has(uint32_t options, char letter) { return (options & opt(letter)) != 0; }

// Serves both as an open range end and, with all bits set, as the start value of a keep mask that
// switches nothing off.
constexpr uint32_t NOLIMIT = 0xFFFFFFFFu;
constexpr int PATTERNMAX = 40;         // characters of a search pattern
constexpr int SUBJECTFIT = 74;         // columns and subject of a list line
const char *const INFOFILE = "boardinf.qvl";

session_t &ses() { return *cursession; }

// The first word of a field [off, off + w) of an index line.
std::string word_at(const char *line, int off, int w)
{
    // Stops early at a blank, a comma or the terminating NUL, so a short field comes back without
    // its padding and can be compared directly.
    std::string f;
    for (int i = off; i < off + w && line[i] != ' ' && line[i] != ',' && line[i]; i++)
        f += line[i];
    return f;
}

// The user's reject list as " word word ", and whether it names what is
// wanted (a '-' first) instead of what is refused.
struct rejlist {
    // The blanks at both ends let a search for " word " find only whole words, the first and the
    // last included.
    std::string text;
    bool wanted = false;
};

rejlist reject_list()
{
    rejlist r;
    r.text = std::string(" ") + ses().user.reject + " ";
    size_t first = r.text.find_first_not_of(' ');
    // Only a '-' at the very first word counts. It is blanked rather than removed, so "-ABC DEF"
    // becomes "  ABC DEF " and the first word can still be found between blanks.
    if (first != std::string::npos && r.text[first] == '-') {
        r.wanted = true;
        r.text[first] = ' ';
    }
    return r;
}

// A plain substring search that ignores letter case. The caller has to put the blanks around the
// word, otherwise parts of longer words would match.
bool in_list(const rejlist &r, const std::string &word) { return stristr(r.text.c_str(), word.c_str()) != nullptr; }

// The top board of a tree path (the part before '/').
std::string top_of(const char *path)
{
    const char *slash = strchr(path, '/');
    return slash ? std::string(path, (size_t)(slash - path)) : std::string(path);
}

// Returns a pointer into path, not a copy, so the result lives only as long as path. A path
// without '/' is returned whole.
const char *last_of(const char *path)
{
    const char *slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// Takes the option words out of every place of an argument (outside quotes),
// merging what each word switches on and off.
void take_options(char *arg)
{
    session_t &s = ses();
    uint32_t set = 0, keep = NOLIMIT;
    bool quoted = false;
    for (char *p = arg; *p; p++) {
        if (*p == '"')
            quoted = !quoted;
        // A '-' opens an option word only at the start or after a blank, and only with a letter
        // behind it. A number range such as "-5" and a hyphen inside a word therefore stay in the
        // argument.
        if (quoted || *p != '-' || (p != arg && p[-1] != ' ') || !((p[1] | 0x20) >= 'a' && (p[1] | 0x20) <= 'z'))
            continue;
        parse_opts(p);
        // A later word wins over an earlier one: its keep mask first clears what was set so far,
        // then its own letters are added. If one word sets A and the next switches A off, A ends
        // up off in set and in keep.
        set = (set & s.optkeep) | s.optset;
        keep &= s.optkeep;
    }
    s.optset = set;
    s.optkeep = keep;
}

// The pattern of a keyword's rest: a quoted text, else the rest itself.
std::string rest_pattern(char *rest)
{
    // A quoted text is taken as it is, while an unquoted rest loses its blanks at both ends. A
    // rest of blanks alone gives an empty string, which the callers treat as no pattern.
    char q[PATTERNMAX + 1];
    if (quoted_arg(rest, q, PATTERNMAX))
        return q;
    char *p = rest + blankcount(rest);
    rtrim(p);
    return std::string(p, strnlen(p, PATTERNMAX));
}

// The first word of a text, upper case, at most max characters.
std::string first_word(const char *text, size_t max)
{
    text += blankcount(text);
    std::string w;
    // Nothing but blanks, or a leading comma, gives an empty string, which callers take as a
    // missing word. The whole word is consumed before it is cut to max.
    while (*text && *text != ' ' && *text != ',')
        w += upcase(*text++);
    return w.substr(0, max);
}

// Options of a list whose letters the command fixes.
void fixed_options(const char *letters)
{
    // Writes the final option set directly and leaves optset and optkeep alone, so the user's
    // option words have no influence on such a list.
    uint32_t o = 0;
    for (const char *c = letters; *c; c++)
        o |= opt(*c);
    ses().options = o;
}
} // namespace

// --- pieces shared with CHECK -----------------------------------------------------
std::string listcol(const char *fmt, ...)
{
    char b[80];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(b, sizeof b, fmt, ap);
    va_end(ap);
    return b;
}

void add_subject(std::string &l, const char *subject, int fit)
{
    // This test also protects the subtraction below: with a line longer than fit, the difference
    // would be negative and become a huge length when cast to size_t. With fit 74 and 60
    // characters present, 14 characters of the subject are added.
    if ((int)l.size() >= fit)
        return;
    std::string subj(subject, strnlen(subject, (size_t)(fit - (int)l.size())));
    while (!subj.empty() && subj.back() == ' ')
        subj.pop_back();
    l += subj;
}

int line_matches(regex *rx, const char *pattern, const char *line)
{
    // The copy is bounded by LISTLEN because index lines are fixed-length records. Any result of
    // regex_match other than 1 counts as no match.
    std::string text(line, strnlen(line, LISTLEN));
    while (!text.empty() && (text.back() == ' ' || text.back() == '\r' || text.back() == '\n'))
        text.pop_back();
    text += '\n';
    return regex_match(rx, pattern, text.c_str()) == 1;
}

// --- reject list -----------------------------------------------------------------------
int rejectentry(const char *line)
{
    rejlist r = reject_list();
    // A list that names only boards must not judge messages. Without this exit, a list such as
    // "-ABC" would have wanted set and no hit on any sender, and every message would be refused.
    if (r.text.find_first_of("<@") == std::string::npos)
        return 0;
    // The sender is read from byte 8 and the @ field from byte 31, six characters each. With
    // "<AB1CD" in the list, hit is true and wanted false, so that sender is refused; with
    // "-<AB1CD", hit equals wanted for that sender and everyone else is refused.
    bool hit = in_list(r, " <" + word_at(line, 8, 6) + " ") || in_list(r, " @" + word_at(line, 31, 6) + " ");
    return hit != r.wanted;
}

int rejectboard(const char *path)
{
    rejlist r = reject_list();
    // Only the last name and the top board are looked up, so naming a top board covers its whole
    // tree; levels in between are not checked. A board found in neither way is refused only by a
    // list of wanted words.
    for (const std::string &name : {std::string(last_of(path)), top_of(path)})
        if (in_list(r, " " + name + " "))
            return !r.wanted;
    return r.wanted;
}

// --- one line ------------------------------------------------------------------------------
void printlistline(uint32_t number, const char *line)
{
    settaskfn("printlistline");
    session_t &s = ses();
    // A full index line is parsed into the session fields that the columns below print. In the
    // short form, NUL at byte 7, the caller must have filled those fields already, and only the
    // time comes from the name.
    uint32_t t = line[7] ? parselistline(line) : f2time(line);
    uint32_t o = s.options;
    // The tests that follow overwrite each other, so their order is their rank: an erase mark
    // beats H, H beats r, r beats R. A held message that has also been read shows H.
    char state = s.usermail || has(o, 'R') ? ')' : ' ';
    if (s.readmark)
        state = 'R';
    if (s.rep == '1')
        state = 'r';
    if (s.hold != '!')
        state = 'H';
    if (s.erasemark)
        state = s.erasemark;
    // Without option K a single blank still separates the number from the first column.
    std::string l = has(o, 'K') ? listcol("%c ", state) : " ";
    if (has(o, 'A'))
        l += listcol("%-6s ", s.from);
    if (has(o, 'E'))
        l += listcol("> %-8s ", s.to);
    // The two choices add up to one format number: Y gives 1, the user's dirformat 1 gives 8, both
    // together 9, neither 0.
    if (has(o, 'D'))
        l += listcol("%s ", datestr(t, (has(o, 'Y') ? 1 : 0) + (s.user.dirformat == 1 ? 8 : 0)));
    if (has(o, 'T'))
        l += listcol("%-5.5s ", datestr(t, 3));
    if (has(o, 'Z'))
        l += listcol("%4u ", (unsigned)s.lines);
    // Sizes above 999999 would break the six-digit column, so they are shown in units of 1024
    // bytes with a k: 2048000 prints as " 2000k". Both formats are seven characters wide. An
    // uplink of POP3 keeps the exact byte count, whatever its length.
    if (has(o, 'B'))
        l += s.bytes > 999999 && strcmp(s.uplink, "POP3") ? listcol("%5luk ", (unsigned long)(s.bytes / 1024))
                                                          : listcol("%6lu ", (unsigned long)s.bytes);
    if (has(o, 'I'))
        l += listcol("$%-12s ", s.bid);
    if (has(o, 'L'))
        l += listcol("#%-3d ", s.lifetime);
    // With M on, the following column brings its own '@', so the separator is printed here only
    // when F stands alone.
    if (has(o, 'F'))
        l += listcol(has(o, 'M') ? "%-6s " : "%-6s @ ", s.fwdby);
    if (has(o, 'M'))
        l += listcol("@%-6s ", s.at);
    if (has(o, 'X'))
        l += ' ';
    if (has(o, 'P'))
        l += listcol("%c%c%c%c%c%c ", s.type, s.hold, s.prop, s.rep, s.cont, s.erase);
    // The subject comes last because it takes whatever room is left. The limit counts the columns
    // in l but not the number, so with a number of four digits the line ends at column 78 or
    // before.
    if (has(o, 'W'))
        add_subject(l, s.subject, SUBJECTFIT);
    putf("%4ld%s\n", (long)number, l.c_str());
    recordturn();
}

// --- heads ----------------------------------------------------------------------------------
void boardinfo(const char *path)
{
    settaskfn("boardinfo");
    FILE *f = s_fopen(INFOFILE, "srt");
    if (!f)
        return;
    // Only the last name is compared, so boards with the same last name under different top boards
    // share their description.
    const char *name = last_of(path);
    size_t n = strlen(name);
    char buf[80];
    while (line_read(f, buf, 79)) {
        buf[strcspn(buf, "\r\n")] = 0;
        const char *p = buf + blankcount(buf);
        // The blank after the name keeps "TEST" from matching "TESTER". For "TEST", n is 4: "TEST
        // x" has six characters and is ignored, "TEST xy" has seven and is used.
        if (strlen(buf) <= n + 2 || strncasecmp(p, name, n) || p[n] != ' ')
            continue;
        p += n + blankcount(p + n);
        // In the alternative layout the text continues the line that the caller has begun, and the
        // caller ends it. The loop goes on after a hit, so a board may have several description
        // lines.
        if (cfg.altboardinfo)
            putf(" - %s", p);
        else
            putf("%s\n", p);
    }
    s_fclose(f);
}

int listhead()
{
    settaskfn("listhead");
    session_t &s = ses();
    uint32_t o = s.options;
    char home[40] = "";
    int known = 0;
    // The home is looked up first because option N has to work even when option H suppresses the
    // head. Only the part before the first '.' is compared with this box's call.
    if (s.usermail) {
        known = user_mybbs(s.boardname, home, 0);
        std::string first(home, strcspn(home, "."));
        if (has(o, 'N') && !strcasecmp(first.c_str(), cfg.boxcall))
            return 0;
    }
    if (has(o, 'H'))
        return 1;
    put_ms<39>(s.boardpath);
    if (home[0])
        putf(" %c %s", known ? '@' : '?', home);
    // The colon ends the head line, so the alternative layout prints the description before it and
    // the normal layout prints it below.
    if (cfg.altboardinfo) {
        if (!s.usermail)
            boardinfo(s.boardpath);
        putf(":\n");
    } else {
        putf(":\n");
        if (!s.usermail)
            boardinfo(s.boardpath);
    }
    if (has(o, 'J')) {
        std::string h = std::string("  ") + ms_text<40>();
        // Each title appears under the same letter as its column in printlistline, and in the same
        // order. A change to the order or width of a column there has to be matched here.
        const auto add = [&](char letter, std::string text) {
            if (has(o, letter))
                h += text;
        };
        add('K', " ");
        add('A', ms_text<41>());
        add('E', std::string("  ") + ms_text<42>());
        add('D', std::string(ms_text<43>()) + (has(o, 'Y') ? "   " : ""));
        add('T', ms_text<44>());
        add('Z', ms_text<45>());
        add('B', std::string(" ") + ms_text<46>());
        add('I', ms_text<47>());
        add('L', std::string(ms_text<48>()) + " ");
        if (has(o, 'F') || has(o, 'M'))
            h += std::string(ms_text<49>()) + "  ";
        add('X', " ");
        h += has(o, 'W') ? ms_text<50>() : "\n";
        putf("%s", h.c_str());
        newlines();
    }
    return 1;
}

// --- one board ------------------------------------------------------------------------------
int timeseek(int fd, uint32_t t)
{
    off_t size = lseek(fd, 0, SEEK_END);
    uint32_t lo = 0, hi = size > 0 ? (uint32_t)(size / LISTLEN) : 0;
    // The first line not older than t, as CHECK judges it: of the name period
    // of t or later.
    while (lo < hi) {
        uint32_t mid = lo + (hi - lo) / 2;
        // The seven-character file name at the start of a line is enough to judge its age, so the
        // rest of the record is not read.
        char rec[7];
        if (!pf_readat(fd, rec, sizeof rec, (uint64_t)mid * LISTLEN)) {
            trace(2, 0, "timeseek", "read %u", (unsigned)mid);
            // After a failed read the search ends at lo. All lines before lo are known to be
            // older, so a failure can list too much but does not skip a new message.
            hi = mid;
            break;
        }
        if (name_older(rec, t))
            lo = mid + 1;
        else
            hi = mid;
    }
    // The file position is the real result, and listboard reads it back with lseek. When every
    // line is older, lo equals the line count, the position is the end and the return value is 0.
    lseek(fd, (off_t)lo * LISTLEN, SEEK_SET);
    return size > 0 && lo < (uint32_t)(size / LISTLEN);
}

int listfilter(regex *rx, const char *pattern, const char *line, int &readcnt, int &patcnt, int restriction)
{
    session_t &s = ses();
    uint32_t o = s.options;
    // The pattern is tested first, so patcnt counts every mismatch, even of lines that a later
    // test would have dropped. The counters let listboard explain an empty list.
    if (pattern && *pattern && !line_matches(rx, pattern, line)) {
        patcnt++;
        return 0;
    }
    // The sysop and the sender of a message are exempt from the lock. Restriction 2 hides all
    // other lines; any other nonzero value still lets lines with 'R' at byte 22 through.
    if (restriction && !s.sysop && word_at(line, 8, 6) != s.call && (restriction == 2 || line[22] != 'R'))
        return 0;
    if (has(o, 'G') && s.usermail && line[22] == 'R') {
        readcnt++;
        return 0;
    }
    if (!has(o, 'V') && line[14] != '>')
        return 0;
    // Option P narrows the list as well as adding a column; DIR HOLD relies on this when it forces
    // P on.
    if (has(o, 'P') && line[62] == '!' && line[77] == '-')
        return 0;
    // A search pattern or a mailbox bypasses the reject list: it applies only when boards are
    // listed without a pattern.
    if ((pattern && *pattern) || s.usermail)
        return 1;
    return !rejectentry(line);
}

int listboard(const char *name, int single, const char *pattern, char *lasttop)
{
    settaskfn("listboard");
    session_t &s = ses();
    int fd = preparedir(name, single);
    // A negative descriptor ends a list of many boards silently. A one-board command goes on when
    // boardidx is set, so that it can reach the message for an empty result below.
    if (fd < 0 && (!single || !s.boardidx))
        return 0;
    s.optkind &= ~1;   // the mailbox variant is chosen again for this board
    apply_opts();
    bool mailbox = s.usermail;
    // Copies are needed because parsing lines and giving turns to other code can change the
    // session's fields; the head, the home lookup and the final message must still name this
    // board.
    char path[sizeof s.boardpath], owner[sizeof s.boardname];
    setfield(path, s.boardpath);
    setfield(owner, s.boardname);
    int restriction = mailbox ? mailbox_readlock(owner) : 0;
    // A board or mailbox without an index yet lists nothing.
    off_t size = fd < 0 ? 0 : lseek(fd, 0, SEEK_END);
    // The count is taken once, so messages stored while the list runs are not shown, and an
    // incomplete last record is ignored.
    uint32_t lines = size > 0 ? (uint32_t)(size / LISTLEN) : 0;
    uint32_t start = 0, end = NOLIMIT;
    bool empty = false, none = false;
    // A start time takes precedence over any number range. When no line is new enough, none is set
    // and the loop is skipped, without falling back to the newest message.
    if (s.since) {
        if (fd >= 0 && timeseek(fd, s.since))
            start = (uint32_t)(lseek(fd, 0, SEEK_CUR) / LISTLEN);
        else
            none = true;
    } else if (s.rangefrom > 0) {
        // Message numbers start at 1 and indexes at 0, with end exclusive. A range of 3 to 5 gives
        // start 2 and end 5, so indexes 2, 3 and 4 are read and printed as 3, 4 and 5.
        start = s.rangefrom - 1;
        end = s.rangeto;
        empty = start >= lines;
    } else if (fd >= 0) {
        // At the n-th newest line, or at the first when there are fewer.
        empty = seek_back(fd, s.rangeto > 0x7fffffff ? 0x7fffffff : (int)s.rangeto) == 0;
        start = (uint32_t)(lseek(fd, 0, SEEK_CUR) / LISTLEN);
    }
    if (empty || fd < 0) {
        // Nothing in the range: the newest message instead, when there is one.
        none = fd < 0 || seek_back(fd, 1) != 1;
        if (!none) {
            put_ms<51>();
            start = (uint32_t)(lseek(fd, 0, SEEK_CUR) / LISTLEN);
            end = NOLIMIT;
        }
    }
    // The expression is needed only with a pattern. It must be released after the loop, which is
    // why the loop is left with break and not with return.
    regex *rx = pattern && *pattern ? regex_init(nullptr) : nullptr;
    int printed = 0, readcnt = 0, patcnt = 0;
    std::string top = top_of(path);
    for (uint32_t i = start; !none && i < lines && i < end && !stopcheck(); i++) {
        char line[LISTLEN + 1];
        // Reading at an absolute position keeps the loop independent of the file offset that the
        // seeks above have left behind.
        if (!pf_readat(fd, line, LISTLEN, (uint64_t)i * LISTLEN)) {
            trace(2, 0, "listboard", "read %s", s.listpath);
            break;
        }
        line[LISTLEN] = 0;
        recordturn();
        s.usermail = mailbox;   // the previous line's fields may have said otherwise
        if (!listfilter(rx, pattern, line, readcnt, patcnt, restriction))
            continue;
        // The head waits for the first line that passes the filter, so a board with nothing to
        // show prints no head. If listhead returns 0, the board is left before any line is
        // printed.
        if (!printed) {
            if (single || !lasttop || top != lasttop) {
                setfield(s.boardpath, path);
                setfield(s.boardname, owner);
                if (!listhead())
                    break;
            }
            if (lasttop)
                snprintf(lasttop, TREEPATH + 1, "%s", top.c_str());
        }
        // The number is the line's place in the index, not a running count, so filtered lines
        // leave gaps and the shown number can be used in a range.
        printlistline(i + 1, line);
        printed++;
    }
    s.usermail = mailbox;
    // Nothing new since the last QUIT (option Q): when older messages the
    // user may see are there, the answer says that none is new.
    bool older = false;
    // The search for older messages makes sense only if no pattern and no read mark explains the
    // empty list. It runs backwards from the first new line, or from the end if there is none, and
    // stops at the first visible one.
    if (single && !printed && s.since && !patcnt && !readcnt && fd >= 0) {
        int rc = 0, pc = 0;
        for (uint32_t i = none ? lines : std::min(start, lines); i-- > 0 && !older && !stopcheck();) {
            char line[LISTLEN + 1];
            if (!pf_readat(fd, line, LISTLEN, (uint64_t)i * LISTLEN))
                break;
            line[LISTLEN] = 0;
            waitevent(EV_TURN);
            // Without a pattern the filter applies the reject list and the read lock, so the
            // answer does not hint at messages hidden from this user. The counters rc and pc are
            // thrown away.
            older = listfilter(nullptr, nullptr, line, rc, pc, restriction);
            s.usermail = mailbox;
        }
    }
    if (rx)
        t_free(rx);
    if (fd >= 0)
        s_close(fd);
    if (single && !printed) {
        std::string shown = path;
        if (mailbox) {
            char home[40] = "";
            int known = user_mybbs(owner, home, 0);
            // An owner without a home BBS reads as words, not as a placeholder.
            shown += home[0] ? listcol(" %c %s", known ? '@' : '?', home) : " (home BBS unknown)";
        }
        // The most specific reason comes first: lines missed by the pattern, then read mail left
        // out by option G, then older messages, then nothing at all.
        if (patcnt)
            put_ms<31>();
        else if (readcnt)
            put_ms<52>(shown);
        else
            older ? put_ms<11>(shown) : put_ms<53>(shown);
    }
    return printed;
}

// --- many boards -----------------------------------------------------------------------------
int dirnews(const char *pattern)
{
    settaskfn("dirnews");
    session_t &s = ses();
    if (s.since)
        put_ms<55>(datestr(s.since, 12));
    if (pattern && *pattern)
        put_ms<56>(pattern);
    // The full range is set so that leftovers of an earlier command cannot cut the list. With
    // since at 0, as DIR MESSAGES has it, every board is listed from its first line.
    s.rangefrom = 1;
    s.rangeto = NOLIMIT;
    char lasttop[TREEPATH + 1] = "";
    int total = 0;
    for (int i = 0; i < (int)boardnames && !stopcheck(); i++) {
        // The tree may change while the list runs: a copy of the entry.
        treeentry e = boardtree[i];
        // Boards whose newest message is too old are skipped without opening their index. A newest
        // time of 0 says nothing, so such a board is opened and checked line by line.
        if ((e.newest && time_older(e.newest, s.since)) || rejectboard(e.path))
            continue;
        total += listboard(e.path, 0, pattern, lasttop);
    }
    if (!total)
        put_ms<57>();
    return total;
}

void dmusers(const char *pattern)
{
    settaskfn("dmusers");
    session_t &s = ses();
    put_ms<54>();
    s.usermail = 1;
    // Bit 0 of optkind selects the mailbox variant of the options. It has to be set before
    // apply_opts, and the test of option Q below needs the options that apply_opts has produced.
    s.optkind |= 1;
    apply_opts();
    bool nopattern = !pattern || !*pattern;
    // A search looks through all mail, so the time of the last QUIT limits the list only when
    // there is no pattern.
    s.since = has(s.options, 'Q') && nopattern ? s.user.lastquit : 0;
    s.rangefrom = 1;
    s.rangeto = NOLIMIT;
    // The names are collected before anything is listed, with a turn for the other tasks at each
    // one. Names starting with '.' are left out.
    std::vector<std::string> names;
    for (const std::string &n : dirsort(cfg.userpath, 1)) {
        recordturn();
        if (n[0] != '.')
            names.push_back(n);
    }
    // Runs through the names from last to first. Passing no lasttop gives each mailbox its own
    // head.
    for (size_t i = names.size(); i-- > 0 && !stopcheck();)
        listboard(names[i].c_str(), 0, pattern, nullptr);
}

void dirboards(const char *pattern)
{
    settaskfn("dirboards");
    session_t &s = ses();
    // S and J are on by default. They go only if an option word switched them off in optkeep, and
    // letters from optset are added afterwards, so without option words the result is exactly S
    // and J.
    s.options = ((opt('S') | opt('J')) & s.optkeep) | s.optset;
    if (has(s.options, 'C'))
        s.continuous = 1;
    uint32_t o = s.options;
    // The sysop sees every board. Others do not see boards whose top name, or whose part after the
    // first '/', is a single letter. Names beginning with TMP are hidden only in the short list,
    // so a search can still find them.
    auto hidden = [&](const char *path, bool tmp) {
        if (s.sysop)
            return false;
        std::string top = top_of(path);
        const char *slash = strchr(path, '/');
        return (tmp && !strncmp(path, "TMP", 3)) || top.size() == 1 || (slash && strlen(slash + 1) == 1);
    };
    if (!pattern || !*pattern) {
        put_ms<37>();
        int col = 0;
        bool firstsub = true, toplisted = false;
        for (int i = 0; i < (int)boardnames; i++) {
            const char *path = boardtree[i].path;
            if (!strchr(path, '/')) {
                // The sub-boards that follow rely on this flag, so a hidden top board hides its
                // whole tree. This needs a tree in which each top board stands directly before its
                // sub-boards.
                toplisted = !hidden(path, true);
                if (toplisted) {
                    putf("%s%-8s", col ? "\n" : "", path);
                    // The name is padded to eight columns but never cut, so col takes the larger
                    // of eight and the real length.
                    col = (int)strlen(path) > 8 ? (int)strlen(path) : 8;
                    firstsub = true;
                }
                continue;
            }
            const char *name = last_of(path);
            if (!toplisted || hidden(path, true))
                continue;
            if (firstsub) {
                putf(" /");
                col += 2;
                firstsub = false;
            }
            // A name that would reach column 80 starts a new line. The nine-wide blank and the '/'
            // fill ten columns, which puts the names under those of the line above.
            if (col + 1 + (int)strlen(name) >= 80) {
                putf("\n%9c/", ' ');
                col = 10;
            }
            putf(" %s", name);
            col += 1 + (int)strlen(name);
        }
        if (col)
            putf("\n");
        return;
    }
    put_ms<38>();
    std::string want = str_upper(pattern);
    for (int i = 0; i < (int)boardnames && !stopcheck(); i++) {
        treeentry e = boardtree[i];
        bool sub = strchr(e.path, '/') != nullptr;
        if ((sub && !has(o, 'S')) || hidden(e.path, false))
            continue;
        // The pattern is a plain part of the path, not a regular expression, and "*" stands for
        // all boards. As the pattern is made upper case and strstr respects case, it finds only
        // paths in upper case.
        if (want != "*" && !strstr(e.path, want.c_str()))
            continue;
        if (has(o, 'J') && !cfg.altboardinfo)
            boardinfo(e.path);
        putf("%-18s %3d-%3d", e.path, e.minlt, e.maxlt);
        int fd = preparedir(e.path, 0);
        if (fd >= 0) {
            off_t size = lseek(fd, 0, SEEK_END);
            long count = size > 0 ? (long)(size / LISTLEN) : 0;
            char name[8] = "";
            // The last index line belongs to the newest message, and its name gives the age. A
            // time ahead of the clock counts as age 0, because the unsigned difference would
            // otherwise wrap. The blank filler of 11 characters matches the count, space and age.
            if (count && pf_readat(fd, name, 7, (uint64_t)(count - 1) * LISTLEN)) {
                name[7] = 0;
                uint32_t newest = f2time(name), now = now_utc();
                putf("%6ld %4s", count, durstr(now > newest ? (int32_t)(now - newest) : 0, 1));
            } else if (cfg.altboardinfo)
                putf("%11s", "");
            else
                putf("%6ld %4s", 0L, "");
            s_close(fd);
        }
        if (has(o, 'J') && cfg.altboardinfo)
            boardinfo(e.path);
        putf("\n");
    }
}

// --- forward queues ---------------------------------------------------------------------------
namespace {
// The head of a queued message into the session: false when it is not to be
// listed (unknown board, missing file, or line 2 starting with '*').
bool queued_head(const char *ref)
{
    session_t &s = ses();
    if (!setfullpath(ref))
        return false;
    FILE *f = s_fopen(str_lower(s.mailpath).c_str(), "srt");
    if (!f)
        return false;
    char head[4][300];
    int n = 0;
    while (n < 4 && line_read(f, head[n], (int)sizeof head[n] - 1)) {
        head[n][strcspn(head[n], "\r")] = 0;
        n++;
    }
    s_fclose(f);
    if (n < 1 || (n > 1 && head[1][0] == '*'))
        return false;
    head[0][254] = 0;
    mbsend_parse(head[0], 0);
    setfield(s.subject, n > 3 ? head[3] : "");
    // Only the part before the first '.' is kept, which suits the narrow @ column.
    s.at[strcspn(s.at, ".")] = 0;
    s.usermail = is_mailboxname(s.to);
    // Both marks are cleared because printlistline would otherwise show those of a message handled
    // earlier.
    s.erasemark = 0;
    s.readmark = 0;
    return true;
}
} // namespace

void fwdqueue(const char *partner, char kind)
{
    settaskfn("fwdqueue");
    session_t &s = ses();
    if (!strcasecmp(partner, "DUMMY"))
        return;
    fixed_options("ABDEFKMUWY");
    // Shared by both queue files, so the partner gets one head, and none at all if no entry can be
    // listed.
    bool headed = false;
    for (const char *prefix : {"u_", "i_"}) {
        // 'U' reads only the u_ file and 'I' only the i_ file; any other kind, 0 included, reads
        // both.
        if ((kind == 'U' && prefix[0] != 'u') || (kind == 'I' && prefix[0] != 'i'))
            continue;
        std::string path = "fwd/" + str_lower(std::string(prefix) + partner) + ".qvl";
        FILE *f = s_fopen(path.c_str(), "srt");
        if (!f)
            continue;
        char buf[200];
        uint32_t number = 0;
        int skipped = 0;
        while (line_read(f, buf, (int)sizeof buf - 1) && !stopcheck()) {
            if (buf[0] == ' ' || buf[0] == '\r' || !buf[0])
                continue;   // deleted entry
            // Counted before the range and head tests, so entries that are skipped keep their
            // numbers. Deleted entries do not count, and the numbering starts again at 1 for the
            // second file.
            number++;
            std::string ref = first_word(buf, 20);
            // The range is tested first, so messages outside it are not opened.
            if (number < s.rangefrom || number > s.rangeto || !queued_head(ref.c_str())) {
                skipped++;
                continue;
            }
            if (!headed) {
                putf("\nForward queue of %s:\n", partner);
                headed = true;
            }
            // The file name is the short form of a line, so the columns come from the fields that
            // queued_head has just filled.
            printlistline(number, s.mailfile);
        }
        s_fclose(f);
        if (skipped)
            trace(0, 0, "fwdqueue", "%s skipped %d", path.c_str(), skipped);
    }
}

// --- the command ------------------------------------------------------------------------------
namespace {
const char *const dirkeys[] = {"USERS", "BOARDS", "MESSAGES", "AFTER",     "NEWS",        "PATH",    "SENT",
                               "OUTSTANDING", "HOLD", "HOLDUSERS", "HEADERS", "DESTINATIONS", "UNKNOWN", nullptr};
// The values must follow the order of dirkeys, one higher than the index, since 0 means no
// keyword: USERS at index 0 is K_USERS, 1. A new keyword has to go into both lists at the same
// place.
enum dirkey { K_NONE, K_USERS, K_BOARDS, K_MESSAGES, K_AFTER, K_NEWS, K_PATH, K_SENT, K_OUTSTANDING, K_HOLD,
              K_HOLDUSERS, K_HEADERS, K_DESTINATIONS, K_UNKNOWN };

// The letters switched on and off for the held-mail and unknown-user lists.
void force_options(const char *on, const char *off)
{
    // Works on the option words, not on s.options, so it takes effect at the next apply_opts. A
    // letter to switch off is removed from both masks, which also overrides what the user typed.
    session_t &s = ses();
    for (const char *c = on; *c; c++)
        s.optset |= opt(*c);
    for (const char *c = off; *c; c++) {
        s.optset &= ~opt(*c);
        s.optkeep &= ~opt(*c);
    }
}

// One board (DIR without keyword, and LIST).
void dir_board(char *arg)
{
    session_t &s = ses();
    parse_range(arg);
    char pattern[PATTERNMAX + 1] = "";
    std::string word;
    // Three forms are told apart: a quoted text is the pattern; a '<' starts a sender search, so
    // "TEST < AB1CD" gives board TEST and pattern "<AB1CD"; otherwise all after the first word is
    // the pattern, so "TEST foo bar" searches for "foo bar".
    if (quoted_arg(arg, pattern, PATTERNMAX)) {
        word = first_word(arg, 18);
    } else if (char *lt = strchr(arg, '<')) {
        *lt = 0;
        word = first_word(arg, 18);
        std::string rest = rest_pattern(lt + 1);
        snprintf(pattern, sizeof pattern, "<%s", rest.c_str());
    } else {
        word = first_word(arg, 18);
        char *p = arg + blankcount(arg);
        p += strcspn(p, " ,");
        snprintf(pattern, sizeof pattern, "%s", rest_pattern(p).c_str());
    }
    if (pattern[0])
        put_ms<56>(pattern);
    char name[30];
    // Without a board name the current board is used. It is not completed, and neither is a typed
    // name with a '/'.
    setfield(name, word.empty() ? s.board : word.c_str());
    if (!word.empty() && !strchr(name, '/')) {
        board_complete(name);
        if (!name[0])
            return;   // ambiguous: said so
    }
    // A board that was found becomes the current one, so the next command without a name refers to
    // it.
    if (lookupboard(name, s.sysop))
        setfield(s.board, s.boardpath);
    else {
        preparedir(name, 1);   // says that there is no such board
        return;
    }
    s.optkind &= ~1;
    apply_opts();
    // Option Q limits the list to messages since the last QUIT only if the user gave neither a
    // range nor a pattern; an explicit wish goes first.
    s.since = has(s.options, 'Q') && !s.rangeset && !pattern[0] ? s.user.lastquit : 0;
    if (has(s.options, 'S') && !s.usermail) {
        // The board and its sub-boards.
        std::string base = s.boardpath;
        char lasttop[TREEPATH + 1] = "";
        for (int i = 0; i < (int)boardnames && !stopcheck(); i++) {
            treeentry e = boardtree[i];
            // The character after the prefix must be the end or '/', so TEST takes in TEST/A but
            // not TESTER. The base is a copy because listboard changes s.boardpath.
            if (!strncmp(e.path, base.c_str(), base.size()) && (!e.path[base.size()] || e.path[base.size()] == '/'))
                listboard(e.path, 0, pattern, lasttop);
        }
    } else
        listboard(name, 1, pattern, nullptr);
}

void dir_outstanding(char *rest)
{
    parse_range(rest);
    std::string word = first_word(rest, 9);
    // Two characters or more are a partner's call, and a single one is the queue kind: "U" lists
    // the u_ queue of every partner, no word lists both queues of each.
    if (word.size() >= 2) {
        if (fwdidx(word.c_str()) < 0) {
            putf("Syntax: DIR OUTSTANDING <adjacent bbs call>\n");
            return;
        }
        fwdqueue(word.c_str(), 0);
        return;
    }
    char kind = word.empty() ? 0 : word[0];
    for (int i = 0; fp && i < fwdpartners && fp[i].call[0] && !stopcheck(); i++)
        fwdqueue(fp[i].call, kind);
}

void dir_users(char *rest)
{
    std::string word = first_word(rest, 9);
    char *p = rest + blankcount(rest);
    // These letters count only when they stand alone as a word. M lists the mailboxes, A and L the
    // user directory; anything else leads to beacontext.
    if (word.size() == 1 && (word[0] == 'A' || word[0] == 'L' || word[0] == 'M')) {
        p += strcspn(p, " ,");
        std::string r = rest_pattern(p);
        if (word[0] == 'M')
            dmusers(r.c_str());
        else
            userdir(str_upper(r).c_str(), word[0] == 'L');
        return;
    }
    beacontext(nullptr);
}
} // namespace

void mbdir(char *arg, int listonly)
{
    settaskfn("mbdir");
    if (!cursession)
        return;
    session_t &s = ses();
    // The session outlives the command, so a start time left by an earlier list has to be cleared
    // first.
    s.since = 0;
    // Options are taken out before the keyword lookup, so they may stand in front of the keyword
    // as well as behind it.
    take_options(arg);
    char *rest = arg + blankcount(arg);
    int key = listonly ? K_NONE : kwlookup(dirkeys, &rest, 0);
    if (key == K_NONE) {
        // Without a keyword the whole argument is passed on, since its first word is the board
        // name.
        dir_board(arg);
        return;
    }
    // Keyword lists start with the full range; DIR OUTSTANDING then reads its own from the rest.
    s.rangefrom = 1;
    s.rangeto = NOLIMIT;
    s.rangeset = 0;
    switch (key) {
    case K_USERS:
        dir_users(rest);
        break;
    case K_BOARDS:
        dirboards(rest_pattern(rest).c_str());
        break;
    case K_MESSAGES:
        dirnews(rest_pattern(rest).c_str());
        break;
    case K_AFTER:
        // A date that gives 0 lists nothing, because dirnews would take 0 as no time limit and
        // show every message.
        if ((s.since = parse_date(rest)) != 0)
            dirnews(rest_pattern(rest).c_str());
        break;
    case K_NEWS:
        loaduser(s.call, &s.user, 0);
        s.since = s.user.lastcheck;
        // The new check time is noted before the list runs, so messages that arrive during a long
        // list are not older than it.
        s.lastcheck = now_utc();
        dirnews(rest_pattern(rest).c_str());
        break;
    case K_PATH:
        put_ms<58>();
        printfwdlist(rest_pattern(rest).c_str());
        break;
    case K_SENT: {
        std::string p = rest_pattern(rest);
        // Without a pattern the user's own call is searched for.
        dirnews(p.empty() ? s.call : p.c_str());
        break;
    }
    case K_OUTSTANDING:
        dir_outstanding(rest);
        break;
    case K_HOLD: {
        uint32_t now = now_utc();
        // A zero would be the earlier of the two times below and would list everything, so it is
        // replaced by the current time first.
        if (!s.lastcheck)
            s.lastcheck = now;
        // The hold time is in hours: with 48, back lies 172800 seconds before now. The earlier of
        // this and the last check is used, so the list reaches back at least the full hold time.
        uint32_t back = now - (uint32_t)cfg.holdtime * 3600u;
        s.since = back < s.lastcheck ? back : s.lastcheck;
        std::string p = rest_pattern(rest);
        // The user's options are saved because the board list and the mailbox list force different
        // letters; the second set starts again from what the user typed. With Q forced off,
        // dmusers sets since to 0, so the hold time narrows only the board list.
        uint32_t set = s.optset, keep = s.optkeep;
        force_options("EHP", "V");
        dirnews(p.c_str());
        s.optset = set;
        s.optkeep = keep;
        force_options("EHNP", "QV");
        dmusers(p.c_str());
        break;
    }
    case K_HOLDUSERS:
        force_options("EHNP", "QV");
        dmusers(rest_pattern(rest).c_str());
        break;
    case K_HEADERS: {
        std::string w = rest_pattern(rest);
        // Without a word the whole file is sent; with one it is searched. showfile takes a
        // non-const argument, so it gets a local copy.
        if (w.empty()) {
            fio *f = fio_text_ctor(nullptr);
            fio_setname(f, INFOFILE);
            fio_send(f);
            fio_dtor(f, 1);
        } else {
            char a[PATTERNMAX + 1];
            snprintf(a, sizeof a, "%s", w.c_str());
            showfile(INFOFILE, a);
        }
        break;
    }
    case K_DESTINATIONS:
        put_ms<58>();
        dirfwdlist(rest_pattern(rest).c_str());
        break;
    case K_UNKNOWN:
        // The same as the held-mail list of the mailboxes but without P, so its filter for held
        // messages does not apply. N skips mailboxes whose owner lives at this box.
        force_options("EHN", "QV");
        dmusers(rest_pattern(rest).c_str());
        break;
    }
}
