// Stand-ins for routines of the message store that later work builds in full;
// each says which. They know nothing and store nothing beyond what is written
// here, so that the board tree and the index files can run before them.
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "base/config.h"
#include "base/fileutil.h"
#include "base/utils.h"
#include "kernel/session.h"
#include "kernel/task.h"
#include "platform/files.h"
#include "store/listfile.h"

// --- message file format: stand-in until the header parser is built ---------------
// Reads only a stored header line (kind 0): its tokens To, '<' From, '~'
// fwd-by, '@' address, '$' BID, '#' the two lifetimes, '%' the size group,
// '=' the binary start and '|' the flags; the first other word starts the
// subject. Other kinds change nothing and give 0.
namespace {
// The next word (bytes above blank), at most max characters kept, the rest of
// it skipped; upper case.
const char *stub_word(const char *p, char *out, size_t max)
{
    while (*p == ' ')
        p++;
    size_t n = 0;
    for (; (unsigned char)*p > ' '; p++)
        if (n < max)
            out[n++] = upcase(*p);
    out[n] = 0;
    return p;
}

// n characters of the 7-bit code, 0 when the text ends before them.
uint32_t stub_code(const char *p, int n)
{
    for (int i = 0; i < n; i++)
        if (!p[i])
            return 0;
    return ascdez(p, n);
}

const char *skip_n(const char *p, int n)
{
    while (n-- > 0 && *p)
        p++;
    return p;
}
} // namespace

char mbsend_parse(char *text, int kind)
{
    session_t *s = cursession;
    if (!s || kind != 0 || !text)
        return 0;
    s->subject[0] = s->to[0] = s->from[0] = s->at[0] = s->bid[0] = s->fwdby[0] = 0;
    s->bytes = s->lines = 0;
    s->lifetime = 0;
    s->binstart = 0;
    s->type = '?';
    s->hold = s->prop = s->rep = s->cont = s->erase = '!';
    memset(s->flagpad, '!', sizeof s->flagpad);
    char word[41];
    const char *p = stub_word(text, word, 8);
    for (char *c = word; *c; c++)
        if (*c == '/' || *c == '\\')
            *c = '_';
    setfield(s->to, word);
    setfield(s->toboard, word);
    s->usermail = is_mailboxname(word);
    while (*p) {
        char c = *p;
        if (c == ' ') {
            p++;
        } else if (c == '#' && (p[1] == ' ' || (p[1] >= '0' && p[1] <= '9'))) {
            p = stub_word(p + 1, word, 5);
            int lt = atoi(word);
            s->lifetime = (int16_t)(lt > 999 || lt < 0 ? 0 : lt);
            while (*p == ' ')
                p++;
            if (*p == '%')
                s->efflt = s->lifetime;
            else {
                p = stub_word(p, word, 3);
                s->efflt = (int16_t)atoi(word);
            }
        } else if (c == '$') {
            p = stub_word(p + 1, word, 12);
            setfield(s->bid, word);
        } else if (c == '<') {
            p = stub_word(p + 1, word, 6);
            setfield(s->from, word);
        } else if (c == '~') {
            p = stub_word(p + 1, word, 6);
            setfield(s->fwdby, word);
        } else if (c == '@') {
            if (p[1] && p[2] == ' ' && p[3] == ' ') {
                p = skip_n(p, 2);   // '@' and blank padding: no address
                continue;
            }
            p = stub_word(p + 1, word, 39);
            if (!cfg.boxcall[0] || !strstr(word, cfg.boxcall))
                if (char *dash = strchr(word, '-'))
                    *dash = 0;
            setfield(s->at, word);
        } else if (c == '%') {
            s->lines = (uint16_t)stub_code(p + 1, 2);
            s->bytes = size_unpack(stub_code(p + 3, 3));
            p = skip_n(p, 6);
        } else if (c == '=') {
            s->binstart = stub_code(p + 1, 3);
            p = skip_n(p, 4);
        } else if (c == '|') {
            char *flags[6] = {&s->type, &s->hold, &s->prop, &s->rep, &s->cont, &s->erase};
            for (int i = 0; i < 6 && p[1 + i]; i++)
                *flags[i] = p[1 + i];
            if (s->cont < '!')
                s->cont = '!';
            p = skip_n(p, 17);
        } else {
            setfield(s->subject, p);
            break;
        }
    }
    if (s->type == '?')
        s->type = mtype_of(s->to);
    return s->to[0];
}

// --- BID database: stand-in until it is built ---------------------------------
// Nothing is known and nothing is stored.
char *bidseek(const char *) { return nullptr; }
char *bidnewfilename(const char *, const char *) { return nullptr; }
int bidrein(const char *, const char *) { return 0; }

// --- message change operations: stand-in until they are built ---------------------
// Removes a board directory that holds no message file (an entry of exactly 7
// characters not beginning with '.'), with its index and the index's backup;
// the board stays in the tree. Always 0: no TMP board is taken out of the tree.
int rmemptydir(const char *path)
{
    std::string dir = str_lower(path);
    std::vector<pf_dirent> entries;
    if (dir.empty() || dir.back() == '/' || !pf_listdir(dir.c_str(), entries))
        return 0;
    for (const pf_dirent &e : entries)
        if (e.name.size() == 7 && e.name[0] != '.')
            return 0;
    filedel((dir + "/list.qvl").c_str());
    filedel((dir + "/list.bak").c_str());
    rmdir(dir.c_str());
    return 0;
}
