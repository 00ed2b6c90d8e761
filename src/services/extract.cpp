// Extraction of binary, 7PLUS, text and info parts of stored messages into
// temp/ (see extract.h).
//
// Reads the message file in text mode line by line (pieces of at most 298
// characters, as the box reads its text files); the binary part is copied in
// binary mode from its raw bytes on. Writes temp/<name> files, text parts in
// text mode (CR LF on disk), the binary part byte for byte with the DOS file
// time of its record. The task yields after every line, every name tried and
// every block copied, so a long message holds nobody up.
#include "services/extract.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include "base/fileutil.h"
#include "base/utils.h"
#include "kernel/sema.h"
#include "kernel/session.h"
#include "kernel/task.h"
#include "kernel/taskmem.h"
#include "link/termio.h"
#include "store/msgfile.h"

namespace {
constexpr int PIECE = 298;          // characters of a line read at a time
constexpr int COPYBLOCK = 2048;     // bytes of the binary copy buffer
constexpr int BINRECORD = 80;       // the binary record before the raw bytes

bool exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

// Reads pieces until one that starts a part (" go_" or "#BIN#"); false at the end.
bool next_start(FILE *f, char *line)
{
    while (fgets(line, PIECE + 1, f)) {
        if (!strncmp(line, " go_", 4) || !strncmp(line, "#BIN#", 5))
            return true;
        waitevent(EV_TURN);
    }
    return false;
}

// The binary part of the current message, from its record line.
void extract_bin(char *line, uint32_t number)
{
    session_t *s = cursession;
    cut_crlf(line);
    unsigned long length = 0;
    if (sscanf(line, "#BIN#%lu", &length) != 1) {
        putf("Invalid BIN-Header in %s %u!\n", s->boardname, (unsigned)number);
        return;
    }
    unsigned long dostime = 0;
    if (const char *dollar = strchr(line, '$'))
        sscanf(dollar, "$%lX#", &dostime);

    const char *given = strrchr(line, '#') + 1;
    std::string name = *given == '$' || *given == '|' ? "" : extract_plainname(given);
    std::string out;
    if (!name.empty())
        out = "temp/" + name;
    else {
        putf("Missing filename in BIN-Header, ");
        std::string board = lower_ascii(s->boardname);
        for (int i = 1; i <= 999 && out.empty(); i++) {
            waitevent(EV_TURN);
            char candidate[40];
            snprintf(candidate, sizeof candidate, "temp/%.9s.%03d", board.c_str(), i);
            if (!exists(candidate))
                out = candidate;
        }
        if (out.empty()) {
            putf("Cannot create filename!\n");
            return;
        }
        putf("Creating filename: %s\n", out.c_str());
    }

    FILE *dest = s_fopen(out.c_str(), "swb");
    if (!dest) {
        int e = errno;
        putf("Error %i writing BIN-file %s: %s!\n", e, out.c_str(), strerror(e));
        return;
    }
    s_fsetopt(dest, SO_DELDEATH);
    char *buf = (char *)t_malloc(COPYBLOCK, "extr");
    if (!buf) {
        putf("Not enough memory!\n");
        s_fclose(dest);
        filedel(out.c_str());
        return;
    }
    FILE *src = s_fopen(lower_ascii(s->mailpath).c_str(), "srb");
    uint32_t copied = 0;
    bool failed = !src;
    int err = 0;
    if (src && fseek(src, (long)s->binstart + BINRECORD, SEEK_SET) == 0) {
        for (;;) {
            size_t n = fread(buf, 1, COPYBLOCK, src);
            if (n && fwrite(buf, 1, n, dest) != n) {
                err = errno;
                failed = true;
                break;
            }
            copied += (uint32_t)n;
            waitevent(EV_TURN);
            if (n < COPYBLOCK)
                break;
        }
    }
    t_free(buf);
    if (src)
        s_fclose(src);
    else
        putf("Error reading %s!\n", s->mailpath);
    if (fflush(dest) != 0 && !failed) {
        err = errno;
        failed = true;
    }
    s_fclose(dest);
    if (failed) {
        // A part that did not come out whole is not left behind as if it had.
        if (err)
            putf("Error %i writing BIN-file %s: %s!\n", err, out.c_str(), strerror(err));
        filedel(out.c_str());
        return;
    }
    setfiletime(out.c_str(), (uint32_t)dostime);
    putf("BIN-file %s extracted (%lu/%lu Bytes) from %s %u.\n", out.c_str(), (unsigned long)copied, length,
         s->boardname, (unsigned)number);
}

// The output of the part that the start line in `line` opens, "" (after its
// answer) when the part is skipped; sevenplus: a 7PLUS part, whose start and
// stop lines go into the file.
std::string part_output(char *line, uint32_t number, bool &sevenplus)
{
    session_t *s = cursession;
    sevenplus = !strncmp(line, " go_7+. ", 8);
    std::string name;
    if (sevenplus) {
        unsigned part = 0, parts = 0;
        char given[PIECE + 1] = "";
        if (sscanf(line + 8, "%u of %u %298s", &part, &parts, given) == 3) {
            name = extract_plainname(given);
            name = name.substr(0, name.find('.'));
            if (!name.empty()) {
                char ext[16];
                if (parts == 1)
                    snprintf(ext, sizeof ext, ".7pl");
                else
                    snprintf(ext, sizeof ext, ".p%02x", part);
                return "temp/" + name + ext;
            }
        }
    } else if (!strncmp(line, " go_text. ", 10) || !strncmp(line, " go_info. ", 10)) {
        char given[PIECE + 1];
        get_word(line + 10, given, PIECE);
        name = extract_plainname(given);
        if (!name.empty()) {
            std::string out = extract_freename(name);
            if (out.empty())
                putf("Cannot create filename!\n");
            return out;
        }
    }
    putf("Invalid start-line found in %s %u!\n", s->boardname, (unsigned)number);
    return "";
}

// The part that the start line in `line` opens, up to its stop line; false
// when its output cannot be written (the message ends there).
bool extract_part(FILE *f, char *line, uint32_t number)
{
    session_t *s = cursession;
    bool sevenplus = false;
    std::string out = part_output(line, number, sevenplus);
    if (out.empty())
        return true;
    FILE *dest = s_fopen(out.c_str(), "sw");
    if (!dest) {
        putf("Error writing %s!\n", out.c_str());
        return false;
    }
    s_fsetopt(dest, SO_DELDEATH);
    bool ok = !sevenplus || fputs(line, dest) >= 0;
    while (ok) {
        waitevent(EV_TURN);
        if (!fgets(line, PIECE + 1, f))
            break;
        if (!strncmp(line, " stop_", 6)) {
            // A 7PLUS part keeps its stop line: the decoder checks it.
            if (sevenplus && strstr(line, " stop_7+"))
                ok = fputs(line, dest) >= 0;
            break;
        }
        ok = fputs(line, dest) >= 0;
    }
    ok = fflush(dest) == 0 && ok;
    s_fclose(dest);
    if (!ok) {
        putf("Error writing %s!\n", out.c_str());
        filedel(out.c_str());
        return false;
    }
    putf("File %s extracted from %s %u.\n", out.c_str(), s->boardname, (unsigned)number);
    return true;
}
} // namespace

