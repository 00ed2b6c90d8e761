// TELL and PING: the requests a user sends to another box, and the answers
// this box mails back for requests addressed to it (the file formats are in
// services/tell.h).
//
// An answer holds text from outside (the request's title, the output of a
// command run for a sender nobody checked), so it is imported without sysop
// rights, its lines cannot end the mail early, and its reply address is only
// a call: anything behind it could set the answer's sender.
#include "services/tell.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/config.h"
#include "base/datetime.h"
#include "base/fileutil.h"
#include "base/texts.h"
#include "base/utils.h"
#include "forward/hadr.h"
#include "forward/routing.h"
#include "kernel/sema.h"
#include "kernel/session.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "link/termio.h"
#include "store/change.h"
#include "store/msgfile.h"
#include "store/tree.h"
#include "users/cmd.h"
#include "users/import.h"
#include "users/login.h"

namespace {
constexpr int TELLCMD_MAX = 46;    // characters of a TELL command
constexpr int HEADLINE_MAX = 298;  // characters of a message file's line read here

session_t &ses() { return *cursession; }

// The address a remote box answers to: the confirmed home BBS, else this box.
const char *reply_address()
{
    const user_t &u = ses().user;
    return u.mybbsok && u.mybbs[0] ? u.mybbs : cfg.boxcall;
}

// A request to the board at the box can go out: the box is known in the
// home-address table and the routing decision finds a way to it.
bool routable(const char *box, const char *board)
{
    setfield(ses().at, box);
    return hadr_lastdate(box) != 0 && weiterleiten(0, board) != RT_NONE;
}

// Hands the request (send line, a line end, title; cut to max characters) to
// the box's own import and tells the user.
void send_request(const char *board, const char *box, std::string request, size_t max)
{
    mkboard("/", board, 0);   // answers 3 when the board is there already
    request.resize(std::min(request.size(), max));
    size_t eol = request.find('\n');
    std::string title = eol == std::string::npos ? "\n" : request.substr(eol + 1);
    genmail(request.substr(0, eol).c_str(), title.c_str());
    put_ms<7>(2, box);
    put_char(' ');
    put_ms<8>();
}

// A fresh scratch name in temp/, lower case.
std::string tempname(const char *ext)
{
    std::string name = std::string("temp/") + workname_in("temp", ext) + ext;
    for (char &c : name)
        if (c >= 'A' && c <= 'Z')
            c = (char)(c - 'A' + 'a');
    return name;
}

// Opens the stored request of the session and parses its header line. The
// sender must be a call (into from); null when not, or the file cannot be read.
FILE *open_request(char (&from)[8])
{
    session_t &s = ses();
    FILE *f = s_fopen(s.mailpath, "srt");
    if (!f)
        return nullptr;
    char line[HEADLINE_MAX + 2];
    if (fgets(line, sizeof line, f)) {
        cut_crlf(line);
        mbsend_parse(line, 0);
        setfield(from, s.from);
        if (call_ok(from))
            return f;
    }
    s_fclose(f);
    return nullptr;
}

// The whole of a file (binary), empty when it cannot be read.
std::string file_text(const std::string &name)
{
    std::string text;
    if (FILE *f = s_fopen(name.c_str(), "srb")) {
        char buf[4096];
        for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;)
            text.append(buf, n);
        s_fclose(f);
    }
    return text;
}

// Runs the command as the sender, without sysop rights and with activity 19
// (the interpreter refuses what a remote sender must not do); its output goes
// to the open file out, which is closed here.
void run_as_sender(const char *from, const char *channel, const char *command, FILE *out)
{
    session_t &s = ses();
    // The session is a copy of the one that stored the request: it must not
    // be logged out as that call, nor keep its rights.
    s.call[0] = 0;
    s.login_time = 0;
    s.sysop = 0;
    char call[8];
    setfield(call, from);
    mblogin(call, 0, channel);
    if (!s.call[0]) {
        s_fclose(out);
        return;
    }
    s.msgver--;
    s.outfile = out;
    s.savedin = (uint8_t)curtask->inkind;
    s.savedout = (uint8_t)curtask->outkind;
    curtask->inkind = IO_NONE;
    curtask->outkind = IO_FILE;
    s.continuous = 1;
    s.sysop = 0;
    s.userjob = UJ_TELL;
    usercmd(command, 0);
    // A command that asked for input has had the file closed already.
    if (s.outfile) {
        s_fclose(s.outfile);
        s.outfile = nullptr;
        curtask->inkind = s.savedin;
        curtask->outkind = s.savedout;
    }
}
} // namespace

