// Language texts. Reads speech.qvl (the languages and their call-sign
// prefixes; a default is written when it is missing) and the language files
// msg/messages.<code>, loads a language's 190 texts when a session first
// needs them and drops languages nobody used for three minutes.
//
// speech.qvl: one language per line, the code (up to 3 characters) and its
// prefixes, blank-separated; ';' starts a comment. A language file: its
// description on line 1, then one text per line that begins with '"', text 0
// first; the text ends at the next '"' not directly preceded by a backslash,
// at a control character other than ESC, or at the line end. Escapes are a
// backslash before '"', '\\', 'a', 'n' or 'r'; a backslash before anything else
// stays a backslash.
//
// The tables are shared by all tasks without locks: every change of the list
// or of a language's texts happens between two waits, and the generation
// counter makes each session look its language up again after a change.
#include "base/texts.h"

#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <string>
#include <vector>

#include "base/config.h"
#include "base/utils.h"
#include "kernel/sema.h"
#include "kernel/session.h"
#include "kernel/task.h"
#include "kernel/taskmem.h"
#include "kernel/trace.h"
#include "link/termio.h"
#include "platform/clock.h"

namespace {
constexpr uint32_t UNUSED_TICKS = 3276;   // about 180 seconds
constexpr int SPEECHLINE = 79;            // characters of a speech.qvl line
constexpr int DESCRLINE = 68;             // characters of a description

struct speechentry {
    char code[4];
    char prefixes[81];
};

langentry *langs;            // MSGLANGS entries ("*msd")
speechentry *speech;         // MSGLANGS entries ("*msd")
int langcount;
int speechcount;
bool built;
int16_t generation = 1;
char missing[] = "_";

const char *const ham_default[] = {
    "GB A EI G K M N VE VK W",
    "CT CS CT CU PY",
    "DL DB DC DD DEU DF DG DH DJ DK DL DM DN DO OE HB IN3 IW3",
    "EA EA EB EC ED XE LU CE",
    "FF F ON 3A 3C VE2 VA2 VE9 T",
    "HA HA HG",
    "HRV 9A T9 Z3",
    "I I HV",
    "JA JA JD JE JF JG JH JI JK JL JM JN JO JP JQ JR JS 7K 7L 7M 7N 8J 8K 8L 8M 8N",
    "LX LX",
    "NL PD PE PA PB PI",
    "OK OK",
    "OM OM",
    "PL SN SO SP SQ SR 3Z HF",
    "RUS R U EW EX EY EZ",
    "S5 S5 SVN SI",
    "TA TA",
    "TRK", "BAD", "BAY", "BW", "KL", "PF", "DLA",
    nullptr,
};

const char *const cb_default[] = {
    "GB AUS UK ENG SCO USA",
    "CT POR",
    "DL D DB DC DD DEU DF DG DH DJ DK DL DM DN DO AT HE",
    "EA ESP SPA",
    "FF FRA",
    "HA HUN",
    "HRV CRO",
    "I ITA IT",
    "JA JAP",
    "LX LUX",
    "NL NL BEL",
    "OK CZ",
    "OM",
    "PL POL",
    "RUS RUS",
    "S5 SLO",
    "TA TUR",
    "TRK", "BAD", "BAY", "BW", "KL", "PF", "DLA",
    nullptr,
};

void next_generation()
{
    generation = (int16_t)(generation == INT16_MAX ? 1 : generation + 1);
}

// Reads one line of at most max characters into buf (max + 1 bytes); the
// rest of a longer line is skipped. The line end stays out. False at the end.
bool read_line(FILE *f, char *buf, int max)
{
    int c, n = 0;
    while ((c = fgetc(f)) != EOF && c != '\n')
        if (n < max)
            buf[n++] = (char)c;
    buf[n] = 0;
    return c != EOF || n > 0;
}

// Cuts trailing blanks and control characters.
void cut_tail(char *s)
{
    size_t n = strlen(s);
    while (n && (unsigned char)s[n - 1] <= ' ')
        s[--n] = 0;
}

bool same_code(const char *a, const char *b)
{
    for (; *a && *b; a++, b++)
        if (upcase(*a) != upcase(*b))
            return false;
    return *a == *b;
}

bool ensure_tables()
{
    if (!langs)
        langs = (langentry *)t_malloc(sizeof(langentry) * MSGLANGS, "*msd");
    if (!speech)
        speech = (speechentry *)t_malloc(sizeof(speechentry) * MSGLANGS, "*msd");
    return langs && speech;
}

void unload(langentry &l)
{
    if (!l.texts)
        return;
    t_free(l.block);
    t_free(l.texts);
    l.texts = nullptr;
    l.block = nullptr;
}

FILE *open_speech()
{
    FILE *f = s_fopen("speech.qvl", "srt");
    if (f)
        return f;
    f = s_fopen("speech.qvl", "swt");
    if (f) {
        bool ham = cfg.callformat == 0;
        for (const char *const *line = ham ? ham_default : cb_default; *line; line++)
            fprintf(f, "%s\n", *line);
        s_fclose(f);
        trace(2, 0, "msg_search", "speech.qvl (%s) created", ham ? "ham" : "cb");
        f = s_fopen("speech.qvl", "srt");
    }
    if (!f)
        trace(2, 0, "msg_search", "speech.qvl fatal error");
    return f;
}

void read_speech(FILE *f, std::vector<speechentry> &out)
{
    char line[SPEECHLINE + 1];
    for (int lineno = 1; read_line(f, line, SPEECHLINE); lineno++) {
        if (line[0] == ';')
            continue;
        if (char *semi = strchr(line, ';'))
            *semi = 0;
        cut_tail(line);
        strupr_ascii(line);
        char *p = line;
        while (*p == ' ')
            p++;
        if (!*p) {
            trace(2, 0, "msg_search", "speech.qvl has corrupt format, line %d", lineno);
            continue;
        }
        if (out.size() == MSGLANGS) {
            trace(2, 0, "msg_search", "too many languages");
            break;
        }
        speechentry e{};
        char code[SPEECHLINE + 1];
        char *rest = get_word(p, code, SPEECHLINE);
        setfield(e.code, code);
        while (*rest == ' ')
            rest++;
        snprintf(e.prefixes, sizeof e.prefixes, " %s", *rest ? rest : "NONE");
        out.push_back(e);
    }
}

// The code of a language file's name, or false when it is none: the name holds
// "messages", and its extension begins with a letter and is not BAK.
bool file_code(const char *name, char *code)
{
    if (!stristr(name, "messages"))
        return false;
    const char *dot = strrchr(name, '.');
    if (!dot || !((dot[1] >= 'A' && dot[1] <= 'Z') || (dot[1] >= 'a' && dot[1] <= 'z')) || same_code(dot + 1, "BAK"))
        return false;
    int n = 0;
    for (const char *p = dot + 1; *p && n < 3; p++, n++) {
        bool alnum = (*p >= '0' && *p <= '9') || ((*p | 0x20) >= 'a' && (*p | 0x20) <= 'z');
        if (!alnum)
            return false;
        code[n] = upcase(*p);
    }
    code[n] = 0;
    return true;
}

void read_descr(langentry &l)
{
    char path[64], line[DESCRLINE + 1] = "";
    snprintf(path, sizeof path, "msg/%s", l.file);
    if (FILE *f = s_fopen(path, "srb")) {
        read_line(f, line, DESCRLINE);
        s_fclose(f);
    }
    cut_tail(line);
    strupr_ascii(line);
    snprintf(l.descr, sizeof l.descr, " %s", line[0] ? line : l.code);
}

std::vector<std::string> language_files()
{
    std::vector<std::string> names;
    if (DIR *d = opendir("msg")) {
        while (dirent *e = readdir(d))
            if (strlen(e->d_name) < sizeof langentry::file)
                names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

int find(const char *code)
{
    if (!code || !*code)
        return -1;
    for (int i = 0; i < langcount; i++)
        if (same_code(langs[i].code, code))
            return i;
    return -1;
}

void ensure_list()
{
    if (!built)
        msg_search();
}

[[noreturn]] void no_language()
{
    trace(4, 0, "ms", "no msg file ('msg/messages.gb' must exist)");
    exit(1);   // trace ends the program at level 4; this only tells the compiler
}

// One '%' field of a text, from the character after the '%'.
struct field {
    std::string flags;
    int width = -1, prec = -1;
    char conv = 0;                // the conversion letter
    char kind = 0;                // 's', 'n' or 'c'; 0 not a field we give
    const char *end = nullptr;    // the character after the field
};

field parse_field(const char *p)
{
    field f;
    while (*p && strchr("-+ #0", *p))
        f.flags += *p++;
    auto number = [&p]() {
        int v = 0;
        while (*p >= '0' && *p <= '9')
            v = v > 999 ? v : v * 10 + (*p - '0'), p++;
        return v;
    };
    if (*p >= '0' && *p <= '9')
        f.width = number();
    if (*p == '.') {
        p++;
        f.prec = number();
    }
    while (*p == 'l' || *p == 'h')
        p++;
    f.conv = *p;
    f.kind = !f.conv                      ? 0
             : f.conv == 's'              ? 's'
             : f.conv == 'c'              ? 'c'
             : strchr("diuxXo", f.conv)   ? 'n'
                                          : 0;
    if (f.width > 255 || f.prec > 255)
        f.kind = 0;   // no text needs it; a damaged file might
    f.end = f.conv ? p + 1 : p;
    return f;
}

// The conversion is built from a checked field: its kind fits the argument.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
std::string fill(const field &f, const msarg &a)
{
    std::string conv = "%";
    for (char c : f.flags)
        if (c == '-' || (f.kind == 'n' && (c != '#' || strchr("xXo", f.conv))))
            conv += c;
    if (f.width >= 0)
        conv += std::to_string(f.width);
    if (f.prec >= 0 && f.kind != 'c')
        conv += "." + std::to_string(f.prec);
    char buf[300];
    if (f.kind == 's')
        snprintf(buf, sizeof buf, (conv + "s").c_str(), a.s);
    else if (f.kind == 'c')
        snprintf(buf, sizeof buf, (conv + "c").c_str(), (int)a.n);
    else if (strchr("xXo", f.conv))
        snprintf(buf, sizeof buf, (conv + "ll" + f.conv).c_str(), a.isunsigned ? a.u : (unsigned long long)a.n);
    else if (a.isunsigned)
        snprintf(buf, sizeof buf, (conv + "llu").c_str(), a.u);
    else
        snprintf(buf, sizeof buf, (conv + "lld").c_str(), a.n);
    return buf;
}
#pragma GCC diagnostic pop
} // namespace

void msg_search()
{
    settaskfn("msg_search");
    if (!ensure_tables())
        return;
    std::vector<speechentry> table;
    FILE *f = open_speech();
    if (f) {
        read_speech(f, table);
        s_fclose(f);
    }
    std::vector<langentry> found;
    if (f)
        for (const std::string &name : language_files()) {
            langentry l{};
            if (!file_code(name.c_str(), l.code))
                continue;
            if (std::any_of(found.begin(), found.end(), [&](const langentry &o) { return same_code(o.code, l.code); }))
                continue;   // one file per language: the first in name order
            if (found.size() == MSGLANGS) {
                trace(2, 0, "msg_search", "too many languages");
                break;
            }
            setfield(l.file, name.c_str());
            auto sp = std::find_if(table.begin(), table.end(), [&](const speechentry &e) { return same_code(e.code, l.code); });
            if (sp != table.end())
                setfield(l.prefixes, sp->prefixes);
            else {
                trace(2, 0, "msg_search", "%s not defined in speech.qvl", l.code);
                setfield(l.prefixes, " NONE");
            }
            read_descr(l);
            found.push_back(l);
        }
    // The opens above may have waited: the new list goes in at once.
    for (int i = 0; i < langcount; i++)
        unload(langs[i]);
    speechcount = (int)table.size();
    std::copy(table.begin(), table.end(), speech);
    langcount = (int)found.size();
    std::copy(found.begin(), found.end(), langs);
    built = true;
    next_generation();
}

int msg_langindex(const char *code)
{
    ensure_list();
    int i = find(code);
    if (i < 0)
        i = find("GB");
    if (i < 0)
        i = find("DL");
    return i;
}

int msg_langexists(const char *code)
{
    ensure_list();
    return find(code) >= 0;
}

int msg_readtext(char *buf, FILE *f)
{
    char line[MSGLINE + 1];
    do
        if (!read_line(f, line, MSGLINE))
            return 0;
    while (line[0] != '"');
    int n = 0;
    char prev = '"';
    for (const char *p = line + 1; *p; p++) {
        unsigned char c = (unsigned char)*p;
        if ((c == '"' && prev != '\\') || (c < ' ' && c != 27))
            break;
        prev = (char)c;
        if (c == '\\' && p[1] && strchr("\"\\anr", p[1])) {
            p++;
            prev = *p;
            switch (*p) {
            case 'a': c = 7; break;
            case 'n': c = '\n'; break;
            case 'r': c = '\r'; break;
            default: c = (unsigned char)*p;
            }
        }
        buf[n++] = (char)c;
    }
    buf[n] = 0;
    return n + 1;
}

int msg_load(const char *code)
{
    settaskfn("msg_load");
    int idx = msg_langindex(code);
    if (idx < 0)
        return -1;
    char path[64];
    snprintf(path, sizeof path, "msg/%s", langs[idx].file);
    FILE *f = s_fopen(path, "srb");
    idx = msg_langindex(code);   // the open may have waited
    if (!f || idx < 0) {
        if (f)
            s_fclose(f);
        trace(0, 0, "msg_load", "%s: %d lines", code, 0);
        return idx;
    }
    langentry &l = langs[idx];
    std::string all;
    std::vector<size_t> starts;
    char text[MSGLINE + 1];
    char line0[DESCRLINE + 1];
    read_line(f, line0, DESCRLINE);   // the description
    for (int len; (int)starts.size() < MSGTEXTS && (len = msg_readtext(text, f)) > 0;) {
        starts.push_back(all.size());
        all.append(text, len);
    }
    s_fclose(f);
    unload(l);
    // The block holds exactly the texts decoded, each with its NUL.
    char **table = (char **)t_malloc(sizeof(char *) * MSGTEXTS, "*msp");
    char *block = (char *)t_malloc((uint16_t)all.size(), "*msg");
    if (!table || !block) {
        if (table)
            t_free(table);
        if (block)
            t_free(block);
        return idx;
    }
    memcpy(block, all.data(), all.size());
    int count = (int)starts.size();
    for (int i = 0; i < MSGTEXTS; i++)
        table[i] = i < count ? block + starts[i] : missing;
    l.block = block;
    l.texts = table;
    l.lastuse = ticks();
    if (count < MSGTEXTS)
        trace(2, 0, "msg_load", "%s: %d lines missing", l.code, MSGTEXTS - count);
    trace(0, 0, "msg_load", "%s: %d lines", l.code, count);
    return idx;
}

const char *ms(int n)
{
    session_t *s = cursession;
    ensure_list();
    int idx = -1;
    if (s && s->msgver == generation && s->msglang >= 0 && s->msglang < langcount && langs[s->msglang].texts)
        idx = s->msglang;
    else {
        const char *want = curuser ? curuser->speech : "";
        idx = msg_langindex(want);
        if (idx < 0)
            no_language();
        if (!langs[idx].texts)
            idx = msg_load(langs[idx].code);
        if (idx < 0 || !langs[idx].texts)
            no_language();
        if (s) {
            s->msglang = (int16_t)idx;
            s->msgver = generation;
        }
    }
    langentry &l = langs[idx];
    l.lastuse = ticks();
    if (n == MSGSHORT) {
        static char shortcode[4];
        if (const char *p = strchr(l.prefixes, '(')) {
            int k = 0;
            for (p++; k < 3 && (unsigned char)*p > ')'; p++)
                shortcode[k++] = *p;
            shortcode[k] = 0;
            return shortcode;
        }
        return curuser && curuser->speech[0] ? curuser->speech : l.code;
    }
    if (n < 0 || n >= MSGTEXTS)
        return missing;
    return l.texts[n];
}

const char *msg_calllang(const char *call)
{
    ensure_list();
    for (int len = 3; len >= 1; len--) {
        char pattern[5] = " ";
        strncat(pattern, call, len);
        size_t plen = strlen(pattern);
        for (int i = 0; i < langcount; i++) {
            if (same_code(langs[i].code, call))
                return langs[i].code;
            for (const char *p = langs[i].prefixes; (p = stristr(p, pattern)); p++) {
                char after = p[plen];
                bool alnum = (after >= '0' && after <= '9') || ((after | 0x20) >= 'a' && (after | 0x20) <= 'z');
                if (!alnum)
                    return langs[i].code;
            }
        }
    }
    return "??";
}

void msg_showlang()
{
    ensure_list();
    for (int i = 0; i < langcount; i++)
        putf("%3s: %s (%s )\n", langs[i].code, langs[i].descr, langs[i].prefixes);
}

int msg_languages(int flag)
{
    if (!flag)
        return MSGLANGS;
    ensure_list();
    return langcount;
}

void msg_dealloc(int reload)
{
    settaskfn("msg_dealloc");
    if (reload) {
        for (int i = 0; i < langcount; i++)
            unload(langs[i]);
        msg_search();
        trace(0, 0, "msg_dealloc", "new messages");
    }
    uint32_t now = ticks();
    for (int i = 0; i < langcount; i++)
        if (langs[i].texts && now - langs[i].lastuse > UNUSED_TICKS) {
            unload(langs[i]);
            next_generation();
            trace(0, 0, "msg_dealloc", "%s remove", langs[i].code);
        }
}

void msg_reset()
{
    langs = nullptr;
    speech = nullptr;
    langcount = speechcount = 0;
    built = false;
    next_generation();
}

const langentry *msg_lang(int index)
{
    ensure_list();
    return index >= 0 && index < langcount ? &langs[index] : nullptr;
}

bool ms_kinds(const char *text, char *out, size_t max)
{
    size_t n = 0;
    for (const char *p = text; *p; p++) {
        if (*p != '%')
            continue;
        if (p[1] == '%') {
            p++;
            continue;
        }
        field f = parse_field(p + 1);
        if (!f.kind || n + 1 >= max)
            return false;
        out[n++] = f.kind;
        p = f.end - 1;
    }
    out[n] = 0;
    return true;
}

std::string ms_format(const char *text, const msarg *args, int nargs)
{
    char kinds[32];
    if (!ms_kinds(text, kinds, sizeof kinds) || (int)strlen(kinds) > nargs)
        return text;
    for (int i = 0; kinds[i]; i++)
        if (kinds[i] != args[i].kind)
            return text;
    std::string out;
    int k = 0;
    for (const char *p = text; *p; p++) {
        if (*p != '%') {
            out += *p;
            continue;
        }
        if (p[1] == '%') {
            out += '%';
            p++;
            continue;
        }
        field f = parse_field(p + 1);
        out += fill(f, args[k++]);
        p = f.end - 1;
    }
    return out;
}
