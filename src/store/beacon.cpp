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
#include "kernel/trace.h"
#include "link/l2.h"
#include "link/termio.h"
#include "platform/files.h"
#include "services/jobs.h"
#include "store/listfile.h"
#include "users/alter.h"

namespace {
// The list pads a name to at least seven characters, so a full row of 11 short names takes 77
// columns.
constexpr int CALLSPERLINE = 11;
constexpr int FRAMECLOSE = 220;    // a frame longer than this ends at the next line start
constexpr int FRAMEFULL = 244;     // a frame this long ends its line at once
constexpr int DESTLEN = 69;        // characters of a destination line

// Appends beachead.qvl to the text with the makros expanded, stopping once
// BEACONHEAD characters are in; the head always ends with a newline.
void put_head(std::string &text)
{
    size_t start = text.size();
    auto room = [&] { return text.size() - start < (size_t)BEACONHEAD; };
    if (FILE *f = s_fopen("beachead.qvl", "srt")) {
        int c;
        while (room() && (c = fgetc(f)) != EOF) {
            // A NUL separates frames in the finished text, so one from the file would cut the
            // beacon short there. Line ends stay a bare newline until mailbeacon turns them into
            // CR.
            if (c == '\r' || c == 0)
                continue;
            if (c == '%') {
                int letter = fgetc(f);
                if (letter == EOF)
                    break;
                char m[MAKROLEN];
                chartomakro((char)letter, m);
                // The limit is tested for every character, so an expansion may be cut in the
                // middle. The closing newline below is added even at the limit.
                for (const char *q = m; *q && room(); q++)
                    text += *q;
                continue;
            }
            text += (char)c;
        }
        s_fclose(f);
    }
    if (text.size() > start && text.back() != '\n')
        text += '\n';
}

// The newest line of a mailbox's index that counts: marked lines only with
// option V, lines read by the addressee not in beacon mode. Its time, 0 none.
uint32_t newest_line(const std::string &name, bool beacon, bool withmarked)
{
    char path[80];
    dirmask(path, name.c_str());
    size_t l = strlen(path);
    // The last three characters of the mask give way to the index name. The first test keeps l - 3
    // from wrapping below zero, the second counts the terminating NUL as well.
    if (l < 3 || l - 3 + sizeof "list.qvl" > sizeof path)
        return 0;
    strcpy(path + l - 3, "list.qvl");
    if (access(path, F_OK))
        return 0;
    int fd = s_open(path, "srb");
    if (fd < 0)
        return 0;
    // The division drops an incomplete record at the end of the index.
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
        // 0 means no line to the caller, so a line without a usable time is reported as 1: DIR
        // USERS still lists the mailbox.
        if (!found)
            found = 1;
        break;
    }
    s_close(fd);
    return found;
}

void upper_from(std::string &text, size_t from)
{
    for (size_t i = from; i < text.size(); i++)
        text[i] = upcase(text[i]);
}
} // namespace

// A null pointer selects the DIR USERS list, printed straight to the user; otherwise the text is
// filled with frames, each ended by a NUL. Both return the number of mailboxes listed.
int beacontext(std::string *text)
{
    settaskfn("beacontext");
    bool beacon = text != nullptr;
    bool withmarked = cursession && (cursession->optset & (1u << ('V' - 'A')));
    uint32_t cutoff = now_utc() - (uint32_t)cfg.oldestbeacon * 86400u;
    size_t frame = 0, calls = 0;   // where the current frame and its calls begin
    if (beacon) {
        text->clear();
        put_head(*text);
        // Upper-casing starts behind the head, which keeps its own case.
        calls = text->size();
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
        // Mail is announced only when it is newer than both the age limit and the addressee's last
        // login here.
        if (t <= cutoff || !user_mybbshere(name.c_str(), &lastlogin) || t <= lastlogin)
            continue;
        // A frame is closed only when another name is about to follow, so no empty frame arises
        // midway; mailbeacon would take one as the end of the text.
        if (!online && text->size() - frame > FRAMECLOSE) {
            upper_from(*text, calls);
            *text += '\0';
            frame = calls = text->size();
        }
        *text += name;
        listed++;
        // With six-letter names, a line begun at 220 bytes stays in its frame and grows to 226,
        // 233, 240 and 247. The fourth name passes 244, the newline makes it 248, and the next
        // name opens a new frame.
        if (++online == CALLSPERLINE || text->size() - frame >= FRAMEFULL) {
            *text += '\n';
            online = 0;
        } else {
            *text += ' ';
        }
    }
    if (!beacon) {
        if (online)
            putf("\n");
        return listed;
    }
    if (online)
        *text += '\n';
    if (!listed && cfg.mailbeacon == 1)
        *text += "NONE\n";
    upper_from(*text, calls);
    *text += '\0';   // the end of the last frame; c_str's own NUL is the empty frame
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

// The lock makes a second run return at once while one is active; every path after taking it must
// reach lock_clr.
void mailbeacon(char *)
{
    settaskfn("mailbeacon");
    if (!lock_set("beacon"))
        return;
    if (!cfg.disable && !lock_test("purgereorg")) {
        std::string text;
        int users = beacontext(&text);
        // With cfg.mailbeacon at 0 a beacon goes out only if somebody has mail. Otherwise the head
        // is sent even without names.
        if (cfg.mailbeacon || users) {
            std::vector<std::string> dest = beacon_destinations(DESTLEN);
            unsigned long len = 0;
            int frames = 0;
            for (const char *f = text.c_str(); *f; f += strlen(f) + 1)
                len += strlen(f);
            // Every destination gets all frames: two frames to three destinations count as six,
            // while len counts the text once.
            for (const std::string &d : dest)
                for (const char *f = text.c_str(); *f; f += strlen(f) + 1) {
                    std::string ui(f);
                    for (char &c : ui)
                        if (c == '\n')
                            c = '\r';
                    l2_sendui(d.c_str(), ui.c_str());
                    frames++;
                }
            trace(0, 0, "mailbeacon", "len=%lu num=%d frames=%d users=%d", len, (int)dest.size(), frames, users);
        }
    }
    lock_clr("beacon");
}
