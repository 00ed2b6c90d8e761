// Language texts: the 190 numbered texts users see, one file per language in
// msg/messages.<code>, and the language list of speech.qvl that maps call-sign
// prefixes to languages.
#pragma once
#include <cstdint>
#include <cstdio>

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

// Forgets every table, for a fresh task memory (kernel reset); the list is
// built again at the next use.
void msg_reset();
const langentry *msg_lang(int index);   // an entry of the list, null outside it
