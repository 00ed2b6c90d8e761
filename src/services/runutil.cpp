// External utilities: the table of runutil.qvl, the RUNUTILS listing, and the
// run of a utility with its hand-over file and its results.
//
// runutil.qvl (home directory, text): one utility a line, ';' begins a
// comment, an empty line is an entry without a name; at most 253 characters:
//   WORD[*REST] program|"program text" [-FLAGS] description
// The characters before a '*' are the shortest accepted abbreviation.
//
// rundat.qvl (home directory, text with CR LF on disk) tells the program who
// called and where its results go: a summary line, then one "key value" line
// per key, the key in 11 columns. It is rewritten for every run under the
// named lock "rundat", held until the program has ended, so that a program
// always reads its own caller's data; the lock goes with a task that dies.
//
// Results: six names "temp/<unique name>" a run, made afresh; the program
// creates those it wants to return, read as text with LF or CR LF. Whatever
// it leaves is deleted after the run, or when the task dies before it was
// handled.
#include "services/runutil.h"
#include "services/yapp.h"

#include <cstdio>
#include <cstring>

#include "base/fileutil.h"
#include "base/fio.h"
#include "base/utils.h"
#include "kernel/sema.h"
#include "kernel/session.h"
#include "kernel/shell.h"
#include "kernel/startup.h"
#include "kernel/task.h"
#include "kernel/taskmem.h"
#include "kernel/trace.h"
#include "link/termio.h"
#include "platform/files.h"
#include "users/cmd.h"
#include "users/import.h"

runutil *runtab;
int runutil_count;

