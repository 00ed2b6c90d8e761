// What the box gives each numbered language text when it prints it: the
// contract between the code and every msg/messages.<code> file.
//
// One letter per '%' field, in order: 's' a text, 'n' a number, 'c' one
// character; "" a text printed as it stands. A language file may leave a
// field out, never add one nor change its kind: a text that does not fit its
// call is printed as it stands (texts.cpp `ms_format`). The shipped English
// file is checked against this table by the tests, and every call site is
// checked by the compiler: `ms_fmt<N>` and `ms_text<N>` below refuse a call
// whose arguments differ from the table.
#pragma once
#include <cstddef>
#include <string>
#include <type_traits>
#include <utility>

#include "base/texts.h"

// clang-format off
inline constexpr const char *ms_fields[MSGTEXTS] = {
    "",     //   0 the box takes no messages now (disabled, or a rebuild runs)
    "s",    //   1 board not accepted (board)
    "",     //   2 routed here although the address names another box
    "",     //   3 no route known, the message stays here
    "",     //   4 subject question
    "s",    //   5 text question, first part (addressee)
    "s",    //   6 text question, second part (addressee's name, bracketed)
    "ns",   //   7 stored message: lines, board; then " @ at", " (nr) ", text 8
    "",     //   8 "stored"
    "sn",   //   9 new-mail notice (sender, number)
    "",     //  10 message not stored
    "s",    //  11 nothing new since the last QUIT, older messages there (name)
    "s",    //  12 route report head (address); then text 13, 14 or 16
    "",     //  13 no route (after text 12, or after an address and a blank)
    "",     //  14 forwarded to; then the partner list
    "",     //  15 not used
    "",     //  16 stays in this box (after text 12, or after an address and a blank)
    "",     //  17 PATH/FIND without an address
    "s",    //  18 no route for the new address (address)
    "",     //  19 no message read yet (NEXT position)
    "",     //  20 action word: erased
    "",     //  21 action word: unerased
    "",     //  22 action word: forwarded
    "",     //  23 FORWARD without an address
    "",     //  24 action word: lifetime changed
    "",     //  25 SETLIFETIME without a number
    "",     //  26 action word: transferred
    "",     //  27 TRANSFER without a target
    "",     //  28 no right to change the message
    "s",    //  29 one message changed (action word)
    "ns",   //  30 several messages changed (count, action word)
    "",     //  31 nothing found
    "",     //  32 question after reading: erase it? (argument of text 155)
    "",     //  33 message erased
    "",     //  34 nothing found, some messages hidden
    "s",    //  35 board not found (name)
    "",     //  36 DIR USERS heading
    "",     //  37 DIR BOARDS heading
    "",     //  38 DIR BOARDS heading with a pattern
    "s",    //  39 listing head (board path)
    "",     //  40 column title: number (3 wide)
    "",     //  41 column title: from (7 wide)
    "",     //  42 column title: to (9 wide)
    "",     //  43 column title: date (6 wide)
    "",     //  44 column title: time (6 wide)
    "",     //  45 column title: lines (5 wide)
    "",     //  46 column title: bytes (6 wide)
    "",     //  47 column title: BID (14 wide)
    "",     //  48 column title: lifetime (4 wide)
    "",     //  49 column title: @BBS in DIR, forwarded-by in CHECK (6 wide)
    "",     //  50 column title: subject, ends the line
    "",     //  51 nothing in the range, listed from the newest
    "s",    //  52 nothing unread (name)
    "s",    //  53 empty board or mailbox (name)
    "",     //  54 mailbox list heading
    "s",    //  55 news since (date)
    "s",    //  56 search pattern (pattern)
    "",     //  57 nothing new
    "",     //  58 routing or destination table heading
    "",     //  59 column title: @BBS in CHECK (7 wide)
    "n",    //  60 the highest check number (number)
    "",     //  61 check list busy
    "",     //  62 log book heading, first part
    "",     //  63 nothing found
    "n",    //  64 count found (count)
    "",     //  65 one found
    "s",    //  66 news text of (date)
    "",     //  67 no news text
    "s",    //  68 greeting: name
    "nn",   //  69 greeting: help level, lines per page
    "s",    //  70 greeting: last login (date)
    "",     //  71 greeting: first login
    "",     //  72 greeting: home BBS not confirmed
    "s",    //  73 box closed (box call)
    "",     //  74 not used
    "ss",   //  75 talk mode (command word, partner)
    "s",    //  76 talk mode ended (command word)
    "",     //  77 not used
    "s",    //  78 talk partner is no call (command word)
    "n",    //  79 daily quota used up (kBytes)
    "",     //  80 quota: try tomorrow
    "s",    //  81 unknown or refused command (line)
    "",     //  82 hint for beginners after text 81
    "",     //  83 MYBBS without an address
    "",     //  84 not used
    "",     //  85 SEND without an addressee
    "",     //  86 REPLY without a message
    "s",    //  87 not found: a board (CD) or a file-server path (name)
    "",     //  88 not used
    "",     //  89 bad date
    "",     //  90 WALL without a text
    "",     //  91 before the prompt (help level above 0)
    "s",    //  92 home BBS set (address)
    "",     //  93 home BBS will be announced
    "",     //  94 "never" (argument of text 116)
    "s",    //  95 settings of (call)
    "cs",   //  96 home BBS ('@' confirmed, '?' not; address)
    "s",    //  97 reject list
    "s",    //  98 prompt
    "s",    //  99 login command
    "s",    // 100 name
    "s",    // 101 language
    "n",    // 102 lines per page
    "n",    // 103 help level
    "n",    // 104 empty lines before the prompt
    "s",    // 105 option letters of DIR on boards
    "s",    // 106 option letters of DIR on mailboxes
    "s",    // 107 option letters of LIST on boards
    "s",    // 108 option letters of LIST on mailboxes
    "s",    // 109 option letters of READ on boards
    "s",    // 110 option letters of READ on mailboxes
    "s",    // 111 option letters of CHECK
    "",     // 112 no help file
    "s",    // 113 short user display (name)
    "s",    // 114 last check (date)
    "s",    // 115 last quit (date)
    "s",    // 116 last login (date, or text 94)
    "nnnn", // 117 logins, stored, read, sent
    "s",    // 118 no such user (call)
    "ss",   // 119 option letters (letters, kind name); then text 120
    "",     // 120 end of text 119
    "",     // 121 unknown ALTER keyword
    "s",    // 122 home BBS is (address)
    "",     // 123 no home BBS set
    "",     // 124 home BBS refused
    "",     // 125 login command or TELL command too long
    "",     // 126 login command must not be QUIT
    "s",    // 127 login command set (command)
    "",     // 128 prompt too long
    "",     // 129 prompt set
    "",     // 130 password too long
    "",     // 131 password removed
    "n",    // 132 password length (length)
    "",     // 133 help level out of range
    "n",    // 134 help level set (level)
    "",     // 135 empty lines out of range
    "",     // 136 no empty line before the prompt
    "n",    // 137 one empty line before the prompt (1)
    "n",    // 138 empty lines before the prompt (count)
    "",     // 139 paging off
    "n",    // 140 lines per page set (lines)
    "",     // 141 lines out of range
    "",     // 142 DEFAULT: warning
    "",     // 143 DEFAULT: question (argument of text 155)
    "",     // 144 settings reset
    "",     // 145 name too long
    "s",    // 146 name set (name)
    "",     // 147 reject list too long
    "s",    // 148 reject list set (list)
    "s",    // 149 language set (code)
    "",     // 150 unknown language; then the list of languages
    "sn",   // 151 status (call, status)
    "n",    // 152 today's transfer set (kBytes)
    "n",    // 153 transferred today (kBytes)
    "n",    // 154 daily quota (kBytes)
    "s",    // 155 yes/no question (question)
    "",     // 156 output stopped
    "",     // 157 HELP INDEX heading
    "ss",   // 158 no help topic (name, sub-topic or "*")
    "s",    // 159 purging (board path)
    "nnn",  // 160 purge result: messages, erased, expired
    "s",    // 161 message not transferred (addressee)
    "",     // 162 one message changed
    "n",    // 163 messages changed (count)
    "",     // 164 not used
    "s",    // 165 command not in this program (command word)
    "",     // 166 not used
    "",     // 167 command needs a password login
    "",     // 168 ALTER keyword needs a password login
    "",     // 169 ambiguous board name
    "s",    // 170 file not found (path)
    "",     // 171 no file name
    "s",    // 172 cannot open (path)
    "",     // 173 the file exists and will be replaced
    "s",    // 174 file exists already (path)
    "ss",   // 175 send the file now (kind TEXT or AutoBIN, path)
    "",     // 176 nothing received
    "s",    // 177 old file not removed (where the new one is kept)
    "s",    // 178 file not moved into place (where it is kept)
    "s",    // 179 file received (path)
    "s",    // 180 empty file (path)
    "",     // 181 checksum error
    "",     // 182 file server introduction
    "",     // 183 file server switched off
    "",     // 184 file server mode ended
    "",     // 185 file server areas heading
    "",     // 186 forward destinations: table full
    "",     // 187 forward partners: table full
    "c",    // 188 unknown option letter (letter)
    "",     // 189 not used
};
// clang-format on

