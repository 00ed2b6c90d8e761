// The mailing-list server (see mailsv.h): the MAILSERVER command, the changes
// of mailserv.qvl, the list displays and the task "MailServ".
//
// The task serves one stored mail to the box call. A MAILTO goes to every
// member of the list as a mail of its own, titled with the list name and the
// list's serial; SUBSCRIBE, UNSUBSCRIBE and refused MAILTOs are answered by a
// mail to the sender, written as an import file (its text escaped) and
// imported without sysop rights. The task acts for the sender with no more
// rights than a user, whoever stored the request.
//
// Reads and rewrites mailserv.qvl (work file mailserv.$$$, old file kept as
// mailserv.bak) under the named lock "msmod"; writes temp/<unique name>.
#include "services/mailsv.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "base/config.h"
#include "base/fileutil.h"
#include "base/texts.h"
#include "base/utils.h"
#include "forward/routing.h"
#include "kernel/sema.h"
#include "kernel/session.h"
#include "kernel/task.h"
#include "kernel/taskmem.h"
#include "kernel/trace.h"
#include "link/termio.h"
#include "store/change.h"
#include "store/savemail.h"
#include "store/send.h"
#include "users/cmd.h"
#include "users/help.h"
#include "users/import.h"
#include "users/login.h"
#include "users/user.h"