namespace {
const char *const RUNUTIL_QVL = "runutil.qvl";
const char *const RUNDAT_QVL = "rundat.qvl";
const char *const RUNLOCK = "rundat";
constexpr int LINE_MAX = 253;       // characters of a runutil.qvl line
constexpr int COMMAND_MAX = 10;     // characters of a typed command word
constexpr int ARGS_MAX = 129;       // characters of the arguments
const char *const FLAGLETTERS = "ASFQCIPDT";

// The result files of a run, in the order their names are made.
enum { R_TXT, R_BIN, R_ABIN, R_YAPP, R_IMP, R_USERIMP, R_COUNT };
constexpr int RNAME = 16;           // "temp/" and a unique name
typedef char resultnames[R_COUNT][RNAME];

// --- reading the table ------------------------------------------------------------------------

// The next line of the file without its line end, cut to LINE_MAX and without
// trailing blanks; false at the end of the file.
bool read_line(FILE *f, char *line)
{
    line[0] = 0;
    size_t n = 0;
    int c;
    while ((c = fgetc(f)) != EOF && c != '\n')
        if (n < (size_t)LINE_MAX)
            line[n++] = (char)c;
    if (c == EOF && n == 0)
        return false;
    line[n] = 0;
    rtrim(line);
    return true;
}

template <size_t N> void copy_cut(char (&field)[N], const char *text, size_t len)
{
    if (len > N - 1)
        len = N - 1;
    memcpy(field, text, len);
    field[len] = 0;
}

// --- the hand-over file ----------------------------------------------------------------------

// A fixed text field of a record, which need not be terminated.
template <size_t N> std::string fld(const char (&field)[N]) { return std::string(field, strnlen(field, N)); }

void write_rundat(const resultnames &names, const char *cmdline)
{
    session_t *s = cursession;
    const user_t &u = s->user;
    FILE *f = s_fopen(RUNDAT_QVL, "swt");
    if (!f) {
        trace(1, 0, "runutil", "cannot create %s", RUNDAT_QVL);
        return;
    }
    s_fsetopt(f, SO_DELDEATH);
    std::string call = fld(u.call), mybbs = fld(u.mybbs), name = fld(u.name), speech = fld(u.speech),
                digi = fld(u.digi);
    fprintf(f, "%s %s %s %s %d %d %d %d %s\n", call.c_str(), mybbs.c_str(), name.c_str(), speech.c_str(), s->pwok,
            s->sysop, u.status, u.helplevel, digi.c_str());
    fprintf(f, "call       %s\n", call.c_str());
    fprintf(f, "mybbs      %s\n", mybbs.c_str());
    fprintf(f, "name       %s\n", name.c_str());
    fprintf(f, "language   %s\n", speech.c_str());
    fprintf(f, "password   %d\n", s->pwok);
    fprintf(f, "sysop      %d\n", s->sysop);
    fprintf(f, "status     %d\n", u.status);
    fprintf(f, "helplevel  %d\n", u.helplevel);
    fprintf(f, "digi       %s\n", digi.c_str());
    fprintf(f, "txt_output %s\n", names[R_TXT]);
    fprintf(f, "bin_output %s\n", names[R_BIN]);
    fprintf(f, "imp_output %s\n", names[R_IMP]);
    fprintf(f, "user_imp   %s\n", names[R_USERIMP]);
    fprintf(f, "cmdline    %s\n", cmdline);
    fprintf(f, "login_time %lu\n", (unsigned long)s->login_time);
    fprintf(f, "board      %s\n", fld(s->board).c_str());
    fprintf(f, "abinoutput %s\n", names[R_ABIN]);
    fprintf(f, "yappoutput %s\n", names[R_YAPP]);
    if (features && features->dudadado)
        fprintf(f, "fspath     %s\n", fld(s->fspath).c_str());
    if (s_fclose(f))
        trace(1, 0, "runutil", "cannot write %s", RUNDAT_QVL);
}

// --- results ------------------------------------------------------------------------------------

// The names of the run each task has on hand, deleted should the task die
// before it handled them.
resultnames pending[MAXTASKS];

void drop_results(void *arg)
{
    for (char *name : *(resultnames *)arg) {
        if (name[0] && pf_isregular(name))
            filedel(name);
        name[0] = 0;
    }
}

// Makes the six names of a run, owned by the current task.
resultnames &make_names()
{
    static resultnames outside;
    resultnames *names = &outside;
    if (curtask && curtid >= 0 && curtid < MAXTASKS) {
        names = &pending[curtid];
        bool known = false;
        for (int i = 0; i < curtask->atkillcnt; i++)
            known |= curtask->atkill[i] == drop_results && curtask->atkillarg[i] == names;
        if (!known)
            atkill2(drop_results, names);
    }
    for (char *name : *names) {
        snprintf(name, RNAME, "temp/%s", workname_in("temp", ""));
        for (char *p = name; *p; p++)
            if (*p >= 'A' && *p <= 'Z')
                *p = (char)(*p - 'A' + 'a');
    }
    return *names;
}

bool made(const char *name) { return name[0] && pf_isregular(name); }

// Every byte of the file as it is, then the file goes.
void send_raw(const char *path)
{
    FILE *f = s_fopen(path, "lrb");
    if (!f) {
        filedel(path);
        return;
    }
    s_fsetopt(f, SO_DELCLOSE);
    unsigned char buf[256];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) {
        for (size_t i = 0; i < n; i++)
            put_raw(buf[i]);
        fio_progress();
    }
    put_flush();
    s_fclose(f);
}

// The session reads its next command lines from the file, which goes when it
// has been read. Not while the session's output goes to a file, nor while its
// input already comes from one: that file's unread lines would be lost.
void take_commands(const char *path)
{
    session_t *s = cursession;
    FILE *f = nullptr;
    if (curtask->outkind == IO_FILE || curtask->inkind == IO_FILE)
        trace(1, 0, "runutil", "user_imp %s not taken: input or output is a file", path);
    else
        f = s_fopen(path, "lrt");
    if (!f) {
        filedel(path);
        return;
    }
    s_fsetopt(f, SO_DELCLOSE);
    s->savedin = (uint8_t)curtask->inkind;
    s->infile = f;
    curtask->inkind = IO_FILE;
}