// The field kind an argument of type T fills.
template <class T> constexpr char ms_kind()
{
    using U = std::remove_cvref_t<T>;
    if constexpr (std::is_same_v<U, char>)
        return 'c';
    else if constexpr (std::is_same_v<U, bool>)
        return '?';   // a flag is no number a text should show
    else if constexpr (std::is_integral_v<U>)
        return 'n';
    else if constexpr (std::is_convertible_v<U, const char *> || std::is_same_v<U, std::string>)
        return 's';
    else
        return '?';
}

template <class... A> constexpr bool ms_call_fits(const char *fields)
{
    constexpr char kinds[] = {ms_kind<A>()..., 0};
    size_t i = 0;
    for (; kinds[i]; i++)
        if (fields[i] != kinds[i])
            return false;
    return fields[i] == 0;
}

namespace ms_detail {
inline msarg arg(const char *s) { return msarg::text(s); }
inline msarg arg(const std::string &s) { return msarg::text(s.c_str()); }
inline msarg arg(char c) { return msarg::character(c); }
template <class T> msarg arg(T n) requires std::is_integral_v<T>
{
    if constexpr (std::is_signed_v<T>)
        return msarg::number((long long)n);
    else
        return msarg::unumber((unsigned long long)n);
}
} // namespace ms_detail