void send_tell(char *arg)
{
    settaskfn("send_tell");
    session_t &s = ses();
    char *p = arg + blankcount(arg);
    if (!*p) {
        putf("Syntax: TELL <bbs> <remote-command>\n");
        return;
    }
    char box[40];
    size_t n = strcspn(p, " ");
    snprintf(box, sizeof box, "%.*s", (int)n, p);
    strupr_ascii(box);
    char *command = p + n;
    command += blankcount(command);
    rtrim(command);
    if (!*command) {
        put_ms<10>();
        return;
    }
    if (strlen(command) > TELLCMD_MAX) {
        put_ms<125>();
        return;
    }
    if (!routable(box, "T")) {
        put_ms<18>(box);
        return;
    }
    strupr_ascii(command);
    command[strcspn(command, "@")] = 0;
    std::string request = std::string("SP T @") + box + " <" + s.call + "\n" + command + "  @ " + reply_address() + "\n";
    send_request("T", box, request, 120);
}

void send_ping(char *arg)
{
    settaskfn("send_ping");
    session_t &s = ses();
    char *p = arg + blankcount(arg);
    if (!*p) {
        putf("Syntax: PING <bbs>\n");
        return;
    }
    char box[40];
    get_word_q(p, box, 39);
    strupr_ascii(box);
    if (!routable(box, "PING")) {
        put_ms<18>(box);
        return;
    }
    std::string request = std::string("SP PING @") + box + " <" + s.call + "\n@ " + reply_address() + "\n";
    send_request("PING", box, request, 80);
}

void tellresp(char *channel)
{
    settaskfn("tellresp");
    session_t &s = ses();
    char from[8];
    FILE *f = open_request(from);
    if (!f)
        return;
    // Lines 2 to 4: the last one is the title.
    char title[HEADLINE_MAX + 2] = "";
    for (int i = 0; i < 3 && fgets(title, sizeof title, f); i++)
        ;
    s_fclose(f);
    cut_crlf(title);
    char *at = strchr(title, '@');
    if (!at)
        return;
    *at = 0;
    char *command = title + blankcount(title);
    rtrim(command);
    // Only the first word behind the '@', and only a call: anything more
    // would stand on the answer's send line.
    char reply[39];
    char *r = at + 1 + blankcount(at + 1);
    snprintf(reply, sizeof reply, "%.*s", (int)strcspn(r, " "), r);
    if (addr_kind(reply) != 1)
        reply[0] = 0;
    if (reply[0]) {
        setfield(s.at, reply);
        if (weiterleiten(0, from) == RT_NONE)
            reply[0] = 0;
    }

    std::string answer = tempname(".imp"), output = tempname("");
    FILE *a = s_fopen(answer.c_str(), "swt");
    FILE *out = a ? s_fopen(output.c_str(), "swb") : nullptr;
    if (!out) {
        trace(2, 0, "tellresp", "can't open %s", (a ? output : answer).c_str());
        if (a) {
            s_fclose(a);
            filedel(answer.c_str());
        }
        return;
    }
    fprintf(a, "SP %s ", from);
    if (reply[0])
        fprintf(a, "@%s\n", reply);
    fprintf(a, "TELL-Response de %s: %s\n", cfg.boxcall, command);
    fprintf(a, "%s\n", std::string(54, '-').c_str());
    markerased('W', 0, 0);
    if (*command)
        run_as_sender(from, channel, command, out);
    else
        s_fclose(out);
    fputs(import_escaped(file_text(output)).c_str(), a);
    fputs("\nnnnn\nimpdel\n", a);
    s_fclose(a);
    filedel(output.c_str());
    startimport(answer.c_str(), 0);
}

void pingresp(char *)
{
    settaskfn("pingresp");
    session_t &s = ses();
    for (char *c = s.mailpath; *c; c++)
        if (*c >= 'A' && *c <= 'Z')
            *c = (char)(*c - 'A' + 'a');
    char from[8];
    FILE *f = open_request(from);
    if (!f)
        return;
    char line[HEADLINE_MAX + 2];
    for (int i = 0; i < 2 && fgets(line, sizeof line, f); i++)
        ;
    std::string answer = tempname(".imp");
    FILE *a = s_fopen(answer.c_str(), "swt");
    if (!a) {
        s_fclose(f);
        return;
    }
    // The clock shows local time; the answer gives UTC.
    fprintf(a, "SP %s \nRe: * Ping server *\nPING for Quorvel\nPinged at %-19.19sz\n\n", from,
            datestr(now_utc() - (uint32_t)local_offset(), 12));
    fprintf(a, "PING> S%c %s @ %s\n", s.type, s.to, s.at);
    // Every line from the title on behind "PING> ", so none starts a line of
    // the import; Ctrl-Z and Ctrl-X would end or abort the mail.
    bool linestart = true;
    while (fgets(line, sizeof line, f)) {
        if (linestart)
            fputs("PING> ", a);
        for (const char *c = line; *c; c++)
            if (*c != 26 && *c != 24)
                fputc(*c, a);
        size_t len = strlen(line);
        linestart = len && line[len - 1] == '\n';
    }
    fputs("\nEnd of ping - I'm alive.\n", a);
    fputs("\nnnnn\nimpdel\n", a);
    s_fclose(f);
    markerased('W', 0, 0);
    s_fclose(a);
    startimport(answer.c_str(), 0);
}
