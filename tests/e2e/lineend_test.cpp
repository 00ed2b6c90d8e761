// A user's session over the link port with each client's line end: packet
// terminals (CR), telnet (CR LF, CR NUL) and netcat (LF). Every answer and
// every prompt comes at once, a message of three lines is stored with three
// lines, and a telnet-style caller gets CR LF line ends where a packet
// terminal gets a bare CR.
#include "e2e/e2e.h"

namespace {
struct Style {
    const char *name, *end;
    size_t endlen;
    bool crlf;   // the box's lines end with CR LF
};
const Style styles[] = {
    {"CR", "\r", 1, false},
    {"LF", "\n", 1, true},
    {"CR LF", "\r\n", 2, true},
    {"CR NUL", "\r\0", 2, true},
};

void PrintTo(const Style &s, std::ostream *os) { *os << s.name; }

class LineEnds : public ::testing::TestWithParam<Style> {};

// The text of the one message file in a directory of the home.
std::string only_message(Box &box, const std::string &dir)
{
    std::string text;
    for (const std::string &e : entries(box.home + "/" + dir))
        if (e.size() == 7)
            text += box.file(dir + "/" + e);
    return text;
}

TEST_P(LineEnds, EveryAnswerComesAtOnceAndLinesEndAsTheCallersDo)
{
    const Style &st = GetParam();
    const std::string end(st.end, st.endlen);
    Box box;
    int port = start_user_box(box);
    ASSERT_NE(port, 0);
    LinkClient u;
    ASSERT_TRUE(u.open(port, 3000));
    ASSERT_TRUE(u.wait("Callsign : ", 8000)) << u.got;
    // Each line, then what must come back within the time of an answer.
    struct Step {
        const char *line, *answer;
    };
    static const Step steps[] = {
        {"DL1ABC DB0TST", "(DL1ABC)-->"},
        {"DIR", "-->"},
        {"SP SYSOP three lines", "Ctrl-Z or /EX on a line of its own:"},
        {"line one", nullptr},
        {"line two", nullptr},
        {"line three", nullptr},
        {"/EX", "(G4SYS)-->"},
        {"READ 1", "(G4SYS)-->"},
    };
    for (const Step &s : steps) {
        size_t mark = u.got.size();
        u.send(s.line + end);
        if (s.answer) {
            EXPECT_TRUE(u.wait_after(mark, s.answer, ANSWER_MS)) << s.line << ": " << u.got.substr(mark);
        }
    }
    EXPECT_NE(u.got.find("3-line message for G4SYS (1) stored."), std::string::npos) << u.got;
    size_t read = u.got.find("line one");
    ASSERT_NE(read, std::string::npos) << u.got;
    EXPECT_NE(u.got.find("line three", read), std::string::npos) << u.got;
    u.send("QUIT" + end);
    EXPECT_TRUE(u.wait_eof(3000)) << "QUIT ends the link";

    EXPECT_EQ(box.file("user/g4sys/list.qvl").size(), 128u) << "one message";
    std::string msg = only_message(box, "user/g4sys");
    EXPECT_EQ(msg.substr(msg.find("\r\n\r\n") + 4), "line one\r\nline two\r\nline three\r\n") << msg;

    // After the driver's CR LF that ends the call line, the box's own lines.
    std::string out = u.got.substr(u.got.find("\r\n") + 2);
    size_t crs = 0, lfs = 0, pairs = 0;
    for (size_t i = 0; i < out.size(); i++) {
        crs += out[i] == '\r';
        lfs += out[i] == '\n';
        pairs += out[i] == '\r' && i + 1 < out.size() && out[i + 1] == '\n';
    }
    EXPECT_GT(crs, 20u) << out;
    if (st.crlf) {
        EXPECT_EQ(pairs, crs) << "every CR is followed by LF: " << out;
        EXPECT_EQ(lfs, crs) << "every LF follows a CR: " << out;
    } else
        EXPECT_EQ(lfs, 0u) << "a packet terminal gets CR alone: " << out;
}

INSTANTIATE_TEST_SUITE_P(Clients, LineEnds, ::testing::ValuesIn(styles), [](const auto &info) {
    std::string n = info.param.name;
    for (char &c : n)
        if (c == ' ')
            c = '_';
    return n;
});
} // namespace