void return_results(resultnames &names)
{
    if (made(names[R_TXT]))
        fio_sendfile(names[R_TXT], 0);
    if (made(names[R_BIN]))
        send_raw(names[R_BIN]);
    if (made(names[R_ABIN]))
        fio_sendfile(names[R_ABIN], 1);
    if (made(names[R_YAPP])) {
        // Programs without YAPP name the file but never send it.
        if (features && features->yapp)
            fio_sendfile(fio_yapp_ctor(nullptr), names[R_YAPP]);
        else
            filedel(names[R_YAPP]);
    }
    if (made(names[R_USERIMP]))
        take_commands(names[R_USERIMP]);
    names[R_USERIMP][0] = 0;   // the session's input file now, deleted when closed
    if (made(names[R_IMP]))
        startimport_scratch(names[R_IMP]);
    names[R_IMP][0] = 0;       // the import task's now
}

// Runs the utility for the command line (its arguments cut to ARGS_MAX).
void run(const runutil u, const char *cmdline, const char *args)
{
    bool handover = !(u.flags & RU_Q), results = handover || (u.flags & RU_D);
    std::vector<std::string> words = runutil_argv(u, args);
    std::vector<const char *> argv;
    for (const std::string &w : words)
        argv.push_back(w.c_str());
    argv.push_back(nullptr);
    int mode = (u.flags & RU_A) ? 3 : (u.flags & RU_I) ? 0 : 2;

    while (!lock_set(RUNLOCK)) {
        if (!t_canswitch()) {
            trace(1, 0, "runutil", "%s: another run holds %s", u.name, RUNLOCK);
            return;
        }
        wdelay(100);
    }
    resultnames *names = results ? &make_names() : nullptr;
    if (handover)
        write_rundat(*names, cmdline);   // a hand-over always comes with result names
    putf("\n");
    int result = dosshellv(argv.data(), mode);
    lock_clr(RUNLOCK);
    if (!names)
        return;
    if (result != 0)
        trace(1, 0, "runutil", "%s ended with %d, results dropped", u.name, result);
    else
        return_results(*names);
    drop_results(names);
}
} // namespace

void runutil_parse(const char *text, runutil &e)
{
    e = runutil{};
    char line[LINE_MAX + 1];
    snprintf(line, sizeof line, "%s", text ? text : "");
    rtrim(line);
    char *p = line;

    // The command word, its '*' taken out.
    size_t n = strcspn(p, " ");
    size_t star = n, len = 0;
    for (size_t i = 0; i < n; i++) {
        if (p[i] == '*') {
            if (star == n)
                star = len;
        } else if (len < sizeof e.name - 1)
            e.name[len++] = upcase(p[i]);
    }
    e.name[len] = 0;
    e.minlen = (uint16_t)(star < len ? star : len);
    p += n;

    // The program: a word, or a text in double quotes.
    while (*p == ' ')
        p++;
    if (*p == '"') {
        p++;
        n = strcspn(p, "\"");
        copy_cut(e.program, p, n);
        p += n;
        if (*p == '"')
            p++;
    } else {
        n = strcspn(p, " ");
        copy_cut(e.program, p, n);
        p += n;
    }

    scan_opts(p, &e.flags);
    while (*p == ' ')
        p++;
    copy_cut(e.descr, p, strlen(p));
}

void runutil_init()
{
    settaskfn("runutil_init");
    FILE *f = s_fopen(RUNUTIL_QVL, "srt");
    runutil_count = 0;
    if (!f)
        return;
    std::vector<runutil> entries;
    char line[LINE_MAX + 1];
    while (read_line(f, line))
        if (line[0] != ';') {
            entries.emplace_back();
            runutil_parse(line, entries.back());
        }
    s_fclose(f);
    if (runtab)
        t_free(runtab);
    runtab = nullptr;
    constexpr size_t room = UINT16_MAX / sizeof(runutil);
    if (entries.size() > room) {
        trace(2, 0, "runutil_init", "%zu runutils, only %zu taken", entries.size(), room);
        entries.resize(room);
    }
    if (!entries.empty()) {
        runtab = (runutil *)t_malloc((uint16_t)(entries.size() * sizeof(runutil)), "*run");
        if (!runtab) {
            trace(2, 0, "runutil_init", "no memory for %zu runutils", entries.size());
            return;
        }
        memcpy((void *)runtab, entries.data(), entries.size() * sizeof(runutil));
        runutil_count = (int)entries.size();
    }
    trace(0, 0, "runutils", "%d runutils activated", runutil_count);
    if (cursession && cursession->call[0] && runutil_count)
        putf("%d runutils.\n", runutil_count);
}

