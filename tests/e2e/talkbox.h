// The box of the talk, TELL and PING tests: DB0TST with the sysop G4SYS
// (an automatic sysop link), texts that show their number and arguments
// ("[75]CONVERS DL2XYZ"), the board T, and users who log in over the link
// with the line end of their client.
#pragma once
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "e2e/e2e.h"

// One user on the link whose client ends lines with eol.
struct TalkUser {
    LinkClient c;
    std::string eol;

    void send(const std::string &line) { c.send(line + eol); }
    // Everything received so far, as text.
    std::string text() const { return text_of(c.got); }
    // Sends a line and returns the text that came back up to `until`.
    std::string cmd(const std::string &line, const std::string &until = "-->", int ms = 8000)
    {
        c.got.clear();
        send(line);
        wait(until, ms);
        return text();
    }
    // Reads until the text holds `what` (true), at most ms.
    bool wait(const std::string &what, int ms = 8000)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (text().find(what) == std::string::npos) {
            int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now())
                           .count();
            if (left <= 0)
                return false;
            if (!c.wait("\x01\x02", left < 100 ? left : 100))   // reads what comes meanwhile
                std::this_thread::sleep_for(std::chrono::milliseconds(5));   // a closed stream returns at once
        }
        return true;
    }
};

// Every test runs once for each line end.
class TalkBox : public ::testing::TestWithParam<LineEnd> {
protected:
    std::unique_ptr<Box> box;
    int port = 0;

    // Text n is "[n]" and its arguments.
    static std::string texts()
    {
        std::string s = "English\n";
        for (int n = 0; n < 190; n++) {
            std::string arg;
            switch (n) {
            case 18: case 73: case 76: case 78: case 81: case 165: arg = "%s"; break;
            case 7: arg = "%d %s"; break;
            case 9: arg = "%s %d"; break;
            case 75: arg = "%s %s"; break;
            }
            s += "\"[" + std::to_string(n) + "]" + arg + (n == 91 ? "" : "\\n") + "\"\n";
        }
        return s;
    }
    // Starts a fresh box with extra init.qvl lines and files; false when it
    // does not take links.
    bool start(const std::string &extra = "", const std::vector<std::pair<std::string, std::string>> &files = {})
    {
        box = std::make_unique<Box>();
        port = box->listen();
        box->put("init.qvl", "boxaddress DB0TST.#BAY.DEU.EU\r\nmycall DB0TST\r\nsysopcall G4SYS\r\nboxheader Test\r\n"
                             "disable 0\r\ntracelevel 0\r\n" + extra);
        box->put("msg/messages.gb", texts());
        box->put("asysop.qvl", "G4SYS none none\r\n");
        box->put("bulletin.qvl", "t 30 0\r\n");
        mkdir((box->home + "/info").c_str(), 0755);
        mkdir((box->home + "/info/t").c_str(), 0755);
        for (auto &[name, data] : files)
            box->put(name, data);
        box->start({"/N"});
        return box->wait_file_has("trace/syslog.qvl", "Start:");
    }
    // A user logged in over the link with the line end eol; null (and a
    // failure unless quiet) when the login does not come through.
    std::unique_ptr<TalkUser> user(const std::string &call, const std::string &eol, bool quiet = false)
    {
        auto u = std::make_unique<TalkUser>();
        u->eol = eol;
        if (!u->c.open(port, 3000) || !u->c.wait("Callsign : ", 8000)) {
            if (!quiet)
                ADD_FAILURE() << call << ": no call prompt: " << u->c.got;
            return nullptr;
        }
        u->send(call + " DB0TST");
        if (!u->wait("-->")) {
            if (!quiet)
                ADD_FAILURE() << call << ": no prompt: " << u->text();
            return nullptr;
        }
        u->c.got.clear();
        return u;
    }
    // The line end of this run of the test.
    const std::string &eol() const { return GetParam().bytes; }
    // The 128-byte lines of a list.qvl.
    std::vector<std::string> index(const std::string &rel) const
    {
        std::string all = box->file(rel);
        std::vector<std::string> v;
        for (size_t at = 0; at + 128 <= all.size(); at += 128)
            v.push_back(all.substr(at, 128));
        return v;
    }
    // The message file of an index line in its directory.
    std::string message(const std::string &dir, const std::string &line) const
    {
        std::string name = line.substr(0, 7);
        for (char &c : name)
            c = (char)tolower((unsigned char)c);
        return box->file(dir + "/" + name);
    }
};

// Starts the box (with extra init.qvl lines).
#define START_BOX(...) ASSERT_TRUE(start(__VA_ARGS__))

// Runs the tests of a fixture with each line end.
#define FOR_EACH_LINE_END(fixture)                                                                             \
    INSTANTIATE_TEST_SUITE_P(LineEnds, fixture, ::testing::ValuesIn(line_ends), line_end_name)

#define LOGIN(var, call, eol)                                                                                  \
    auto var = user(call, eol);                                                                                \
    if (!var)                                                                                                  \
    return
