// The sysop command table and its commands, the disk-space banner, the IMPORT
// of a command file and the viewer and searcher of text files.
//
// File arguments are the sysop's own typed names, taken relative to the home
// directory as given (the sysop also has the shell). Names that the box builds
// into a fixed path (the partner of TGREP) must be plain names.
#include "users/sysop.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <strings.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/config.h"
#include "base/fileutil.h"
#include "base/fio.h"
#include "base/md.h"
#include "base/texts.h"
#include "base/utils.h"
#include "forward/afwd.h"
#include "forward/filefwd.h"
#include "forward/fwdconfig.h"
#include "forward/fwdsess.h"
#include "forward/hadr.h"
#include "kernel/sema.h"
#include "kernel/session.h"
#include "kernel/shell.h"
#include "kernel/startup.h"
#include "kernel/task.h"
#include "kernel/taskmem.h"
#include "kernel/tasklist.h"
#include "kernel/trace.h"
#include "link/l2.h"
#include "link/termio.h"
#include "services/jobs.h"
#include "services/runutil.h"
#include "services/yapp.h"
#include "store/beacon.h"
#include "store/bid.h"
#include "store/convert.h"
#include "store/listfile.h"
#include "store/listing.h"
#include "store/read.h"
#include "store/reject.h"
#include "store/tree.h"
#include "users/alter.h"
#include "users/cmd.h"
#include "users/import.h"
#include "users/login.h"
#include "users/passwd.h"
#include "users/user.h"

