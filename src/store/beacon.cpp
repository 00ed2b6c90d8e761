// The mail beacon and the DIR USERS list (store/beacon.h).
#include "store/beacon.h"

#include <cstring>
#include <unistd.h>

#include "base/config.h"
#include "base/datetime.h"
#include "base/fileutil.h"
#include "base/texts.h"
#include "base/utils.h"
#include "kernel/sema.h"
#include "kernel/session.h"
#include "kernel/task.h"
#include "kernel/taskmem.h"
#include "kernel/trace.h"
#include "link/l2.h"
#include "link/termio.h"
#include "platform/files.h"
#include "services/jobs.h"
#include "store/listfile.h"
#include "users/alter.h"

namespace {
constexpr int CALLSPERLINE = 11;
constexpr int FRAMECLOSE = 220;    // a frame longer than this ends at the next line start
constexpr int FRAMEFULL = 244;     // a frame this long ends its line at once
constexpr int DESTLEN = 69;        // characters of a destination line

// Appends beachead.qvl to the buffer with the makros expanded, stopping once
// BEACONHEAD characters are in; the head always ends with a newline.
char *put_head(char *p)
{
    char *start = p;
    if (FILE *f = s_fopen("beachead.qvl", "srt")) {
        int c;
        while (p - start < BEACONHEAD && (c = fgetc(f)) != EOF) {
            if (c == '\r' || c == 0)
                continue;
            if (c == '%') {
                int letter = fgetc(f);
                if (letter == EOF)
                    break;
                char m[MAKROLEN];
                chartomakro((char)letter, m);
                for (const char *q = m; *q && p - start < BEACONHEAD; q++)
                    *p++ = *q;
                continue;
            }
            *p++ = (char)c;
        }
        s_fclose(f);
    }
    if (p > start && p[-1] != '\n')
        *p++ = '\n';
    *p = 0;
    return p;
}

// The newest line of a mailbox's index that counts: marked lines only with
// option V, lines read by the addressee not in beacon mode. Its time, 0 none.
uint32_t newest_line(const std::string &name, bool beacon, bool withmarked)
{
    char path[80];
    dirmask(path, name.c_str());
    size_t l = strlen(path);
    if (l < 3 || l - 3 + sizeof "list.qvl" > sizeof path)
        return 0;
    strcpy(path + l - 3, "list.qvl");
    if (access(path, F_OK))
        return 0;
    int fd = s_open(path, "srb");
    if (fd < 0)
        return 0;
    off_t n = lseek(fd, 0, SEEK_END) / LISTLEN;
    uint32_t found = 0;
    listentry e;
    for (off_t i = n; i-- > 0;) {
        waitevent(EV_TURN);
        if (!pf_readat(fd, &e, sizeof e, (uint64_t)i * LISTLEN) || e.lt != '<')
            continue;   // a damaged line says nothing
        if (e.mark != '>' && !withmarked)
            continue;
        if (beacon && e.to[7] == 'R')
            continue;
        char file[8];
        memcpy(file, e.file, 7);
        file[7] = 0;
        found = f2time(file);
        if (!found)
            found = 1;
        break;
    }
    s_close(fd);
    return found;
}

void upper_from(char *p)
{
    for (; *p; p++)
        *p = upcase(*p);
}
} // namespace

int beacontext(char *buffer)
{
    settaskfn("beacontext");
    bool beacon = buffer != nullptr;
    bool withmarked = cursession && (cursession->optset & (1u << ('V' - 'A')));
    uint32_t cutoff = now_utc() - (uint32_t)cfg.oldestbeacon * 86400u;
    char *frame = buffer, *calls = buffer, *p = buffer;
    char *end = beacon ? buffer + BEACONSIZE : nullptr;
    if (beacon) {
        p = calls = put_head(buffer);
    } else {
        put_ms<36>();
    }
    int listed = 0, online = 0;
    for (const std::string &name : dirsort(cfg.userpath, 1)) {
        if (name[0] == '.')
            continue;
        if (!beacon && stopcheck())
            break;
        uint32_t t = newest_line(name, beacon, withmarked);
        if (!t)
            continue;
        if (!beacon) {
            putf("%-7s", name.c_str());
            if (++online == CALLSPERLINE) {
                putf("\n");
                online = 0;
            }
            listed++;
            continue;
        }
        uint32_t lastlogin = 0;
        if (t <= cutoff || !user_mybbshere(name.c_str(), &lastlogin) || t <= lastlogin)
            continue;
        if (!online && p - frame > FRAMECLOSE) {
            upper_from(calls);
            frame = calls = ++p;   // behind the NUL of the closed frame
            *p = 0;
        }
        // Room for this call, a closing line, "NONE" and the two ends.
        if (end - p < 16) {
            trace(2, 0, "beacontext", "text full");
            break;
        }
        p += sprintf(p, "%s", name.c_str());
        listed++;
        if (++online == CALLSPERLINE || p - frame >= FRAMEFULL) {
            *p++ = '\n';
            online = 0;
        } else {
            *p++ = ' ';
        }
        *p = 0;
    }
    if (!beacon) {
        if (online)
            putf("\n");
        return listed;
    }
    if (online) {
        p[-1] = '\n';
    }
    if (!listed && cfg.mailbeacon == 1)
        p += sprintf(p, "NONE\n");
    *p = 0;
    p[1] = 0;   // the empty frame that ends the text
    upper_from(calls);
    return listed;
}

std::vector<std::string> beacon_destinations(size_t max)
{
    std::vector<std::string> dest;
    if (FILE *f = s_fopen("beacon.qvl", "srt")) {
        std::vector<char> line(max + 1);
        while (line_read(f, line.data(), (int)max)) {
            size_t l = strlen(line.data());
            while (l && (line[l - 1] == '\r' || line[l - 1] == '\n'))
                line[--l] = 0;
            if (l)
                dest.emplace_back(line.data());
        }
        s_fclose(f);
    }
    return dest;
}

void mailbeacon(char *)
{
    settaskfn("mailbeacon");
    if (!lock_set("beacon"))
        return;
    if (!cfg.disable && !lock_test("purgereorg")) {
        char *text = (char *)t_malloc(BEACONSIZE, "beac");
        if (text) {
            int users = beacontext(text);
            if (cfg.mailbeacon || users) {
                std::vector<std::string> dest = beacon_destinations(DESTLEN);
                unsigned long len = 0;
                int frames = 0;
                for (char *f = text; *f; f += strlen(f) + 1)
                    len += strlen(f);
                for (const std::string &d : dest)
                    for (char *f = text; *f; f += strlen(f) + 1) {
                        std::string ui(f);
                        for (char &c : ui)
                            if (c == '\n')
                                c = '\r';
                        l2_sendui(d.c_str(), ui.c_str());
                        frames++;
                    }
                trace(0, 0, "mailbeacon", "len=%lu num=%d frames=%d users=%d", len, (int)dest.size(), frames, users);
            }
            t_free(text);
        }
    }
    lock_clr("beacon");
}