namespace {
const char LISTFILE[] = "mailserv.qvl";
const char WORKFILE[] = "mailserv.$$$";
const char LOCKNAME[] = "msmod";
const char REFUSED[] = "Sorry, only the maintainer may modify/set this parameter\n";
const char SYSOPONLY[] = "Sysop only.\n";

session_t &ses() { return *cursession; }

void lower(char *text)
{
    for (; *text; text++)
        *text = (char)(*text >= 'A' && *text <= 'Z' ? *text - 'A' + 'a' : *text);
}

// Takes the lock "msmod", trying again every `ms` milliseconds.
void msv_lock(uint16_t ms)
{
    while (!lock_set(LOCKNAME))
        wdelay(ms);
}
void msv_unlock() { lock_clr(LOCKNAME); }

// mailserv.qvl for reading; null when there is none (or it will not open).
FILE *listfile_open() { return access(LISTFILE, F_OK) == 0 ? s_fopen(LISTFILE, "srt") : nullptr; }

std::string format(const char *fmt, const char *a, const char *b = "")
{
    char buf[400];
    snprintf(buf, sizeof buf, fmt, a, b);
    return buf;
}

// Prints a text of any length.
void put_all(const std::string &text)
{
    for (char c : text)
        put_char((unsigned char)c);
}

// The next line of the file without its line end, cut to MSV_LINELEN
// characters; false at the end of the file. Yields once per line.
bool msv_getline(FILE *in, std::string &line)
{
    waitevent(EV_TURN);
    line.clear();
    bool any = false;
    int c;
    while ((c = getc(in)) != EOF) {
        any = true;
        if (c == '\n')
            break;
        if (line.size() < MSV_LINELEN)
            line += (char)c;
    }
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return any;
}

void put_line(FILE *out, const std::string &line)
{
    if (!out)
        return;
    fwrite(line.data(), 1, line.size(), out);
    fputc('\n', out);
}

bool is_head(const std::string &line) { return !line.empty() && line[0] != ' '; }
bool is_maintainer(const std::string &line) { return line.size() > 1 && line[0] == ' ' && line[1] == ' '; }

// The member of a member line: its text behind the blanks up to the next blank.
std::string member_of(const std::string &line)
{
    size_t b = line.find_first_not_of(' ');
    if (line.empty() || line[0] != ' ' || b == std::string::npos)
        return "";
    return line.substr(b, line.find(' ', b) - b);
}

std::string first_word(const std::string &line) { return line.substr(0, line.find(' ')); }

// The session's option masks hold the list's options.
void set_listopts(const msvhead &h)
{
    char text[sizeof h.options + 2];
    snprintf(text, sizeof text, "-%s", h.options);
    ses().optset = 0;
    ses().optkeep = ~0u;
    parse_opts(text);
}
bool listopt(char letter) { return (ses().optset >> (letter - 'A')) & 1; }

// One list: its header and the lines up to the next header.
struct msvblock {
    std::string head;
    std::vector<std::string> lines;
};

// Reads the list whose header is at the file's position; the next header
// stays unread.
void read_block(FILE *in, msvblock &b)
{
    msv_getline(in, b.head);
    std::string line;
    for (;;) {
        long pos = ftell(in);
        if (!msv_getline(in, line))
            break;
        if (is_head(line)) {
            fseek(in, pos, SEEK_SET);
            break;
        }
        b.lines.push_back(line);
    }
}

// Finds a list under the lock: its header and lines; false when there is no
// such list (or no file).
bool find_list(const char *list, msvblock &b)
{
    FILE *in = listfile_open();
    bool found = in && mailsv_seek(in, nullptr, 1, list);
    if (found)
        read_block(in, b);
    if (in)
        s_fclose(in);
    return found;
}

void write_head(FILE *out, const msvhead &h)
{
    fprintf(out, "%s %s%s%s %s\n", h.name, h.serial, h.options[0] ? " -" : "", h.options, h.descr);
}

// The line of the member in the list, -1 none.
int member_at(const msvblock &b, const std::string &member)
{
    for (size_t i = 0; i < b.lines.size(); i++)
        if (member_of(b.lines[i]) == member)
            return (int)i;
    return -1;
}

// Adds a member line behind the list's last member.
void add_line(msvblock &b, const std::string &line)
{
    size_t at = b.lines.size();
    while (at > 0 && member_of(b.lines[at - 1]).empty())
        at--;
    b.lines.insert(b.lines.begin() + (long)at, line);
}

// A member may be listed when it is an address, no call, or a call whose
// user has a home BBS (where mails to it go).
bool member_ok(const char *member)
{
    char call[8];
    if (strchr(member, '@') || strlen(member) >= sizeof call)
        return true;
    strcpy(call, member);
    if (!call_ok(call))
        return true;
    char bbs[40] = "";
    user_mybbs(member, bbs, 0);
    return bbs[0] != 0;
}

bool all_digits(const char *text)
{
    if (!*text)
        return false;
    for (const char *p = text; *p; p++)
        if (*p < '0' || *p > '9')
            return false;
    return true;
}

// The decimal text plus one, of any length.
std::string next_serial(const char *serial)
{
    std::string s = all_digits(serial) ? serial : "0";
    int i = (int)s.size() - 1;
    for (; i >= 0 && s[(size_t)i] == '9'; i--)
        s[(size_t)i] = '0';
    if (i < 0)
        s.insert(s.begin(), '1');
    else
        s[(size_t)i]++;
    return s;
}

// Option letters as stored: upper case, sorted, each once, nothing else.
std::string option_letters(const char *text)
{
    std::string s;
    for (const char *p = text; *p; p++) {
        char c = upcase(*p);
        if (c >= 'A' && c <= 'Z' && s.find(c) == std::string::npos)
            s += c;
    }
    std::sort(s.begin(), s.end());
    return s;
}

// One change on the copy from `in` (positioned at the start) to `out`: false
// when it is refused (the refusal printed), else `done` holds the answer.
bool edit(int code, const char *list, const char *arg, FILE *in, FILE *out, std::string &done)
{
    session_t &s = ses();
    bool sysop = s.sysop != 0;
    int found = in ? mailsv_seek(in, out, 1, list) : 0;
    if (code == MSV_CREATE) {
        if (cfg.maillistserv == 2 && !sysop) {
            putf("%s", SYSOPONLY);
            return false;
        }
        if (found) {
            putf("%s already exists.\n", list);
            return false;
        }
        fprintf(out, "%s 1 \n  %s\n", list, s.call);
        done = format("%s has been created.\n", list);
        return true;
    }
    if (!found) {
        putf("A mailing list named %s does not exist.\n", list);
        return false;
    }
    bool closed = listopt('C');
    long head = ftell(in);
    bool maintainer = mailsv_seek(in, nullptr, 2, s.call) == 2;
    fseek(in, head, SEEK_SET);
    bool allowed = sysop || maintainer;
    switch (code) {
    case MSV_DELLIST:
        if (!sysop) {
            putf("%s", SYSOPONLY);
            return false;
        }
        break;
    case MSV_SERIAL:
        allowed = allowed || curtask->start == ST_MAILSV;
        break;
    case MSV_DELMAINT:
        allowed = sysop;
        break;
    case MSV_SUBSCRIBE:
        allowed = !closed || (sysop && !import_session());
        break;
    case MSV_UNSUBSCRIBE:
        allowed = true;
        break;
    }
    if (!allowed) {
        putf("%s", REFUSED);
        return false;
    }
    if ((code == MSV_ADDUSER || code == MSV_SUBSCRIBE || code == MSV_ADDMAINT) && !member_ok(arg)) {
        put_ms<118>(arg);
        return false;
    }

    msvblock b;
    read_block(in, b);
    msvhead h;
    mailsv_parsehead(b.head.c_str(), h);
    bool newhead = false;
    int at = member_at(b, arg);
    switch (code) {
    case MSV_DELLIST:
        done = format("Removed %s.\n", list);
        return true;   // neither the header nor a member is copied
    case MSV_DESCR: {
        const char *d = arg;
        while (*d == '-' || *d == ' ')
            d++;
        setfield(h.descr, d);
        rtrim(h.descr);
        newhead = true;
        done = format("New description of %s:\n%s\n", list, h.descr);
        break;
    }
    case MSV_OPTIONS: {
        std::string letters = option_letters(arg);
        setfield(h.options, letters.c_str());
        newhead = true;
        done = letters.empty() ? format("Options of %s deleted.\n", list)
                               : format("Options of %s set to '%s'.\n", list, letters.c_str());
        break;
    }
    case MSV_SERIAL:
        if (!all_digits(arg)) {
            putf("Invalid number.\n");
            return false;
        }
        setfield(h.serial, arg);
        newhead = true;
        done = format("The serial number of the mailing list %s has been set to %s.\n", list, h.serial);
        break;
    case MSV_ADDUSER:
    case MSV_SUBSCRIBE:
        if (at >= 0) {
            if (code == MSV_ADDUSER)
                put_all(format("%s is already a user of the mailing list %s.\n", arg, list));
            else
                put_all(format("You are already a user of the mailing list %s.\n", list));
            return false;
        }
        add_line(b, std::string(" ") + arg);
        done = code == MSV_ADDUSER ? format("%s is now a user of the mailing list %s.\n", arg, list)
                                   : format("You are now a user of the mailing list %s.\n", list);
        break;
    case MSV_DELUSER:
    case MSV_UNSUBSCRIBE:
        if (at < 0) {
            if (code == MSV_DELUSER)
                put_all(format("No user %s in the mailing list %s.\n", arg, list));
            else
                put_all(format("You aren't a user of the mailing list %s.\n", list));
            return false;
        }
        b.lines.erase(b.lines.begin() + at);
        done = code == MSV_DELUSER ? format("User %s has been deleted from the mailing list %s.\n", arg, list)
                                   : format("You have been deleted from the mailing list %s.\n", list);
        break;
    case MSV_ADDMAINT:
        if (at >= 0 && is_maintainer(b.lines[(size_t)at])) {
            put_all(format("%s is already a maintainer of the mailing list %s.\n", arg, list));
            return false;
        }
        if (at >= 0)
            b.lines.erase(b.lines.begin() + at);
        add_line(b, std::string("  ") + arg);
        done = format("%s is now a maintainer of the mailing list %s.\n", arg, list);
        break;
    case MSV_DELMAINT:
        if (at < 0 || !is_maintainer(b.lines[(size_t)at])) {
            put_all(format("%s is not a maintainer of the mailing list %s.\n", arg, list));
            return false;
        }
        b.lines[(size_t)at] = std::string(" ") + arg;
        done = format("User %s is no longer a maintainer of the mailing list %s.\n", arg, list);
        break;
    }
    if (newhead)
        write_head(out, h);
    else
        put_line(out, b.head);
    for (const std::string &line : b.lines)
        put_line(out, line);
    return true;
}

// mailsv_mod with "msmod" held by the caller.
int mod_locked(int code, const char *list, const char *arg)
{
    settaskfn("mailsv_mod");
    if (code < MSV_CREATE || code > MSV_UNSUBSCRIBE) {
        trace(2, 0, "maillistserv", "illegal modify-code");
        return 0;
    }
    FILE *out = s_fopen(WORKFILE, "swt");
    if (!out) {
        trace(3, 0, "mailsv:mod", "nopen tmp-file");
        return 0;
    }
    s_fsetopt(out, SO_DELDEATH);
    FILE *in = nullptr;
    if (access(LISTFILE, F_OK) == 0 && !(in = s_fopen(LISTFILE, "srt"))) {
        s_fclose(out);
        trace(3, 0, "mailsv:mod", "nopen mail-lisl");
        return 0;
    }
    std::string done;
    bool changed = edit(code, list, arg, in, out, done);
    if (in) {
        if (changed)
            mailsv_seek(in, out, 3, "");
        s_fclose(in);
    }
    changed = changed && !ferror(out);
    if (s_fclose(out))
        changed = false;
    // A refused change leaves mailserv.qvl untouched: the copy is dropped.
    if (changed && file_replace(WORKFILE, LISTFILE)) {
        trace(2, 0, "mailsv:mod", "cannot replace %s", LISTFILE);
        putf("Sorry, the mailing lists could not be changed.\n");
        changed = false;
    }
    if (!changed)
        filedel(WORKFILE);
    else
        put_all(done);
    return changed;
}

// The members of one list as `mailsv_info` shows them.
void show_info(const msvblock &b, int verbose)
{
    msvhead h;
    mailsv_parsehead(b.head.c_str(), h);
    if (verbose) {
        putf("Name of the mailing list: %s\n", h.name);
        putf("Next mail number: %s\n", h.serial);
        std::string shown;
        for (char c : std::string("CMU"))
            if (strchr(h.options, c))
                shown += c;
        if (!shown.empty())
            putf("Options: %s\n", shown.c_str());
        if (h.descr[0])
            putf("Description: %s\n", h.descr);
    } else if (h.descr[0])
        putf("Description of the mailing list: %s\n", h.descr);
    std::vector<std::string> maintainers, users;
    size_t width = 6;
    for (const std::string &line : b.lines) {
        std::string m = member_of(line);
        if (m.empty())
            continue;
        if (is_maintainer(line))
            maintainers.push_back(m);
        else {
            users.push_back(m);
            width = std::max(width, m.size());
        }
    }
    std::sort(maintainers.begin(), maintainers.end());
    std::sort(users.begin(), users.end());
    putf("Maintainers (%d):\n", (int)maintainers.size());
    for (size_t i = 0; i < maintainers.size(); i++) {
        put_all(format("%-7s", maintainers[i].c_str()));
        if (i % 11 == 10 || i + 1 == maintainers.size())
            putf("\n");
    }
    int column = (int)width + 1;   // the column width (longest user plus 2) less one
    size_t perline = (size_t)(79 / column);
    putf("Users (%d):\n", (int)users.size());
    for (size_t i = 0; i < users.size(); i++) {
        char cell[MSV_LINELEN + 2];
        snprintf(cell, sizeof cell, "%-*s", column, users[i].c_str());
        put_all(cell);
        if (i % perline == perline - 1 || i + 1 == users.size())
            putf("\n");
    }
}

// The call the session acts for, with its user record.
void become(const char *call)
{
    session_t &s = ses();
    char c[8];
    snprintf(c, sizeof c, "%s", call);
    setfield(s.call, c);
    if (!loaduser(c, &s.user, 1))
        userdefault(c, &s.user);
}

// The stored request from the beginning of its last R: line (the first one
// of the route) to its end, sent as the box reads a mail to a partner.
void copy_request()
{
    session_t &s = ses();
    become(cfg.boxcall);
    s.optkind = 5;
    char path[sizeof s.mailpath];
    setfield(path, s.mailpath);
    lower(path);
    FILE *f = s_fopen(path, "srb");
    if (!f) {
        trace(2, 0, "mailsv:ex", "fopen %s", path);
        return;
    }
    char buf[300];
    auto skip_line = [&](long &start) {
        start = ftell(f);
        if (!fgets(buf, sizeof buf, f))
            return false;
        bool rline = !strncmp(buf, "R:", 2);
        while (!strchr(buf, '\n') && fgets(buf, sizeof buf, f))
            ;
        return rline;
    };
    long start = 0;
    for (int i = 0; i < 4; i++)
        skip_line(start);
    long text = ftell(f), pos;
    while (skip_line(pos))
        text = pos;
    fseek(f, text, SEEK_SET);
    readmail(f, 0);
}

// Output into the reply file; back to none.
void output_to(FILE *f)
{
    session_t &s = ses();
    s.outfile = f;
    s.savedout = IO_NONE;
    s.savedin = IO_NONE;
    s.continuous = 1;
    curtask->outkind = IO_FILE;
}
// Whether the file took all that was written (false also when it was closed
// before); a reply or copy that is not whole on disk is never sent.
bool output_off()
{
    session_t &s = ses();
    bool whole = false;
    if (s.outfile) {
        whole = fflush(s.outfile) == 0 && !ferror(s.outfile);
        s_fclose(s.outfile);
    }
    s.outfile = nullptr;
    curtask->outkind = IO_NONE;
    return whole;
}

// One copy of the distributed mail: the send line, the text from the file.
void send_copy(const char *textfile, char *line)
{
    session_t &s = ses();
    s.infile = s_fopen(textfile, "srb");
    if (s.infile) {
        s.savedin = IO_NONE;
        curtask->inkind = IO_FILE;
        s.type = '?';
    }
    if (!s.infile || mbsend(line, 0) <= 0)
        trace(2, 0, "mailsv:ex", "err send %s", line);
    if (s.infile)
        s_fclose(s.infile);
    s.infile = nullptr;
    curtask->inkind = IO_NONE;
}

struct request {
    const char *title;     // of the stored mail
    const char *list;
    const char *subject;   // the title behind the list name
    char sender[7];
    int16_t lifetime;
    bool trusted;          // stored with a password login or sysop rights
};

// MAILTO: true when the mail went out to the list; false when the reply file
// holds the refusal to send back.
bool mailto(const request &r, const char *textfile)
{
    msv_lock(3096);
    FILE *in = listfile_open();
    if (!in || !mailsv_seek(in, nullptr, 1, r.list)) {
        putf("SEND %s Re: %s\n", r.sender, r.title);
        if (!in)
            put_ms<165>("MAILSERVER");
        else
            putf("A mailing list named %s does not exist.\n", r.list);
        if (in)
            s_fclose(in);
        msv_unlock();
        return false;
    }
    bool onlymaint = listopt('M'), onlyusers = listopt('U');
    long head = ftell(in);
    int role = mailsv_seek(in, nullptr, 2, r.sender);
    fseek(in, head, SEEK_SET);
    const char *refusal = onlymaint && role != 2 ? "Only maintainers may write a mail to the list %s.\n"
                          : onlyusers && !role   ? "Only users may write a mail to the list %s.\n"
                                                 : nullptr;
    if (refusal) {
        s_fclose(in);
        msv_unlock();
        putf("SEND %s Re: %s\n", r.sender, r.title);
        putf(refusal, r.list);
        return false;
    }
    msvblock b;
    read_block(in, b);
    s_fclose(in);
    msvhead h;
    mailsv_parsehead(b.head.c_str(), h);
    show_info(b, 0);
    putf("\nFor server redistribution write a mail to %s with title\n", cfg.boxcall);
    putf("\"MAILTO %s <title of the mail to be distributed>\".\n", r.list);
    putf("%s\n", std::string(79, '-').c_str());
    copy_request();
    if (!output_off()) {
        trace(2, 0, "mailsv:ex", "copy of %s for %s not written", ses().mailpath, r.list);
        msv_unlock();
        return true;
    }
    // The list's next serial is written before another MAILTO can read it.
    std::string serial = h.serial;
    if (!mod_locked(MSV_SERIAL, r.list, next_serial(h.serial).c_str()))
        trace(2, 0, "mailsv:ex", "serial of %s not raised", r.list);
    msv_unlock();

    become(cfg.maillistsender ? cfg.boxcall : r.sender);
    for (const std::string &line : b.lines) {
        waitevent(EV_TURN);
        if (member_of(line).empty())
            continue;
        std::string to = line;
        if (cfg.userpw >= 2 && !r.trusted)   // delivery in this box only
            to = to.substr(0, to.find('@')) + " @ " + cfg.boxcall;
        std::string send = to + " #" + std::to_string(r.lifetime) + " (" + r.list + " " + serial + ") " + r.subject;
        std::vector<char> buf(send.begin(), send.end());
        buf.push_back(0);
        send_copy(textfile, buf.data());
    }
    return true;
}

} // namespace

