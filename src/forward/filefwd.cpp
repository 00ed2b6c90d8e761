// Forward-file import and export (see filefwd.h). Both run inside the calling
// task, a sysop session or an outgoing forward task, as the partner: the
// session's call becomes the partner's and its mode the file exchange (3), in
// which the plain-text machine takes every offer as accepted and ends texts
// with "/EX". Input and output are switched to the file and given back after.
#include "forward/filefwd.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <unistd.h>

#include "base/config.h"
#include "base/datetime.h"
#include "base/fileutil.h"
#include "base/utils.h"
#include "forward/ascii.h"
#include "forward/fwdconfig.h"
#include "forward/fwdsess.h"
#include "forward/wprec.h"
#include "kernel/sema.h"
#include "kernel/session.h"
#include "kernel/task.h"
#include "kernel/taskmem.h"
#include "kernel/trace.h"
#include "link/termio.h"
#include "platform/clock.h"

namespace {
constexpr int CALLWORD = 6;     // a partner call
constexpr int LETTERSWORD = 20; // the letters after -S
constexpr int FILEWORD = 50;    // a file name
constexpr int FILEPATHWORD = 20;   // a name in a "FILE:" path
constexpr uint32_t REPUBLISH = 18000;   // seconds between two routing records of a partner
constexpr int32_t FILEQUALITY = 16383;  // the link quality a file exchange publishes

uint32_t letters_of(const char *text)
{
    uint32_t mask = 0;
    for (const char *p = text; *p; p++)
        if (isalpha((unsigned char)*p))
            mask |= fwdopt((char)toupper((unsigned char)*p));
    return mask;
}

const char *import_syntax = "Syntax: FWDIMPORT <partner_call> <file>\n";
const char *export_syntax = "Syntax: FWDEXPORT [-<option>] <partner_call> <file>\n";

// One parsed command "[-<option> [<letters>]] <partner_call> <file>".
struct fwdfile_cmd {
    char option = 0;
    char letters[LETTERSWORD + 1] = "";
    char call[CALLWORD + 1] = "";
    char file[FILEWORD + 1] = "";
};

// A whole word at p, kept to max characters.
char *take_word(char *p, char *out, size_t max)
{
    char word[128];
    p = get_word(p, word, (int)sizeof word - 1);
    size_t n = strnlen(word, max);
    memcpy(out, word, n);
    out[n] = 0;
    return p;
}

// Parses the argument; false after the answer for a bad one.
bool parse(char *argument, const char *syntax, fwdfile_cmd &c)
{
    char *p = argument;
    while (*p == ' ')
        p++;
    if (*p == '-') {
        char word[LETTERSWORD + 1];
        p = take_word(p, word, LETTERSWORD);
        c.option = (char)toupper((unsigned char)word[1]);
        if (!strchr("BDFS", c.option) || !c.option) {
            put_ms<188>(c.option ? c.option : '-');
            return false;
        }
        if (c.option == 'S')
            p = take_word(p, c.letters, LETTERSWORD);
    }
    char call[CALLWORD + 4];
    p = take_word(p, call, sizeof call - 1);
    strupr_ascii(call);
    if (strlen(call) > CALLWORD || fwdidx(call) < 0) {
        if (!call[0]) {
            putf("%s", syntax);
            return false;
        }
        putf("\"%s\" not found in fwd.qvl.\n", call);
        return false;
    }
    setfield(c.call, call);
    get_word_q(p, c.file, FILEWORD);
    if (!c.file[0]) {
        putf("%s", syntax);
        return false;
    }
    return true;
}

// The start of both commands: their directory, the syntax for an empty
// argument, the trace, the parsed command. False when refused.
bool begin(char *argument, const char *name, const char *dir, const char *syntax, fwdfile_cmd &c)
{
    if (!cursession || !curtask || !argument)
        return false;
    xmkdir(dir);
    if (!argument[strspn(argument, " ")]) {
        putf("%s", syntax);
        return false;
    }
    trace(0, 0, name, "%s", argument);
    return parse(argument, syntax, c);
}

// What the session was before the exchange made it act as the partner.
struct saved_session {
    char call[sizeof session_t::call];
    int16_t fwdmode, userjob;
    uint32_t options;
    uint8_t sysop, pwok, continuous;

