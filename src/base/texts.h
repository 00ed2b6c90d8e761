// Language texts: the 190 numbered texts users see, one file per language in
// msg/messages.<code>, and the language list of speech.qvl that maps call-sign
// prefixes to languages.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

constexpr int MSGLANGS = 40;      // languages at most
constexpr int MSGTEXTS = 190;     // texts of a language
constexpr int MSGSHORT = 10000;   // ms(MSGSHORT): the language's short code
constexpr int MSGLINE = 198;      // characters of a text line read at most

// One language of the list (table in task memory "*msd").
struct langentry {
    char code[4];                 // upper case
    char **texts;                 // MSGTEXTS pointers ("*msp"), null while not loaded
    char prefixes[81];            // " " + prefixes of speech.qvl, or " NONE"
    char descr[81];               // " " + first line of the file, upper case
    uint32_t lastuse;             // tick of the last ms() in this language
    char *block;                  // the texts back to back ("*msg")
    char file[40];                // the file's name in msg/ as found
};

void msg_search();                // (re)builds the language list
const char *ms(int n);            // text n of the current user's language; "_" for a bad n
int msg_load(const char *code);   // loads a language (with the fallbacks); index or -1
int msg_langindex(const char *code);   // the language, else GB, else DL, else -1
int msg_langexists(const char *code);  // 1 when a language of that code is listed
const char *msg_calllang(const char *call);   // language of a call sign, "??" none
void msg_showlang();              // one line per language
int msg_languages(int flag);      // flag: the number of languages, else the limit
void msg_dealloc(int reload);     // drops languages unused for three minutes
// Reads the next text of a language file into buf (MSGLINE + 1 bytes):
// its length with the NUL, 0 at the end of the file.
int msg_readtext(char *buf, FILE *f);

// One argument of a language text: a text, a number or a character.
struct msarg {
    char kind;                    // 's', 'n' or 'c'
    bool isunsigned;
    long long n;
    unsigned long long u;
    const char *s;
    static msarg text(const char *t) { return {'s', false, 0, 0, t ? t : ""}; }
    static msarg number(long long v) { return {'n', false, v, 0, nullptr}; }
    static msarg unumber(unsigned long long v) { return {'n', true, 0, v, nullptr}; }
    static msarg character(char c) { return {'c', false, (unsigned char)c, 0, nullptr}; }
};
// The field kinds of a text, one letter per '%' field as in textfields.h;
// false for a field no caller ever gives (%n, '*', %f, ...) or more than max - 1.
bool ms_kinds(const char *text, char *out, size_t max);
// The text with its fields filled from the arguments: "%%" is a '%', flags,
// width and precision apply, and %d, %i and %u all show the number as it is.
// A text whose fields do not fit the arguments (more fields, or another
// kind) comes back as it stands, so a damaged or hostile language file
// never makes the box read an argument that is not there.
std::string ms_format(const char *text, const msarg *args, int nargs);

// Forgets every table, for a fresh task memory (kernel reset); the list is
// built again at the next use.
void msg_reset();
const langentry *msg_lang(int index);   // an entry of the list, null outside it