// --- mailserv.qvl -------------------------------------------------------------------------

void mailsv_parsehead(const char *line, msvhead &h)
{
    h = msvhead{};
    auto word = [&line](char *out, size_t size) {
        size_t n = strcspn(line, " ");
        snprintf(out, size, "%.*s", (int)std::min(n, size - 1), line);
        line += n;
        while (*line == ' ')
            line++;
    };
    word(h.name, sizeof h.name);
    word(h.serial, sizeof h.serial);
    if (!h.serial[0])
        strcpy(h.serial, "1");
    if (*line == '-') {
        line++;
        word(h.options, sizeof h.options);
    }
    setfield(h.descr, line);
    rtrim(h.descr);
}

int mailsv_seek(FILE *in, FILE *out, int kind, const char *key)
{
    settaskfn("mailsv_seek");
    std::string line;
    switch (kind) {
    case 1:
        for (;;) {
            long pos = ftell(in);
            if (!msv_getline(in, line))
                return 0;
            if (is_head(line) && first_word(line) == key) {
                fseek(in, pos, SEEK_SET);
                msvhead h;
                mailsv_parsehead(line.c_str(), h);
                set_listopts(h);
                return 1;
            }
            put_line(out, line);
        }
    case 2:
        if (!msv_getline(in, line))
            return 0;
        put_line(out, line);
        for (;;) {
            long pos = ftell(in);
            if (!msv_getline(in, line))
                return 0;
            if (is_head(line) || member_of(line) == key) {
                fseek(in, pos, SEEK_SET);
                return is_head(line) ? 0 : is_maintainer(line) ? 2 : 1;
            }
            put_line(out, line);
        }
    case 3:
        while (msv_getline(in, line))
            put_line(out, line);
        return 0;
    default:
        trace(2, 0, "mailsv", "invalid seek-code");
        return 0;
    }
}