    explicit saved_session(const session_t &s)
        : fwdmode(s.fwdmode), userjob(s.userjob), options(s.options), sysop(s.sysop), pwok(s.pwok),
          continuous(s.continuous)
    {
        setfield(call, s.call);
    }
    void restore(session_t &s) const
    {
        setfield(s.call, call);
        s.fwdmode = fwdmode;
        s.userjob = userjob;
        s.options = options;
        s.sysop = sysop;
        s.pwok = pwok;
        s.continuous = continuous;
    }
};

void act_as(session_t &s, const char *call, uint32_t letters)
{
    setfield(s.call, call);
    s.fwdmode = 3;
    s.options = letters;
}

// Tasks whose export could not write its file.
std::set<int> write_failed;

// A name of a "FILE:" path: lower case, and a plain file name.
bool plain_name(std::string &name)
{
    for (char &c : name)
        c = (char)tolower((unsigned char)c);
    if (name.empty() || name[0] == '.')
        return false;
    for (char c : name)
        if (!isalnum((unsigned char)c) && c != '.' && c != '_' && c != '-')
            return false;
    return true;
}

// The partner's routing record of a file exchange, at most every 5 hours.
void publish_file_link(fwdpara &p)
{
    uint32_t now = now_utc();
    if (now - p.rtime <= REPUBLISH)
        return;
    wprec *w = (wprec *)t_malloc(sizeof(wprec), "wps");
    if (!w)
        return;
    memset(w, 0, sizeof *w);
    setfield(w->home, p.call);
    w->version = 10;
    w->time = now;
    w->hops = 1;
    w->quality = FILEQUALITY;
    char call[8];
    setfield(call, p.call);
    wlog("F ", call);
    add_wpr(w);
    t_free(w);
    p.rtime = now;
}
} // namespace

uint32_t fwdfile_letters(char option, const char *letters)
{
    switch (option) {
    case 'B':
        return letters_of("ADFGMRW");
    case 'D':
        return letters_of("ADHMR");
    case 'S':
        return letters_of(letters ? letters : "");
    default:
        return letters_of("AFHMR");
    }
}

int fwd_import(char *argument)
{
    settaskfn("fwd_import");
    fwdfile_cmd c;
    if (!begin(argument, "fwd_import", "fwd/import", import_syntax, c))
        return 0;
    session_t &s = *cursession;
    task_t *t = curtask;
    putf("Importing forward-file from %s (file %s)\n", c.call, c.file);
    // Read as bytes: a binary part passes unchanged, and a Ctrl-Z ends only
    // the message it stands in.
    FILE *f = s_fopen(c.file, "lrb");
    if (!f) {
        put_ms<172>(c.file);
        return 0;
    }
    FILE *infile = s.infile;
    uint8_t savedin = s.savedin, savedout = s.savedout;
    int16_t inkind = t->inkind;
    saved_session before(s);
    s.infile = f;
    t->inkind = IO_FILE;
    s.savedin = IO_NONE;
    s.savedout = (uint8_t)t->outkind;
    t->outkind = IO_NONE;
    act_as(s, c.call, fwdfile_letters('B', nullptr));
    // The file is text from outside: it runs without the rights of whoever
    // started it, as in a forward task's import.
    s.sysop = 0;
    s.pwok = 0;
    fwdtrace_line("---- ", "fwdimport - start", '-');
    while (fwdcmd() == 0)
        ;
    bool bad = t->inkind == IO_FILE;
    if (bad) {
        fwdtrace_line("---- ", "fwdimport - terminated - bad import file", '-');
        if (s.infile)
            s_fclose(s.infile);
    } else
        fwdtrace_line("---- ", "fwdimport - end", '-');
    s.infile = infile;
    s.savedin = savedin;
    t->inkind = inkind;
    t->outkind = s.savedout;
    s.savedout = savedout;
    before.restore(s);
    if (bad)
        putf("Import terminated, bad import file.\n");
    int16_t i = fwdidx(c.call);
    if (i >= 0) {
        fp[i].lastin = now_utc();
        fp[i].incount++;
    }
    return 1;
}