std::string extract_plainname(const char *name)
{
    const char *start = name;
    for (const char *p = name; *p; p++)
        if (*p == ':' || *p == '\\' || *p == '/')
            start = p + 1;
    std::string plain = lower_ascii(start);
    return plain == "." || plain == ".." ? "" : plain;
}

std::string extract_freename(const std::string &name)
{
    std::string path = "temp/" + name;
    if (!exists(path))
        return path;
    size_t dot = name.find('.');
    size_t ext = dot == std::string::npos ? 0 : name.size() - dot;
    if (ext == 1 || ext == 2)
        path += "__";
    else if (ext == 3)
        path += "_";
    else if (ext != 4)
        path += ".__";
    for (unsigned i = 1; i < 255; i++) {
        waitevent(EV_TURN);
        char digits[3];
        snprintf(digits, sizeof digits, "%02x", i);
        path.replace(path.size() - 2, 2, digits);
        if (!exists(path))
            return path;
    }
    return "";
}

void extract_msg(uint32_t number)
{
    settaskfn("extract_msg");
    session_t *s = cursession;
    std::string path = lower_ascii(s->mailpath);
    FILE *f = s_fopen(path.c_str(), "sr");
    if (!f) {
        putf("Error reading %s!\n", path.c_str());
        return;
    }
    char line[PIECE + 1];
    if (fgets(line, sizeof line, f)) {
        line[254] = 0;
        cut_crlf(line);
        mbsend_parse(line, 0);
    }
    waitevent(EV_TURN);
    if (!next_start(f, line)) {
        s_fclose(f);
        putf("No start-line found in %s %u.\n", s->boardname, (unsigned)number);
        return;
    }
    do {
        if (!strncmp(line, "#BIN#", 5)) {
            s_fclose(f);
            extract_bin(line, number);
            return;
        }
        if (!extract_part(f, line, number))
            break;
        waitevent(EV_TURN);
    } while (next_start(f, line));
    s_fclose(f);
}
