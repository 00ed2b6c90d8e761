// Import files and the tasks that run them, mails the box writes to itself
// (`genmail`), and batch jobs whose results come back as an import file.
//
// An import task logs in as the box's own call with no output and reads its
// commands from the file; the command IMPDEL in the file deletes it when the
// session closes it. The trust of the task is set by its starter: files that
// carry text from outside run without sysop rights.
//
// Writes temp/<unique name>.imp; reads <name>.imp after running <name>.bat
// (output in <name>.out, errors in <name>.err).
#include "users/import.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>

#include "base/config.h"
#include "base/fileutil.h"
#include "base/utils.h"
#include "kernel/sema.h"
#include "kernel/session.h"
#include "kernel/shell.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "link/termio.h"
#include "users/login.h"

namespace {
void import_run(char *file, uint8_t start, bool scratch = false)
{
    settaskfn("mbimport");
    curtask->start = start;
    session_t *s = cursession;
    if (!s)
        return;
    curtask->outkind = IO_NONE;
    s->savedin = IO_NONE;
    FILE *f = s_fopen(file, "lrt");
    if (!f)
        return;
    if (scratch)
        s_fsetopt(f, SO_DELCLOSE);
    s->infile = f;
    curtask->inkind = IO_FILE;
    while (lock_test("sendlock")) {
        settaskcmd("wait sendlock");
        wdelay(30130);
    }
    char box[8];
    snprintf(box, sizeof box, "%s", cfg.boxcall);
    mbsession(box, "Import", "");
}

} // namespace

std::string import_escaped(const std::string &text)
{
    std::string out;
    for (size_t b = 0;;) {
        size_t e = text.find('\n', b);
        std::string line;
        for (char c : text.substr(b, e == std::string::npos ? std::string::npos : e - b))
            if (c != 26 && c != 24)
                line += c;
        // A blank in front of a line that the message reader would take for
        // the end ("nnnn") or the abort ("/ab") of the text, or for the
        // header of a binary part that the lines behind it would have to fill.
        size_t last = line.find_last_not_of(" \r");
        std::string bare = last == std::string::npos ? "" : line.substr(0, last + 1);
        if (!strcasecmp(bare.c_str(), "nnnn") || !strcasecmp(bare.c_str(), "/ab") || !line.compare(0, 5, "#BIN#"))
            out += ' ';
        out += line;
        if (e == std::string::npos)
            return out;
        out += '\n';
        b = e + 1;
    }
}

void mbimport(char *file) { import_run(file, ST_IMPORT); }
void mbimport_sysop(char *file) { import_run(file, ST_IMPORT_SYSOP); }
void mbimport_scratch(char *file) { import_run(file, ST_IMPORT, true); }

int startimport(const char *file, int trusted)
{
    int id = newtask(TF_SESSION | TF_BACKGROUND, 0, trusted ? mbimport_sysop : mbimport, file);
    return id > 0 ? id : 0;
}

int startimport_scratch(const char *file)
{
    int id = newtask(TF_SESSION | TF_BACKGROUND, 0, mbimport_scratch, file);
    if (id > 0)
        return id;
    filedel(file);
    return 0;
}

void genmail(const char *sendline, const char *text)
{
    settaskfn("genmail");
    if (!strcmp(cfg.boxheader, BOXHEADER_DEFAULT)) {
        trace(0, 0, "genmail", "ignored - boxheader %s", cfg.boxheader);
        return;
    }
    import_mail(sendline, text);
}

FILE *import_create(char *name, const char *who)
{
    snprintf(name, IMPNAME_SIZE, "temp/%s.imp", workname_in("temp", ".imp"));
    for (char *p = name; *p; p++)
        if (*p >= 'A' && *p <= 'Z')
            *p = (char)(*p - 'A' + 'a');
    FILE *f = s_fopen(name, "swt");
    if (!f) {
        int e = errno;
        trace(2, 0, who, "fopen %s errno=%d %s", name, e, strerror(e));
    }
    return f;
}

void import_mail(const char *sendline, const char *text)
{
    char name[IMPNAME_SIZE];
    FILE *f = import_create(name, "genmail");
    if (!f)
        return;
    std::string line = sendline ? sendline : "";
    for (char &c : line)
        if (c == '\r' || c == '\n')
            c = ' ';
    fprintf(f, "%s\n", line.c_str());
    fputs(import_escaped(text ? text : "").c_str(), f);
    fputs("\nnnnn\nimpdel\n", f);
    s_fclose(f);
    startimport(name, 0);
}

void import_mail_file(const char *file)
{
    // Read as bytes: a Ctrl-Z inside (a subject in a listing) must not end
    // the text here; the escaping drops it.
    FILE *f = s_fopen(file, "srb");
    if (!f)
        return;
    std::string all;
    char buf[512];
    for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;)
        for (size_t i = 0; i < n; i++)
            if (buf[i] != '\n' || all.empty() || all.back() != '\r')
                all += buf[i];
            else
                all.back() = '\n';
    s_fclose(f);
    size_t nl = all.find('\n');
    std::string sendline = all.substr(0, nl);
    std::string text = nl == std::string::npos ? "" : all.substr(nl + 1);
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    import_mail(sendline.c_str(), text.c_str());
}

void runbatch(const char *name)
{
    settaskfn("runbatch");
    char job[20];
    snprintf(job, sizeof job, "%s", name ? name : "");
    job[strcspn(job, ".")] = 0;
    for (char *p = job; *p; p++)
        if (*p >= 'A' && *p <= 'Z')
            *p = (char)(*p - 'A' + 'a');
    std::string bat = std::string(job) + ".bat", imp = std::string(job) + ".imp";
    if (!job[0] || !regfile_time(bat.c_str()))
        return;
    trace(0, 0, "runbatch", "%s", bat.c_str());
    batchjob(job);
    if (regfile_time(imp.c_str()))
        startimport(imp.c_str(), 1);
}