int mailsv_mod(int code, const char *list, const char *arg)
{
    msv_lock(3094);
    int changed = mod_locked(code, list, arg);
    msv_unlock();
    return changed;
}

void mailsv_lists()
{
    settaskfn("mailsv_lists");
    msv_lock(3093);
    FILE *in = listfile_open();
    if (!in) {
        msv_unlock();
        putf("No mailing lists active.\n");
        return;
    }
    std::string line, shown;
    int users = 0, maintainers = 0;
    bool any = false;
    auto counts = [&] {
        char text[60];
        snprintf(text, sizeof text, "Users: %4d, Maintainers: %4d\n", users, maintainers);
        if (any)
            shown += text;
    };
    while (msv_getline(in, line)) {
        if (is_head(line)) {
            counts();
            msvhead h;
            mailsv_parsehead(line.c_str(), h);
            shown += format("%-10s", h.name);
            if (h.descr[0])
                shown += format(" - %s", h.descr);
            shown += "\n";
            users = maintainers = 0;
            any = true;
        } else if (!member_of(line).empty())
            ++(is_maintainer(line) ? maintainers : users);
    }
    counts();
    s_fclose(in);
    msv_unlock();
    put_all(shown);
}

void mailsv_info(const char *list, int verbose)
{
    settaskfn("mailsv_info");
    msvblock b;
    msv_lock(3093);
    bool found = find_list(list, b);
    msv_unlock();
    if (found)
        show_info(b, verbose);
    else
        put_all(format("No such mailing list: %s\n", list));
}