int fwd_export(char *argument)
{
    settaskfn("fwd_export");
    fwdfile_cmd c;
    if (!begin(argument, "fwd_export", "fwd/export", export_syntax, c))
        return 0;
    // A link session with the partner takes its queues itself: both would
    // send the same entries.
    if (fwdbusy(c.call)) {
        putf("%s is in a forward session, nothing exported.\n", c.call);
        return 0;
    }
    session_t &s = *cursession;
    task_t *t = curtask;
    putf("Exporting forward-file for %s (file %s)\n", c.call, c.file);
    saved_session before(s);
    act_as(s, c.call, fwdfile_letters(c.option, c.letters));
    // Sending from now on, so that a link session with the partner that
    // starts meanwhile sees this one and leaves the queues alone.
    s.userjob = 2;
    bool written = false, failed = false;
    if (t->outkind == IO_FILE || (t->inkind == IO_FILE && t->outkind != IO_NONE)) {
        trace(0, 0, "fwd_export", "%s: output busy", c.call);
    } else if (FILE *f = s_fopen(c.file, "lab")) {
        FILE *outfile = s.outfile;
        uint8_t savedin = s.savedin, savedout = s.savedout;
        s.outfile = f;
        s.savedout = (uint8_t)t->outkind;
        s.savedin = (uint8_t)t->inkind;
        t->outkind = IO_FILE;
        t->inkind = IO_NONE;
        s.continuous = 1;
        write_failed.erase(curtid);
        fwdtrace_line("---- ", "fwdexport - start", '-');
        int r = 0;
        if (s.options & (fwdopt('W') | fwdopt('F'))) {
            gen_wpmail(c.call);
            wdelay(349);
        } else if (s.options & fwdopt('D'))
            r = scan_emfile("fwd/m_");
        // User mail first; bulletins give way to user mail queued meanwhile.
        while (r != 4 && (r = scan_fwdfile('u')) != 4 && (r = scan_fwdfile('i')) == 3)
            ;
        forget_later();
        fwdtrace_line("---- ", "fwdexport - end", '-');
        // The output may have been given back already when something read
        // the ended input; the file is then closed.
        failed = write_failed.erase(curtid) > 0;
        if (s.outfile) {
            if (fflush(s.outfile) != 0 || ferror(s.outfile))
                failed = true;
            if (s_fclose(s.outfile) != 0)
                failed = true;
        }
        s.outfile = outfile;
        t->outkind = s.savedout;
        t->inkind = s.savedin;
        s.savedout = savedout;
        s.savedin = savedin;
        written = !failed;
    } else {
        put_ms<172>(c.file);
    }
    before.restore(s);
    if (failed)
        putf("Export terminated, write error on %s.\n", c.file);
    if (!written)
        return 0;
    int16_t i = fwdidx(c.call);
    if (i >= 0) {
        fwdpara &p = fp[i];
        p.lastout = now_utc();
        p.outcount++;
        p.failcnt = 0;
        publish_file_link(p);
    }
    return 1;
}

bool fwdfile_flushed()
{
    session_t *s = cursession;
    if (!s || s->fwdmode != 3 || !curtask || curtask->outkind != IO_FILE || !s->outfile)
        return true;
    int e = 0;
    if (fflush(s->outfile) != 0 || ferror(s->outfile))
        e = errno ? errno : EIO;
    else if (int fd = fileno(s->outfile); fd >= 0 && fsync(fd) != 0 && errno != EINVAL && errno != EROFS)
        e = errno;
    if (!e)
        return true;
    trace(2, 0, "fwd_export", "%s: write error %d %s", s->call, e, strerror(e));
    write_failed.insert(curtid);
    return false;
}

bool fwdfile_args(const char *call, const char *path, std::string &import_arg, std::string &export_arg)
{
    char rest[128];
    snprintf(rest, sizeof rest, "%s", strlen(path) > 5 ? path + 5 : "");
    char imp[FILEPATHWORD + 1], exp[FILEPATHWORD + 1], opt[FILEPATHWORD + 1];
    char *p = take_word(rest, imp, FILEPATHWORD);
    p = take_word(p, exp, FILEPATHWORD);
    take_word(p, opt, FILEPATHWORD);
    std::string lcall = call;
    std::string in = imp[0] ? imp : lcall + ".imp";
    std::string out = exp[0] ? exp : lcall + ".exp";
    if (!plain_name(in) || !plain_name(out)) {
        trace(2, 0, "fwdsend", "%s: bad file name in path %s", call, path);
        return false;
    }
    import_arg = std::string(call) + " fwd/import/" + in;
    char o = (char)toupper((unsigned char)opt[0]);
    export_arg = (o && strchr("BDF", o) ? std::string("-") + o + " " : std::string()) + call + " fwd/export/" + out;
    return true;
}

void fwdfile_session(const char *call, const char *path)
{
    std::string imp, exp;
    if (!fwdfile_args(call, path, imp, exp))
        return;
    fwd_import(imp.data());
    fwd_export(exp.data());
}
