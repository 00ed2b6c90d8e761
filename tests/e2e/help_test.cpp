// HELP as users and the sysop meet it, in each of the seven programs, on a
// fresh home made the way the start command makes it (texts and help from
// share/msg): every word of the program's user command table and of its
// sysop table has a topic, and so has every one-letter form of a command;
// HELP alone and HELP INDEX answer. Each program's user types the line end
// of its row: CR as packet terminals send it (LF, CR LF and CR NUL, as netcat
// and telnet send them, are in the table for the rows to take in turn).
#include <regex>
#include <set>

#include "e2e/e2e.h"

namespace {
constexpr int MS = 8000;
const std::string sysoppw = "Qu1ckBrownFox";

// The words of a command list: "(%2d) %s" or "(%02d) %s" lines.
std::vector<std::string> words_of(const std::string &list)
{
    std::vector<std::string> w;
    std::regex row(R"(\(\s*\d+\) (\S+))");
    for (std::sregex_iterator i(list.begin(), list.end(), row), end; i != end; ++i)
        w.push_back((*i)[1]);
    return w;
}

// The topic headings of HELP answers (the lines between the ':' lines) and
// the "No help" answers, in the order they came.
std::vector<std::string> headings(const std::string &answers)
{
    std::vector<std::string> h;
    std::regex line(R"(\n:: (.*) ::\n|\n(No help on .*)\n)");
    for (std::sregex_iterator i(answers.begin(), answers.end(), line), end; i != end; ++i)
        h.push_back((*i)[1].matched ? (*i)[1].str() : (*i)[2].str());
    return h;
}

struct Program {
    const char *name;
    int line_end;   // index into line_ends (tests/e2e/e2e.h)
};
void PrintTo(const Program &p, std::ostream *os) { *os << p.name; }

class HelpE2E : public ::testing::TestWithParam<Program> {
protected:
    Box box{GetParam().name};
    LinkClient u{LinkClient::cr_to_lf};
    const std::string &end = line_ends[GetParam().line_end].bytes;

    // One command; the answer up to the prompt.
    std::string ask(const std::string &line)
    {
        u.got.clear();
        u.send(line + end);
        EXPECT_TRUE(u.wait("-->", MS)) << line << ": " << u.got;
        return u.got;
    }
    // HELP for each topic, typed ahead in one go; the headings of the answers.
    std::vector<std::string> help_for(const std::vector<std::string> &topics)
    {
        std::string lines;
        for (const std::string &t : topics)
            lines += "HELP " + t + end;
        u.got.clear();
        u.send(lines + "WHOAMI" + end);
        EXPECT_TRUE(u.wait("You are", 30000)) << u.got;
        return headings(u.got);
    }
};

TEST(HelpHome, TheStartCommandGivesAFreshHomeTextsAndHelpAndKeepsTheSysopsOwn)
{
    Box box;   // made by the start command's script
    EXPECT_EQ(box.file("msg/help.gb"), slurp(std::string(QV_SOURCE_DIR) + "/share/msg/help.gb"));
    EXPECT_EQ(box.file("msg/messages.gb"), slurp(std::string(QV_SOURCE_DIR) + "/share/msg/messages.gb"));
    box.put("msg/help.gb", "\\\\HELP\nOur own help.\n");
    std::string again = std::string("'") + QV_SOURCE_DIR + "/scripts/newhome.sh' '" + box.home + "'";
    ASSERT_EQ(system(again.c_str()), 0);
    EXPECT_EQ(box.file("msg/help.gb"), "\\\\HELP\nOur own help.\n");
}

TEST_P(HelpE2E, EveryCommandWordHasATopic)
{
    box.put("passwd.qvl", sysoppw + "\r\n");
    int port = start_user_box(box);
    ASSERT_NE(port, 0);
    ASSERT_TRUE(u.open(port, 3000));
    ASSERT_TRUE(u.wait("Callsign : ", MS)) << u.got;
    u.send("G4SYS DB0TST" + end);
    ASSERT_TRUE(u.wait("-->", MS)) << u.got;

    std::string r = ask("HELP");
    EXPECT_EQ(headings(r), std::vector<std::string>{"HELP"}) << r;
    r = ask("help index");
    EXPECT_NE(r.find("Help topics:\n"), std::string::npos) << r;
    EXPECT_NE(r.find("PAGING"), std::string::npos) << r;
    // The index was built from the help file under a work name that is gone.
    EXPECT_NE(box.file("msg/helpidx.gb").find("\nALTER "), std::string::npos);
    for (const std::string &e : entries(box.home + "/msg"))
        EXPECT_EQ(e.find("$$$"), std::string::npos) << e;

    // The sysop's table needs sysop rights.
    u.got.clear();
    u.send("SYSOP" + end);
    ASSERT_TRUE(u.wait("DB0TST> ", MS)) << u.got;
    ASSERT_TRUE(u.wait_after(u.got.find("DB0TST> "), "\n", MS)) << u.got;
    ask(five_answer(u.got, sysoppw));
    std::vector<std::string> user = words_of(ask("CMDLIST")), sysop = words_of(ask("SCMDLIST"));
    ASSERT_GE(user.size(), 90u);
    ASSERT_GE(sysop.size(), 52u);

    // Each answer is the word's own topic, or an alias of it: "WORD -> TOPIC".
    std::vector<std::string> all = user;
    all.insert(all.end(), sysop.begin(), sysop.end());
    std::vector<std::string> got = help_for(all);
    ASSERT_EQ(got.size(), all.size()) << u.got;
    for (size_t i = 0; i < all.size(); i++)
        EXPECT_TRUE(got[i] == all[i] || got[i].rfind(all[i] + " -> ", 0) == 0) << "HELP " << all[i] << ": " << got[i];

    // A command typed as its first letter is the earliest row of the user
    // table with that letter (else of the sysop table); its help is the same.
    std::vector<std::string> letters, want;
    for (char c = 'A'; c <= 'Z'; c++) {
        if (c == 'I')
            continue;   // HELP I is HELP INDEX
        std::string w;
        for (const auto *table : {&user, &sysop})
            for (const std::string &word : *table)
                if (w.empty() && word[0] == c)
                    w = word;
        letters.push_back(std::string(1, c));
        want.push_back(w);
    }
    got = help_for(letters);
    ASSERT_EQ(got.size(), letters.size()) << u.got;
    for (size_t i = 0; i < letters.size(); i++)
        if (want[i].empty())
            EXPECT_EQ(got[i].rfind("No help on " + letters[i], 0), 0u) << letters[i] << ": " << got[i];
        else
            EXPECT_NE((" " + got[i] + " ").find(" " + want[i] + " "), std::string::npos)
                << letters[i] << " is " << want[i] << ": " << got[i];
}

INSTANTIATE_TEST_SUITE_P(Programs, HelpE2E,
                         ::testing::Values(Program{"quorvel-mdpw", 0}, Program{"quorvel-mailyapp", 1},
                                           Program{"quorvel-surfyapp", 2}, Program{"quorvel-mailfwd", 3},
                                           Program{"quorvel-surfmail", 1}, Program{"quorvel-surffwd", 2},
                                           Program{"quorvel-basic", 3}),
                         [](const auto &info) { return std::string(info.param.name).substr(8); });
} // namespace