// --- the command ---------------------------------------------------------------------------

namespace {
// How a keyword takes its argument.
enum argform { AF_NAME, AF_TEXT, AF_OPTTEXT, AF_WORD, AF_WORDS, AF_INFO, AF_HELP };

struct msvrow {
    const char *word;
    int code;
    argform form;
    const char *syntax;
};

const msvrow rows[] = {
    {"NEWLIST", MSV_CREATE, AF_NAME, "Syntax: MAILserver +L <ListName>\n"},
    {"+L", MSV_CREATE, AF_NAME, "Syntax: MAILserver +L <ListName>\n"},
    {"DELLIST", MSV_DELLIST, AF_NAME, "Syntax: MAILserver -L <ListName>\n"},
    {"-L", MSV_DELLIST, AF_NAME, "Syntax: MAILserver -L <ListName>\n"},
    {"DESCRIPTION", MSV_DESCR, AF_TEXT, "Syntax: MAILserver DEScription <ListName> <Text>\n"},
    {"OPTIONS", MSV_OPTIONS, AF_OPTTEXT, "Syntax: MAILserver Options <ListName> [<Options>]\n"},
    {"ADDUSER", MSV_ADDUSER, AF_WORDS, "Syntax: MAILserver +U <ListName> <Call/Board>\n"},
    {"+U", MSV_ADDUSER, AF_WORDS, "Syntax: MAILserver +U <ListName> <Call/Board>\n"},
    {"DELUSER", MSV_DELUSER, AF_WORDS, "Syntax: MAILserver -U <ListName> <Call/Board>\n"},
    {"-U", MSV_DELUSER, AF_WORDS, "Syntax: MAILserver -U <ListName> <Call/Board>\n"},
    {"ADDMAINTAINER", MSV_ADDMAINT, AF_WORD, "Syntax: MAILserver +M <ListName> <Call/Board>\n"},
    {"+M", MSV_ADDMAINT, AF_WORD, "Syntax: MAILserver +M <ListName> <Call/Board>\n"},
    {"DELMAINTAINER", MSV_DELMAINT, AF_WORD, "Syntax: MAILserver -M <ListName> <Call/Board>\n"},
    {"-M", MSV_DELMAINT, AF_WORD, "Syntax: MAILserver -M <ListName> <Call/Board>\n"},
    {"INFO", 0, AF_INFO, nullptr},
    {"LIST", 0, AF_INFO, nullptr},
    {"SETNUMBER", MSV_SERIAL, AF_WORD, "Syntax: MAILserver SEtnumber <ListName> <Number>\n"},
    {"SUBSCRIBE", MSV_SUBSCRIBE, AF_NAME, "Syntax: MAILserver SUbscribe <ListName>\n"},
    {"UNSUBSCRIBE", MSV_UNSUBSCRIBE, AF_NAME, "Syntax: MAILserver Unsubscribe <ListName>\n"},
    {"HELP", 0, AF_HELP, nullptr},
};
constexpr size_t NROWS = sizeof rows / sizeof *rows;

// The next word behind the blanks, upper case, at most max characters (out
// holds max + 1); false when there is none or it is longer. p moves past it
// and the blanks behind it.
bool next_word(const char *&p, char *out, size_t max)
{
    while (*p == ' ')
        p++;
    size_t n = strcspn(p, " ");
    if (!n || n > max)
        return false;
    memcpy(out, p, n);
    out[n] = 0;
    strupr_ascii(out);
    p += n;
    while (*p == ' ')
        p++;
    return true;
}

// +U and -U: the list name and each member of the words.
bool each_member(const msvrow &row, const char *p)
{
    char words[CMDARG_SIZE];
    snprintf(words, sizeof words, "%s", p);
    uint8_t offsets[MAXWORDS + 1];
    int n = split_words(words, offsets);
    if (n < 2 || strlen(words + offsets[0]) > MSV_NAMELEN)
        return false;
    char list[MSV_NAMELEN + 1];
    snprintf(list, sizeof list, "%s", words + offsets[0]);
    strupr_ascii(list);
    for (int i = 1; i < n; i++) {
        char *member = words + offsets[i];
        strupr_ascii(member);
        mailsv_mod(row.code, list, member);
    }
    return true;
}

// The keyword's action on the rest of the argument; false when the argument
// does not fit it.
bool run_row(const msvrow &row, const char *p)
{
    char list[MSV_NAMELEN + 1], word[CMDARG_SIZE];
    switch (row.form) {
    case AF_INFO:
        if (next_word(p, word, sizeof word - 1))
            mailsv_info(word, 1);
        else
            mailsv_lists();
        return true;
    case AF_HELP:
        snprintf(word, sizeof word, "%s", *p ? p : "mailserver");
        mbhelp(word);
        return true;
    case AF_WORDS:
        return each_member(row, p);
    default:
        break;
    }
    if (!next_word(p, list, MSV_NAMELEN))
        return false;
    switch (row.form) {
    case AF_NAME:
        mailsv_mod(row.code, list, row.code == MSV_CREATE || row.code == MSV_DELLIST ? "" : ses().call);
        return true;
    case AF_TEXT:
    case AF_OPTTEXT:
        if (!*p && row.form == AF_TEXT)
            return false;
        snprintf(word, sizeof word, "%s", p);
        mailsv_mod(row.code, list, word);
        return true;
    default:   // AF_WORD
        if (!next_word(p, word, sizeof word - 1))
            return false;
        mailsv_mod(row.code, list, word);
        return true;
    }
}
} // namespace