namespace {
// Bit for an option letter: 'A' is bit 0, 'I' is bit 8 (256). The letter must be a capital,
// because 'a' would shift by 32, more than the type holds.
constexpr uint32_t opt(char letter) { return 1u << (letter - 'A'); }

// Dereferences cursession without a check. mbsysop runs no row unless a session exists, so the row
// functions can rely on it.
session_t &ses() { return *cursession; }

// A row whose operation this program does not have: text 165 with its word.
void unavailable(const char *word) { put_ms<165>(word); }

// The first word of arg, at most max characters, into buf; buf.
char *first_word(char *arg, char *buf, int max)
{
    get_word(arg, buf, max);
    return buf;
}

// The options of a search after the command's option words were parsed: the
// letters switched on, and I (ignore case) unless the command switched it off.
uint32_t search_flags()
{
    const session_t &s = ses();
    return s.optset | (s.optkeep & opt('I'));
}

// --- rows -------------------------------------------------------------------------------
void r_connect(char *arg) { downlink(arg); }

// Shared by LOGIN (type 1) and CALL (type 0). An unusable call ends here with the syntax line,
// before the session is touched.
void r_login(char *arg, int type)
{
    char call[8];
    get_word(arg, call, 6);
    if (!call_ok(call)) {
        putf(type ? "Syntax: LOGIN <new logincall>\n" : "Syntax: CALL <new logincall>\n");
        return;
    }
    // mblogin gets a copy of the uplink, so its argument does not point into the session it is
    // logging in again.
    char channel[sizeof ses().uplink];
    memcpy(channel, ses().uplink, sizeof channel);
    mblogin(call, type, channel);
    char text[20];
    snprintf(text, sizeof text, "%s", type ? "login changed" : "call changed");
    cmdlog(text);
    if (type)
        putf("login: call changed.\n");
    else
        ses().msgver--;
}
void r_logincall(char *arg) { r_login(arg, 1); }
void r_call(char *arg) { r_login(arg, 0); }

void r_oshell(char *arg)
{
    // Mode 0 when either side of the task is a file, since no terminal is there to type at;
    // otherwise 1 with cfg.dosinput set and 2 without it.
    int mode = (curtask->inkind == IO_FILE || curtask->outkind == IO_FILE) ? 0 : cfg.dosinput ? 1 : 2;
    dosshell(arg, mode);
}

void r_tnc(char *) { unavailable("TNC"); }
void r_w2(char *) { newtask(TF_SESSION | TF_WINDOW | TF_FOCUS, 0, conwin, cfg.sysopcall); }
void r_uwin(char *) { newtask(TF_SESSION | TF_WINDOW | TF_FOCUS, 0, monwin, "Users"); }
void r_twin(char *arg) { newtask(TF_SESSION | TF_WINDOW, 0, taskwin, arg); }

// The file a row names: the first word of its argument, read as a sysop file
// name. Every file row takes its name through here, so names read alike everywhere.
void file_arg(char *arg, char *name, int max) { sysop_path(first_word(arg, name, max)); }

// RTEXT, CAT, WTEXT, RPRG, RBIN, WPRG, WBIN, WYAPP, RYAPP: one transfer of the named file.
template <class kind> void transfer(char *arg, bool receive)
{
    // The direction is seen from the box: the W rows pass receive = true and store a file, the R
    // rows and CAT send one. The type argument alone chooses the transfer method.
    char name[80];
    file_arg(arg, name, 79);
    kind o;
    fio_setname(&o, name);
    if (receive)
        fio_receive(&o);
    else
        fio_send(&o);
}
void r_rtext(char *arg)
{
    transfer<fio_text>(arg, false);
    // A Ctrl-Z after the text marks its end for the receiving side. The binary and YAPP rows add
    // nothing behind their data.
    putf("\x1a\n");
}
void r_wtext(char *arg) { transfer<fio_text>(arg, true); }
void r_rbin(char *arg) { transfer<fio_autobin>(arg, false); }
void r_wbin(char *arg) { transfer<fio_autobin>(arg, true); }
void r_wyapp(char *arg) { transfer<fio_yapp>(arg, true); }
void r_ryapp(char *arg) { transfer<fio_yapp>(arg, false); }

void r_slr(char *arg)
{
    // The options must be parsed before showfile runs: it takes the remaining text as a search
    // pattern, and search_flags reads the options from the session.
    parse_opts(arg);
    showfile("trace/syslog_r.qvl", arg);
}
void r_clog(char *arg)
{
    parse_opts(arg);
    showfile("trace/cmdlog.qvl", arg);
}

void r_reorg(char *arg)
{
    // Tested before the task is started, so that the sysop gets the refusal at once and not from a
    // background task.
    if (lock_test("purgereorg")) {
        putf("PURGE/REORG semaphore set. Retry later!\n");
        return;
    }
    putf("REORG invoked.\n");
    newtask(TF_SESSION | TF_BACKGROUND, 0, reorg, arg);
}

// Clamps before narrowing to 16 bits. 70000 becomes 999; cast first, it would wrap to 4464 and
// pass as a number to be clamped only afterwards.
int16_t limit999(int32_t v) { return (int16_t)(v < 1 ? 1 : v > 999 ? 999 : v); }

void r_lifetime(char *arg)
{
    if (!*arg) {
        putf("Syntax: LIFETIME <board> <days_maximum> [<days_minimum>]\n"
             "            (with 1 <= days_maximum/days_minimum <= 999)\n\n");
        return;
    }
    strupr_ascii(arg);
    char board[20];
    char *rest = get_word(arg, board, 18);
    // The index counts from 1, hence the idx - 1 below; zero and negative results mean that no
    // board was found.
    int16_t idx = lookupboard(board, ses().sysop);
    if (idx <= 0) {
        putf("Board %s not found.\n", board);
        return;
    }
    treeentry &b = boardtree[idx - 1];
    // Without days the command only shows the current values. "30" sets the maximum to 30 and the
    // minimum back to 1, "30 7" sets both, and the tree is saved only when something was given.
    if (*rest) {
        const char *c = rest;
        b.maxlt = limit999(nextnum(&c));
        b.minlt = 1;
        while (*c == ' ')
            c++;
        if (*c)
            b.minlt = limit999(nextnum(&c));
        mbtreesave();
    }
    putf("Lifetime %s: %d (min=%d) days.\n", b.path, b.maxlt, b.minlt);
}

void r_mkboard(char *arg)
{
    char main[30], sub[30];
    char *rest = get_word(arg, main, 28);
    get_word(rest, sub, 18);
    // The one-word form is split at the second slash: "/DL/TEST" gives main "/DL" and sub "TEST".
    // The search starts behind the first character so that a leading slash is not taken as the
    // separator.
    if (!sub[0])
        if (char *slash = strchr(main + 1, '/'); main[0] && slash) {
            *slash = 0;
            snprintf(sub, sizeof sub, "%s", slash + 1);
        }
    // A single name with a leading slash is a board at the top: "/NEWS" becomes main "/" and sub
    // "NEWS". This has to follow the split above, which handles names with two parts.
    if (!sub[0] && main[0] == '/') {
        snprintf(sub, sizeof sub, "%s", main + 1);
        strcpy(main, "/");
    }
    if (!main[0] || !sub[0]) {
        putf("Syntax: MKBOARD <mainboard> <subboard>\n");
        return;
    }
    static const char *const answer[] = {"Board created.\n", "Main board not found.\n", "Too many boards.\n",
                                         "Boardname exists.\n", "Invalid Boardname.\n"};
    int r = mkboard(main, sub, 0);
    // The result is an index into the answers, so it is checked against both ends first; any other
    // code prints nothing.
    if (r >= 0 && r <= 4)
        putf("%s", answer[r]);
}

void r_rmboard(char *arg)
{
    if (!*arg) {
        putf("Syntax: RMBOARD <mainboard> <subboard>\n");
        return;
    }
    char path[60];
    // Works on a copy. Trailing blanks go before the blank is turned into a slash, otherwise "DL
    // TEST " would end in a slash as well; "DL TEST" becomes "DL/TEST".
    snprintf(path, sizeof path, "%s", arg);
    rtrim(path);
    strrepl1(path, ' ', '/');
    // "/ NAME" (a board at the top) became "//NAME"; the tree names a top
    // board without its leading '/'.
    char *p = path;
    while (*p == '/')
        p++;
    static const char *const answer[] = {"Board removed.\n", "Board not found.\n", "Board is not empty.\n"};
    int r = rmboard(p);
    if (r >= 0 && r <= 2)
        putf("%s", answer[r]);
}

void r_mvboard(char *arg)
{
    char from[20], sub[20], to[20];
    char *rest = get_word(arg, from, 18);
    rest = get_word(rest, sub, 18);
    get_word(rest, to, 18);
    if (!from[0] || !sub[0] || !to[0]) {
        putf("Syntax: MVBOARD <oldboard> <subboard> <newboard>\n");
        return;
    }
    switch (mvboard(from, sub, to)) {
    case 0: putf("Board moved.\n"); break;
    case 1: putf("New mainboard not found.\n"); break;
    case 2: putf("Too many boards.\n"); break;
    case 4: putf("Old board not found.\n"); break;
    }
}

void r_shutdown(char *arg)
{
    parse_opts(arg);
    // The machine is never restarted here: the exit status asks the supervisor to.
    if (ses().optset & opt('R'))
        exit_status_restart = 2;
    // Static, so that the text outlives this function while the box is still stopping.
    static char text[40];
    snprintf(text, sizeof text, "shutdown by %s", ses().call);
    stop_request(text);
}

void r_new(char *arg)
{
    parse_opts(arg);
    // Taken from the session now, because the option bits are changed further down for the
    // statistics.
    bool quiet = ses().optset & opt('Q');
    init_defaults();
    initfwdlist();
    if (features && features->autofwd)
        initafwdlist();
    if (!quiet) {
        // browse_hadr gets an empty argument here, so its options are switched on directly in the
        // session before the call.
        ses().optset |= opt('C') | opt('F') | opt('S');
        putf("HADR Statistics:\n");
        browse_hadr("");
    }
    cvtload();
    if (features && features->runutils)
        runutil_init();
    msg_dealloc(1);
}

void r_kill(char *arg)
{
    // Takes a list of task numbers separated by blanks or commas: "12,15 18" tries three tasks.
    // The loop ends at the first other character, and a failed number does not stop those behind
    // it.
    const char *c = arg;
    while (*c == ' ')
        c++;
    if (!*c || *c < '0' || *c > '9') {
        putf("Syntax: KILL <task-id>\n");
        return;
    }
    while (*c >= '0' && *c <= '9') {
        int id = (int)nextnum(&c);
        // The test for the own task comes first, so killtask is never called with the number of
        // the task that runs this command.
        if (id == curtid || !killtask(id, 1))
            putf("kill: own task ID or task not found.\n");
        while (*c == ' ' || *c == ',')
            c++;
    }
}

void r_test(char *arg)
{
    // Only an argument that begins with S or s acts: the level-3 trace ends the task, which lets
    // the sysop try out that path. Anything else is ignored.
    if (upcase(arg[0]) == 'S')
        trace(3, 0, "test", "abort");
}

void r_import(char *arg) { sysimport(arg); }

void set_disable(int16_t value)
{
    putf(value ? "Box disabled\n" : "Box enabled\n");
    // The value is changed in memory and then saved, so that the box keeps this state after a
    // restart.
    cfg.disable = value;
    parsave();
}
// "disable 0" is also the configuration line that opens the box: a value
// given is read as the configuration reads it.
void r_disable(char *arg)
{
    // "DISABLE" alone gives 1, "DISABLE 0" gives 0 and so reports the box as enabled.
    const char *c = arg;
    set_disable(*arg ? (int16_t)nextnum(&c) : 1);
}
void r_enable(char *) { set_disable(0); }

// The sysop's own record back in the session after working on another's.
void reload_own()
{
    // Needed after each load of another user's record into s.user; without it the session would go
    // on with that user's settings and could save them as its own.
    session_t &s = ses();
    s.msgver = 0;
    char own[8];
    snprintf(own, sizeof own, "%s", s.call);
    loaduser(own, &s.user, 1);
}

void r_setuser(char *arg)
{
    char call[8];
    char *rest = get_word(arg, call, 6);
    if (!call_ok(call) || !*rest) {
        putf("Syntax: SETUSER <call> <option> <value>\n");
        return;
    }
    // The trace gets a masked copy, since mbalter still needs the real value. The 8 spare bytes
    // are for the mask: a one-character secret at the end of a full buffer grows by two characters
    // when "***" replaces it.
    char shown[CMDARG_SIZE + 8];
    snprintf(shown, CMDARG_SIZE, "%s", rest);
    pw_mask_alter(shown);
    trace(0, 0, "setuser", "%s", shown);
    if (!mbalter(nullptr, rest, call))
        put_ms<118>(call);
    // Runs after success and failure alike, because mbalter may have put the other user's record
    // into the session in both cases.
    reload_own();
}

void r_beacon(char *arg)
{
    // Two uses: without text a background task sends the beacon mail; with text that text goes out
    // at once, one unproto frame for each destination.
    if (!*arg) {
        newtask(TF_SESSION | TF_BACKGROUND, 0, mailbeacon, "Beacon");
        putf("Beacon processing started.\n");
        return;
    }
    int n = 0;
    for (const std::string &dest : beacon_destinations(80)) {
        l2_sendui(dest.c_str(), arg);
        n++;
    }
    putf("%d beacon frames sent.\n", n);
}

void r_grep(char *arg)
{
    parse_opts(arg);
    ses().usermail = 0;
    char pattern[60], file[80];
    // The inner call runs first: it takes the pattern and returns the rest, from which the outer
    // call takes the file name.
    get_word(get_word_q(arg, pattern, 59), file, 79);
    grep(sysop_path(file), pattern, search_flags());
}

// A partner name as it may stand in a path: letters, digits and '-'.
bool plain_name(const char *name)
{
    // Slash and dot are left out on purpose: with them a name could lead out of the trace
    // directory or change the file's ending. An empty name is refused too.
    if (!*name)
        return false;
    for (const char *c = name; *c; c++)
        if (!((*c >= 'A' && *c <= 'Z') || (*c >= 'a' && *c <= 'z') || (*c >= '0' && *c <= '9') || *c == '-'))
            return false;
    return true;
}

void r_tgrep(char *arg)
{
    parse_opts(arg);
    char pattern[60], partner[60];
    char *rest = get_word_q(arg, pattern, 59);
    get_word(rest, partner, 9);
    // A single word is the partner, not a pattern, so it moves over and the pattern becomes empty.
    // It may then have 59 characters instead of 9, which still fits: 8 for "trace/t_", 59 and 4
    // for ".qvl" make 71 of the 80 bytes.
    if (!partner[0]) {
        snprintf(partner, sizeof partner, "%s", pattern);
        pattern[0] = 0;
    }
    if (!plain_name(partner)) {
        putf("Syntax: TGREP [pattern] <fwd-bbs>\n");
        return;
    }
    char path[80];
    snprintf(path, sizeof path, "trace/t_%s.qvl", partner);
    // The whole path is put in lower case, as file names are case-sensitive here: partner "ABC"
    // gives "trace/t_abc.qvl".
    for (char *p = path; *p; p++)
        *p = (*p >= 'A' && *p <= 'Z') ? (char)(*p - 'A' + 'a') : *p;
    if (pattern[0])
        grep(path, pattern, search_flags());
    else
        showfile(path, pattern);
}

void r_tail(char *arg)
{
    parse_opts(arg);
    char name[80];
    file_arg(arg, name, 79);
    // Without -F the last 2000 lines are shown and the command ends; with -F it follows the file
    // until stopcheck reports a stop.
    if (!(ses().optset & opt('F'))) {
        if (!show_lines(name, -2000))
            put_ms<172>(name);
        return;
    }
    if (!name[0])
        return;
    FILE *f = s_fopen(name, "lrt");
    if (!f)
        return;
    // Following starts at the present end, so only text added from now on appears.
    fseek(f, 0, SEEK_END);
    while (!stopcheck()) {
        int c = fgetc(f);
        if (c == EOF) {
            // The end-of-file mark of a stream stays set, so it is cleared before the next try;
            // otherwise text appended later might never be read. The flush shows an unfinished
            // line before the task waits.
            clearerr(f);
            put_flush();
            wdelay(349);
            continue;
        }
        if (c != '\r')
            put_char((char)c);
    }
    s_fclose(f);
}

void r_begin(char *arg)
{
    char name[80];
    file_arg(arg, name, 79);
    if (!show_lines(name, 2000))
        put_ms<172>(name);
}

void r_batch(char *arg) { runbatch(arg); }

void r_export(char *arg)
{
    session_t &s = ses();
    if (!*arg) {
        putf("Syntax: EXPORT <filename> <box-command>\n");
        return;
    }
    // No nesting: the session has one outfile and one pair of saved channel kinds, and a second
    // export would overwrite them. From an input file EXPORT runs only when the task has no output
    // at all.
    if (curtask->outkind == IO_FILE || (curtask->inkind == IO_FILE && curtask->outkind != IO_NONE))
        return;
    parse_opts(arg);
    uint32_t o = s.optset;
    char name[50];
    char *command = get_word(arg, name, 49);
    sysop_path(name);
    bool a = o & opt('A'), b = o & opt('B');
    // -A appends instead of overwriting, and -B opens the file as binary instead of text; the two
    // can be combined.
    FILE *f = s_fopen(name, a ? (b ? "sab" : "sat") : (b ? "swb" : "swt"));
    if (!f) {
        putf("export: can't open %s\n", name);
        return;
    }
    s_fsetopt(f, 1);
    // The old kinds must be saved before the next two lines replace them. Input is set to none, so
    // the exported command cannot wait for typed text.
    s.savedin = (uint8_t)curtask->inkind;
    s.savedout = (uint8_t)curtask->outkind;
    curtask->inkind = IO_NONE;
    curtask->outkind = IO_FILE;
    s.outfile = f;
    s.continuous = 1;
    // With -U the command runs with the rights of an ordinary user, so the file holds what a user
    // would see. The flag is set again after the command.
    if (o & opt('U'))
        s.sysop = 0;
    if (*command)
        usercmd(command, 0);
    s.sysop = 1;
}

// A code list is written into a work file that only the box may read, and
// replaces the old list only when complete (the old list, kept as its
// ".bak", is made private too).
void r_pwgen(char *arg)
{
    char name[60];
    sysop_path(first_word(arg, name, 59));
    if (!name[0])
        strcpy(name, "userpw.qvl");
    // Only the default list is broken into lines, because SETPW picks a password from it by line
    // number. Any other name gets one unbroken run of 1620 characters.
    bool lines = !strcasecmp(name, "userpw.qvl");
    char work[80];
    ext_name(name, "$$$", work, sizeof work);
    // A name that already ends in the work file's extension would be its own work file, and
    // opening it would empty the old list; the command stops instead.
    if (!strcmp(work, name))
        return;
    int fd = open(work, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    // The mode given to open counts only for a new file. A work file left from an earlier run
    // keeps its old mode, so it is set here before any code is written.
    bool ok = fchmod(fd, 0600) == 0;
    close(fd);
    FILE *f = ok ? s_fopen(work, "swt") : nullptr;
    if (!f) {
        unlink(work);
        return;
    }
    s_fsetopt(f, SO_DELDEATH);
    // 81 lines of 20 characters. i starts at 1, so the line end follows characters 20, 40 and so
    // on.
    for (int i = 1; i <= 81 * 20; i++) {
        unsigned c;
        // A value that is no digit or letter is drawn again, not mapped to one, so that the
        // accepted characters stay equally likely.
        do
            c = pw_random(122);
        while (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')));
        fputc((int)c, f);
        if (lines && i % 20 == 0)
            fputc('\n', f);
    }
    // Checked before the close and the replacement: buffered text may fail only when flushed, for
    // instance on a full disk, and an incomplete list must not take the old one's place.
    ok = fflush(f) == 0 && !ferror(f);
    s_fclose(f);
    if (access(name, F_OK) == 0)
        chmod(name, 0600);
    if (!ok || file_replace(work, name)) {
        trace(2, 0, "pwgen", "write %s errno=%d", name, errno);
        filedel(work);
        return;
    }
    trace(0, 0, "pwgen", "%s created", name);
}

void r_postfwd(char *)
{
    putf("POSTFWD invoked.\n");
    newtask(TF_SESSION | TF_BACKGROUND, 0, postfwd, "Postfwd");
}

void r_monitor(char *arg)
{
    if (!*arg) {
        putf("Syntax: MONITOR [-iords] <task-id>\n");
        return;
    }
    parse_opts(arg);
    ses().continuous = 1;
    const char *c = arg;
    monitor((int)nextnum(&c), ses().optset);
}

void r_note(char *arg) { trace(1, 0, "note", "%s", arg); }
// Keeps MACRO and ZKTTEST known as words. Without a row, mbsysop would try such a line as a
// configuration assignment.
void r_nothing(char *) {}

void r_cfgflex(char *arg)
{
    if (!*arg || !regfile_time("cfgflex.qvl")) {
        putf("Syntax: CFGFLEX <flexcall> (cfgflex.qvl must exist)\n");
        return;
    }
    unavailable("CFGFLEX");
}

void r_orm(char *arg)
{
    char name[80];
    sysop_path(first_word(arg, name, 79));
    // The file functions used by ORM, OMV, OCP and OMD return 0 on success, hence the negation. An
    // empty name is an error and never reaches them.
    putf(name[0] && !filedel(name) ? "rm ok.\n" : "rm error.\n");
}

void two_names(char *arg, char *from, char *to)
{
    char *rest = get_word(arg, from, 48);
    get_word(rest, to, 48);
    sysop_path(from);
    sysop_path(to);
}
void r_omv(char *arg)
{
    char from[50], to[50];
    two_names(arg, from, to);
    putf(from[0] && to[0] && !filemove(from, to) ? "mv ok.\n" : "mv error.\n");
}
void r_ocp(char *arg)
{
    char from[50], to[50];
    two_names(arg, from, to);
    putf(from[0] && to[0] && !filecopy(from, to) ? "cp ok.\n" : "cp error.\n");
}
void r_omd(char *arg)
{
    char dir[60];
    get_word(arg, dir, 50);
    sysop_path(dir);
    putf(dir[0] && !xmkdir(dir) ? "md ok.\n" : "md error.\n");
}

void r_append(char *arg)
{
    // The text is cut to 79 characters and written as one line; everything in the file stays, as
    // it is opened for appending.
    char text[80], name[80];
    char *rest = get_word_q(arg, text, 79);
    sysop_path(first_word(rest, name, 79));
    if (!name[0]) {
        putf("Syntax: APPEND <textline> <filename>\n");
        return;
    }
    FILE *f = s_fopen(name, "sat");
    if (!f) {
        put_ms<170>(name);
        return;
    }
    fprintf(f, "%s\n", text);
    s_fclose(f);
}

void r_extract(char *arg) { mbchange(arg, CM_EXTRACT, 1); }
void r_hold(char *arg) { mbchange(arg, chmode_hold(), 1); }

void r_setpw(char *arg)
{
    session_t &s = ses();
    char call[8];
    char *rest = get_word(arg, call, 6);
    const char *c = rest;
    int number = (int)nextnum(&c);
    if (!call_ok(call) || number <= 0) {
        putf("Syntax: SETPW <call> <number>\n");
        return;
    }
    // This loads the other user's record over the session's own, so every way out from here on has
    // to call reload_own.
    if (!loaduser(call, &s.user, 0)) {
        put_ms<118>(call);
        reload_own();
        return;
    }
    FILE *f = s_fopen("userpw.qvl", "srt");
    if (!f) {
        putf("userpw.qvl not found!\n");
        reload_own();
        return;
    }
    char line[40];
    int n = 0;
    // Stops with the wanted line still in the buffer, and n counts the lines really read. With
    // number 5 and a file of 3 lines n ends at 3, which the check below reports. A 20-character
    // line from PWGEN fits; a line over 38 characters would count more than once.
    while (n < number && fgets(line, 39, f))
        n++;
    s_fclose(f);
    if (n < number) {
        putf("userpw.qvl has only %i lines!\n", n);
        reload_own();
        return;
    }
    cut_crlf(line);
    snprintf(s.user.pw, sizeof s.user.pw, "%s", line);
    saveuser(&s.user);
    int len = (int)strlen(s.user.pw);
    putf("Using %s-PW for login, %s-PW for S&F. ", pwtype_name(s.user.loginpwtype), pwtype_name(s.user.sfpwtype));
    put_ms<132>(len);
    // The log gets only the length of the new password, not the password.
    char text[30];
    snprintf(text, sizeof text, "pw set to %i char", len);
    pwlog(s.user.call, s.call, text);
    reload_own();
}

void r_afwdlist(char *arg) { afwdlist(arg); }

void r_mdsum(char *arg, int type)
{
    char name[80];
    sysop_path(first_word(arg, name, 79));
    if (!name[0]) {
        putf(type == 2 ? "Syntax: MD2SUM <filename>\n" : "Syntax: MD5SUM <filename>\n");
        return;
    }
    // Checked first, so that a missing file gives an error message and not the digest of nothing.
    if (!regfile_time(name)) {
        put_ms<170>(name);
        return;
    }
    // 16 digest bytes make 32 hex digits, plus the end byte.
    char hex[33];
    if (type == 2) {
        md2 d;
        md_file(d, name, 0);
        md_hex(d, hex);
    } else {
        md5 d;
        md_file(d, name, 0);
        md_hex(d, hex);
    }
    putf("%s  %s\n", hex, name);
}
void r_md2sum(char *arg) { r_mdsum(arg, 2); }
void r_md5sum(char *arg) { r_mdsum(arg, 5); }

void r_fwdimport(char *arg)
{
    if (*arg)
        fwd_import(arg);
}
void r_fwdexport(char *arg)
{
    if (*arg)
        fwd_export(arg);
}

// Declared ahead because the table names it, while its body needs program_rows, which reads the
// table.
void r_scmdlist(char *);

struct srow {
    const char *word;
    // Points to a flag in features_t, which is read when the words are looked up, so one table
    // serves programs with different features.
    bool features_t::*feature;   // null: every program
    // Gets its own writable copy of the argument without trailing blanks; several rows change it
    // in place.
    void (*run)(char *arg);
};

// The order here is the order of lookup and of the numbers SCMDLIST shows. A new row must stay
// within SYSOP_ROWS_MAX, as the arrays filled from this table have that size and the filling loops
// do not check it. Some words share a function, such as CAT and RTEXT.
const srow rows[] = {
    {"CONNECT", nullptr, r_connect},     {"LOGIN", nullptr, r_logincall},      {"CALL", nullptr, r_call},
    {"OSHELL", nullptr, r_oshell},       {"TNC", nullptr, r_tnc},              {"W2", nullptr, r_w2},
    {"UWIN", nullptr, r_uwin},           {"TWIN", nullptr, r_twin},            {"RTEXT", nullptr, r_rtext},
    {"CAT", nullptr, r_rtext},           {"RPRG", nullptr, r_rbin},            {"WTEXT", nullptr, r_wtext},
    {"WPRG", nullptr, r_wbin},           {"RBIN", nullptr, r_rbin},            {"WBIN", nullptr, r_wbin},
    {"SLR", nullptr, r_slr},             {"CLOG", nullptr, r_clog},            {"REORG", nullptr, r_reorg},
    {"LIFETIME", nullptr, r_lifetime},   {"MKBOARD", nullptr, r_mkboard},      {"RMBOARD", nullptr, r_rmboard},
    {"MVBOARD", nullptr, r_mvboard},     {"SHUTDOWN", nullptr, r_shutdown},    {"NEW", nullptr, r_new},
    {"KILL", nullptr, r_kill},           {"TEST", nullptr, r_test},            {"IMPORT", nullptr, r_import},
    {"DISABLE", nullptr, r_disable},     {"ENABLE", nullptr, r_enable},        {"SETUSER", nullptr, r_setuser},
    {"BEACON", nullptr, r_beacon},       {"GREP", nullptr, r_grep},            {"TGREP", nullptr, r_tgrep},
    {"TAIL", nullptr, r_tail},           {"BEGIN", nullptr, r_begin},          {"BATCH", nullptr, r_batch},
    {"EXPORT", nullptr, r_export},       {"PWGEN", nullptr, r_pwgen},          {"POSTFWD", nullptr, r_postfwd},
    {"MONITOR", nullptr, r_monitor},     {"NOTE", nullptr, r_note},            {"MACRO", nullptr, r_nothing},
    {"CFGFLEX", nullptr, r_cfgflex},     {"ORM", nullptr, r_orm},              {"OMV", nullptr, r_omv},
    {"OCP", nullptr, r_ocp},             {"OMD", nullptr, r_omd},              {"APPEND", nullptr, r_append},
    {"EXTRACT", &features_t::extract, r_extract},                             {"HOLD", nullptr, r_hold},
    {"SETPW", nullptr, r_setpw},         {"WYAPP", &features_t::yapp, r_wyapp}, {"RYAPP", &features_t::yapp, r_ryapp},
    {"AFWDLIST", &features_t::autofwd, r_afwdlist},                           {"MD2SUM", &features_t::mdpw, r_md2sum},
    {"MD5SUM", &features_t::mdpw, r_md5sum},                                  {"FWDIMPORT", &features_t::filefwd, r_fwdimport},
    {"FWDEXPORT", &features_t::filefwd, r_fwdexport},                         {"ZKTTEST", nullptr, r_nothing},
    {"SCMDLIST", nullptr, r_scmdlist},
};

// The rows of the running program, in lookup order.
int program_rows(const char **words, const srow **list)
{
    // While no feature set exists, an empty one stands in and only the rows without a feature
    // remain.
    static const features_t none{};
    const features_t &f = features ? *features : none;
    int n = 0;
    // Both lists are filled with the same index, so a position found in words is valid in list
    // too. Either may be null when the caller does not need it.
    for (const srow &r : rows)
        if (!r.feature || f.*r.feature) {
            if (words)
                words[n] = r.word;
            if (list)
                list[n] = &r;
            n++;
        }
    if (words)
        words[n] = nullptr;
    return n;
}

// The row of the first word at *cursor, which then points behind the word
// and its blanks; null when it is no row. The lookup may stop inside a
// longer word ("disable=0"): only a whole word is a row.
const srow *lookup_row(const char **cursor)
{
    // One more word than rows, for the null that ends the list.
    const char *words[SYSOP_ROWS_MAX + 1];
    const srow *list[SYSOP_ROWS_MAX];
    program_rows(words, list);
    const char *start = *cursor;
    int row = kwlookup(words, cursor, 0);
    // "disable=0" stops at '=' with a letter before it, so it is no row and goes on to the
    // configuration. In "disable 0" a blank lies before the cursor, and in "disable" the text
    // ends, so both are rows. The start check keeps [-1] inside the line, and the casts let bytes
    // above 127 count as part of a word.
    if (row && *cursor > start && (unsigned char)(*cursor)[-1] > ' ' && (unsigned char)**cursor > ' ')
        row = 0;
    return row ? list[row - 1] : nullptr;
}

void r_scmdlist(char *)
{
    const char *words[SYSOP_ROWS_MAX + 1];
    int n = program_rows(words, nullptr);
    for (int i = 0; i < n && !stopcheck(); i++)
        putf("(%02d) %s\n", i + 1, words[i]);
}

// A line that is no row: a configuration assignment is applied, saved and the
// stored line shown. 1 when it was one.
int config_line(const char *line)
{
    char work[CMDARG_SIZE + 8];
    // mbinitbef gets a copy, since the key is cut from the original line afterwards.
    snprintf(work, CMDARG_SIZE, "%s", line);
    if (!mbinitbef(work, 0))
        return 0;
    // Must come before init.qvl is read back, otherwise the old value would be shown.
    parsave();
    char key[19];
    snprintf(key, sizeof key, "%s", line);
    // Cuts at the first blank or '=': "disable=0" leaves "disable".
    key[strcspn(key, " =")] = 0;
    if (FILE *f = s_fopen("init.qvl", "lrt")) {
        char stored[256];
        size_t k = strlen(key);
        // Compares only as many characters as the key has, without regard to case, so every stored
        // line that begins with the key is shown. An empty key shows none.
        while (fgets(stored, sizeof stored, f))
            if (k && !strncasecmp(stored, key, k)) {
                cut_crlf(stored);
                putf("%s\n", stored);
            }
        s_fclose(f);
    }
    return 1;
}
} // namespace

int sysop_words(const features_t &f, const char **words)
{
    // Applies the same filter as program_rows, but for the features passed in, so a word list can
    // be made for a set other than the running one. The array needs room for the rows and the
    // closing null.
    int n = 0;
    for (const srow &r : rows)
        if (!r.feature || f.*r.feature)
            words[n++] = r.word;
    words[n] = nullptr;
    return n;
}

const char *sysop_row(const char **cursor)
{
    // Returns the full table word even when an abbreviation was typed, so pw_mask can compare it
    // with fixed names.
    const srow *r = lookup_row(cursor);
    return r ? r->word : nullptr;
}

int mbsysop(char *line)
{
    settaskfn("mbsysop");
    session_t *s = cursession;
    if (!s || !line)
        return 0;
    const char *cursor = line + blankcount(line);
    // Kept because the lookup may move the cursor even when it finds no row, and config_line needs
    // the line from its first word.
    const char *start = cursor;
    const srow *found = lookup_row(&cursor);
    if (!found)
        return config_line(start);
    const srow &r = *found;
    // RYAPP starts sending a YAPP transfer, and line ends put out first would reach the receiver
    // ahead of its data.
    if (strcmp(r.word, "RYAPP")) {
        if (s->user.lf != 6)
            put_char('\n');
        newlines();
    }
    // The row works on a copy, so the caller's line stays whole. Trimming lets rows test for a
    // missing argument with !*arg.
    char arg[CMDARG_SIZE];
    snprintf(arg, sizeof arg, "%s", cursor);
    rtrim(arg);
    r.run(arg);
    return 1;
}

void sysimport(char *name)
{
    settaskfn("sysimport");
    session_t &s = ses();
    char file[60];
    // 55 characters, ".imp" and the end byte make exactly the 60 bytes of the buffer. A null name
    // is read as an empty one and leads to the syntax line.
    sysop_path(first_word(name ? name : (char *)"", file, 55));
    if (!file[0]) {
        putf("Syntax: IMPORT <filename>\n");
        return;
    }
    // The session has only one input file, so an import from within a file is run as a batch
    // instead of replacing the input in use. The extension is cut first: "new.imp" is passed on as
    // "new".
    if (curtask->inkind == IO_FILE || curtask->outkind == IO_FILE) {
        int at = stripos(file, ".imp");
        if (at >= 0)
            file[at] = 0;
        runbatch(file);
        return;
    }
    char ext[] = "imp";
    char *path = add_ext(file, ext);
    FILE *f = s_fopen(path, "lrb");
    if (!f) {
        putf("import: file not found.\n");
        return;
    }
    // No line is read here: the task's input is switched to the file, and the session then takes
    // its commands from it. The file is stored before the kind changes, so that IO_FILE never
    // stands without a file.
    s.savedin = (uint8_t)curtask->inkind;
    s.infile = f;
    curtask->inkind = IO_FILE;
}

namespace {
// The next line of a text file without its line end, however long; false at
// the end of the file.
bool next_line(FILE *f, std::string &line)
{
    line.clear();
    // An int, so that the byte 255 can be told from the end of the file.
    int c;
    while ((c = fgetc(f)) != EOF && c != '\n')
        line += (char)c;
    // A last line without a line end still counts; only an end of file with nothing read gives
    // false.
    return c != EOF || !line.empty();
}

void put_line(const std::string &line)
{
    for (char c : line)
        put_char((unsigned char)c);
    put_char('\n');
}
} // namespace

// A positive n shows the first n lines, a negative one the last -n. The result is 0 only when the
// file has no name or cannot be opened; an empty file gives 1.
int show_lines(const char *path, int n)
{
    if (!path || !*path)
        return 0;
    FILE *f = s_fopen(path, "lrt");
    if (!f)
        return 0;
    std::string line;
    if (n > 0) {
        for (int i = 0; i < n && next_line(f, line) && !stopcheck(); i++) {
            put_line(line);
            // Gives the other tasks a turn after each line, so that a long file does not hold up
            // the box.
            waitevent(EV_TURN);
        }
    } else {
        std::deque<std::string> last;
        while (next_line(f, line)) {
            last.push_back(line);
            // Holds at most -n lines: with n = -2 and five lines, 4 and 5 remain. The file is read
            // to its end before the first line is put out, but only these lines are in memory.
            if ((int)last.size() > -n)
                last.pop_front();
        }
        for (const std::string &l : last) {
            if (stopcheck())
                break;
            put_line(l);
            waitevent(EV_TURN);
        }
    }
    s_fclose(f);
    return 1;
}

void showfile(const char *path, char *argument)
{
    settaskfn("showfile");
    // A null argument and one of blanks alone both mean no pattern; then the last 2500 lines are
    // shown instead of a search.
    char *a = argument ? argument + blankcount(argument) : nullptr;
    if (a && *a) {
        grep(path, a, search_flags());
        return;
    }
    if (!show_lines(path, -2500))
        put_ms<172>(path);
}

void diskfull_banner()
{
    struct {
        const char *path;
        uint32_t kb;
    } drives[] = {{".", 1000}, {cfg.userpath, 500}, {cfg.infopath, 1000}};
    // Stops at the first place below its limit, so the banner appears once even when several are
    // short of space.
    for (auto &d : drives)
        if (dfree(d.path, 0) < d.kb) {
            putf("***************** Disk is full *****************\n");
            return;
        }
}