void runutil_list(char *arg)
{
    settaskfn("runutil_list");
    if (!runutil_count || !runtab) {
        putf("No runutils active.\n");
        return;
    }
    uint32_t opts = 0;
    scan_opts(arg, &opts);
    auto has = [opts](char letter) { return (opts >> (letter - 'A')) & 1; };
    putf("%-14s", "Command");
    if (has('L'))
        putf(" %-19s %s", "External program", FLAGLETTERS);
    putf("\n");
    for (int i = 0; i < runutil_count && !stopcheck(); i++) {
        const runutil &u = runtab[i];
        if (((u.flags & RU_S) && !has('S')) || (has('I') && !(u.flags & RU_I)))
            continue;
        char shown[sizeof u.name + 2];
        size_t len = strlen(u.name);
        if (u.minlen < len)
            snprintf(shown, sizeof shown, "%.*s(%s)", (int)u.minlen, u.name, u.name + u.minlen);
        else
            snprintf(shown, sizeof shown, "%s", u.name);
        putf("%-14s ", shown);
        if (has('L')) {
            char digits[10];
            for (int k = 0; k < 9; k++)
                digits[k] = (u.flags >> (FLAGLETTERS[k] - 'A')) & 1 ? '1' : '0';
            digits[9] = 0;
            putf("%-19s %s", u.program, digits);
        }
        putf(" %s\n", u.descr);
    }
    putf("%d runutils active\n", runutil_count);
}

const runutil *runutil_find(const char *command)
{
    size_t len = strlen(command);
    for (int i = 0; runtab && i < runutil_count; i++)
        if (runtab[i].minlen <= len && !strncmp(runtab[i].name, command, len))
            return &runtab[i];
    return nullptr;
}

std::vector<std::string> runutil_argv(const runutil &u, const char *args)
{
    std::vector<std::string> argv;
    auto split = [&argv](const std::string &text) {
        for (size_t b = 0; (b = text.find_first_not_of(' ', b)) != std::string::npos;) {
            size_t e = text.find(' ', b);
            argv.push_back(text.substr(b, e == std::string::npos ? std::string::npos : e - b));
            b = e;
        }
    };
    split(u.program);
    if (argv.empty())
        return argv;   // no program: nothing runs
    if (argv[0].find('/') == std::string::npos) {
        std::string inhome = (homedir.empty() ? "." : homedir) + "/" + argv[0];
        if (pf_isregular(inhome.c_str()))
            argv[0] = "./" + argv[0];   // programs start in the home directory
    }
    if (!(u.flags & RU_C) && args) {
        std::string a = args;
        split(a.substr(0, a.find_first_of("|><")));
    }
    return argv;
}

int runutil_exec(char *line)
{
    settaskfn("runutil_exec");
    session_t *s = cursession;
    if (!runutil_count || !runtab || !line || !s)
        return 0;
    const char *p = line + blankcount(line);
    size_t n = strcspn(p, " ");
    char command[COMMAND_MAX + 1];
    copy_cut(command, p, n);
    strupr_ascii(command);
    if (!command[0])
        return 0;
    const char *rest = p + n;
    while (*rest == ' ')
        rest++;
    char args[ARGS_MAX + 1];
    snprintf(args, sizeof args, "%s", rest);

    const runutil *u = runutil_find(command);
    if (!u)
        return 0;
    if ((u->flags & RU_S) && !s->sysop)
        return cmd_refused(UJ_TELL);
    if (!(u->flags & RU_I) && cmd_refused(UJ_TELL))
        return 1;
    if ((u->flags & RU_P) && !s->pwok && !s->sysop)
        return 0;
    if (!(u->flags & RU_F) != !s->fsmode)
        return 0;
    // A copy: NEW may load a new table while the run waits.
    run(*u, p, args);
    return 1;
}