void mailsv_cmd(char *arg)
{
    settaskfn("mailsv_cmd");
    if (!cfg.maillistserv) {
        putf("Sorry, mailing list server not enabled.\n");
        return;
    }
    static const char *words[NROWS + 1];
    for (size_t i = 0; i < NROWS; i++)
        words[i] = rows[i].word;
    const char *p = arg;
    int row = kwlookup(words, &p, 0);
    if (!row) {
        putf("Syntax: MAILserver +L | -L | +U | -U | +M | -M | I | SE | SU | U | H\n");
        return;
    }
    const msvrow &r = rows[row - 1];
    if (!run_row(r, p))
        putf("%s", r.syntax);
}

// --- the task "MailServ" -----------------------------------------------------------------

void mailsv_ex(char *)
{
    settaskfn("mailsv_ex");
    session_t *s = cursession;
    if (!s)
        return;
    curtask->start = ST_MAILSV;
    // The session is a copy of the storer's (its files, talk lines, partner
    // parameters and BIDs in reception stayed the storer's); the list server
    // is no login of its own.
    s->direct = 0;
    // The rights of the storer count only for where the copies may go.
    request r{};
    r.trusted = s->pwok || s->sysop;
    s->sysop = 0;
    s->pwok = r.trusted;

    char *title = (char *)t_malloc(sizeof s->subject, "msva");
    char *work = (char *)t_malloc(sizeof s->subject, "msvb");
    if (!title || !work)
        return;
    snprintf(title, sizeof s->subject, "%s", s->subject);
    snprintf(work, sizeof s->subject, "%s", s->subject);
    char what[sizeof s->subject], list[sizeof s->subject];
    char *rest = get_word(work, what, sizeof what - 1);
    rest = get_word(rest, list, sizeof list - 1);
    strupr_ascii(what);
    strupr_ascii(list);
    int kind = !strcmp(what, "MAILTO") ? 1 : !strcmp(what, "SUBSCRIBE") ? 2 : !strcmp(what, "UNSUBSCRIBE") ? 3 : 0;
    if (!kind || !list[0])
        return;
    r.title = title;
    r.list = list;
    r.subject = rest;

    settaskcmd("Mailing list server");
    setfield(s->uplink, "Mailsv");
    s->fwdmode = 0;
    markerased('W', 0, 0);
    setfield(r.sender, s->from);
    r.lifetime = s->lifetime;
    become(r.sender);

    char reply[40];
    snprintf(reply, sizeof reply, "temp/%s", workname_in("temp", ""));
    lower(reply);
    // Bytes: the copied request may end in a binary part.
    FILE *f = s_fopen(reply, "swb");
    if (!f) {
        int e = errno;
        trace(2, 0, "mailsv:ex", "fopen %s errno=%d %s", reply, e, strerror(e));
        return;
    }
    s_fsetopt(f, SO_DELDEATH);
    output_to(f);
    bool answer = true;
    if (kind == 1) {
        answer = !mailto(r, reply);
    } else {
        putf("SEND %s Re: %s\n", r.sender, title);
        mailsv_mod(kind == 2 ? MSV_SUBSCRIBE : MSV_UNSUBSCRIBE, list, r.sender);
    }
    if (!output_off())
        answer = false;   // a full disk: no half answer
    if (answer)
        import_mail_file(reply);
    filedel(reply);
}
