// Helpers of the message-store tests: a home with boards and mailboxes, message
// files in the stored layout, and reading what the box wrote.
#pragma once
#include <cstdio>
#include <string>
#include <sys/stat.h>

#include "base/config.h"
#include "base/utils.h"
#include "kernel/kernel_fixture.h"
#include "kernel/session.h"
#include "store/listfile.h"
#include "store/tree.h"

inline void put_file(const std::string &path, const std::string &data)
{
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    fwrite(data.data(), 1, data.size(), f);
    fclose(f);
}

inline bool exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

inline void make_dirs(const std::string &path)
{
    std::string p;
    for (size_t i = 0; i <= path.size(); i++) {
        if (i == path.size() || path[i] == '/')
            mkdir(p.c_str(), 0755);
        if (i < path.size())
            p += path[i];
    }
}

// Text with every LF as CR LF, as the box writes its text files.
inline std::string crlf(const std::string &text)
{
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

// The head of a stored message: header line, forward line, read-by line,
// subject, then the body. bytes 0 is a message whose text was never completed.
struct msgfields {
    std::string to = "NEWS", from = "DL2XYZ", fwdby, at = "DB0XYZ.#BAY.DEU.EU", bid = "MYBID0000042";
    int reqlt = 0, efflt = 14, lines = 3;
    uint32_t bytes = 70;
    char type = 'B', cont = '!', hold = '!';
    std::string fwdline, readby, subject = "Hello";
    int headlines = 4;   // how many of the four head lines are written
};

// A personal message for this box.
inline msgfields personal_mail(const std::string &to, const std::string &from, const std::string &subject)
{
    msgfields m;
    m.to = to;
    m.from = from;
    m.type = 'P';
    m.at = "DB0TST";
    m.subject = subject;
    return m;
}

inline std::string message_text(const msgfields &m)
{
    char l1[200];
    std::string size = dezasc((uint32_t)m.lines, 2);
    size += dezasc(size_pack(m.bytes), 3);
    if (!m.bytes)
        size = "!!!!!";
    snprintf(l1, sizeof l1, "%s < %s %s@%-39s %s#%3.3d %3.3d %%%s =!!! |%c%c!!%c!!!!!!!!!!! ", m.to.c_str(),
             m.from.c_str(), m.fwdby.empty() ? "" : ("~" + m.fwdby + " ").c_str(), m.at.c_str(),
             m.bid.empty() ? "" : (std::string("$") + m.bid + std::string(12 - m.bid.size(), ' ') + " ").c_str(),
             m.reqlt, m.efflt, size.c_str(), m.type, m.hold, m.cont);
    std::string fwd = m.fwdline + std::string(168 - m.fwdline.size(), '.');
    std::string rb = m.readby + std::string(252 - m.readby.size(), '.');
    std::string head[4] = {l1, fwd, rb, m.subject};
    std::string text;
    for (int i = 0; i < m.headlines; i++)
        text += head[i] + "\n";
    if (m.headlines == 4)
        text += "R:250101/1200z @:DB0TST\n\nline one\nline two\nline three\n";
    return crlf(text);
}

// What a task of the store needs of the configuration (the scheduler clears it).
inline void store_setup()
{
    cfg.tracelevel = 0;
    strcpy(cfg.boxcall, "DB0TST");
    strcpy(cfg.infopath, "info");
    strcpy(cfg.userpath, "user");
    cfg.userlife = 60;
    cfg.maxbids = 8388608;
}

inline std::string syslog_all() { return read_file("trace/syslog_r.qvl"); }

// A 128-byte index line from its fields, as the writer builds it.
inline std::string index_line(const std::string &file, const std::string &from, char mark, const std::string &to,
                              const std::string &fwdby, const std::string &at, const std::string &bid, int lt,
                              int lines, uint32_t bytes, const std::string &flags, const std::string &subject)
{
    char buf[200];
    std::string l = dezasc((uint32_t)lines, 2), b = dezasc(size_pack(bytes), 3);   // one static buffer
    snprintf(buf, sizeof buf, "%s<%-6s%c%-8s~%-6s@%-6s$%-12s#%3d%%%s%s|%-16s-%-48s\r\n", file.c_str(), from.c_str(),
             mark, to.c_str(), fwdby.c_str(), at.c_str(), bid.c_str(), lt, l.c_str(), b.c_str(), flags.c_str(),
             subject.c_str());
    return std::string(buf, 128);
}