// Text N of the current language, formatted with the arguments. They are
// taken by value, so a field of a packed record is copied, never referred to.
template <int N, class... A> std::string ms_fmt(A... a)
{
    static_assert(N >= 0 && N < MSGTEXTS, "no such text");
    static_assert(ms_call_fits<A...>(ms_fields[N]), "the arguments differ from the fields of this text");
    const msarg args[] = {ms_detail::arg(a)..., msarg::text(nullptr)};
    return ms_format(ms(N), args, (int)sizeof...(A));
}

// The same for one text of the range First..Last chosen at run time; every
// text of the range takes the same fields.
template <int First, int Last, class... A> std::string ms_fmt_of(int n, A... a)
{
    static_assert(First >= 0 && First <= Last && Last < MSGTEXTS, "no such texts");
    static_assert([]<size_t... I>(std::index_sequence<I...>) {
        return (ms_call_fits<A...>(ms_fields[First + I]) && ...);
    }(std::make_index_sequence<Last - First + 1>()), "the arguments differ from the fields of these texts");
    if (n < First || n > Last)
        n = First;
    const msarg args[] = {ms_detail::arg(a)..., msarg::text(nullptr)};
    return ms_format(ms(n), args, (int)sizeof...(A));
}

// The same for a trace line: without the text's line end.
template <int N, class... A> std::string ms_log(A... a)
{
    std::string t = ms_fmt<N>(a...);
    while (!t.empty() && (t.back() == '\n' || t.back() == '\r'))
        t.pop_back();
    return t;
}

// Text N used as it stands (a column title, a word inside another text):
// only texts without fields.
template <int N> const char *ms_text()
{
    static_assert(N >= 0 && N < MSGTEXTS && ms_fields[N][0] == 0, "this text has fields: use ms_fmt");
    return ms(N);
}
