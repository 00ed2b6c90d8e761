// TELL and PING over the link, with each line end a client sends: requests
// to another box stored for forwarding (or refused), a PING to this box
// answered into the sender's mailbox, TELL requests to this box answered by
// mail from the box without ending the storing session, and outside text in
// an answer that can neither end the mail nor run as commands.
#include <cstring>
#include <ctime>

#include "e2e/talkbox.h"
#include "forward/hadr_bytes.h"

namespace {

class TellE2E : public TalkBox {
protected:
    // DB0XYZ is a partner, known in the home-address table (hadr4.qvl: record
    // 0 empty, record 1 with the address at 412 and the time of its newest
    // R: line at 168; hadrhash.qvl: the record's number in its key's slot).
    static std::vector<std::pair<std::string, std::string>> partner_files()
    {
        std::string table(2 * 1024, '\0');
        strcpy(table.data() + 1024 + 412, "DB0XYZ.#BAY.DEU.EU");
        uint32_t recent = (uint32_t)time(nullptr) - 3600;
        memcpy(table.data() + 1024 + 168, &recent, 4);
        std::string hash(131072, '\0');
        hash[2 * hadr_hash_slot("DB0XYZ")] = 1;
        return {{"fwd.qvl", "DB0XYZ - DB0XYZ\r\n DB0XYZ\r\n"}, {"hadr4.qvl", table}, {"hadrhash.qvl", hash}};
    }
    // Waits until the index holds n lines (at most ms).
    bool wait_index(const std::string &rel, size_t n, int ms = 10000)
    {
        return box->wait_for([&] { return index(rel).size() >= n; }, ms);
    }
    // Waits until the first line of the index has the erase mark.
    bool wait_erased(const std::string &rel, char mark)
    {
        return box->wait_for([&] {
            std::vector<std::string> v = index(rel);
            return !v.empty() && v[0][14] == mark;
        });
    }
    // Stores a request as G4SYS: board T at this box, the title, one line of text.
    static void request(TalkUser &g, const std::string &title, const std::string &eol)
    {
        g.cmd("SP T @ DB0TST " + title, "[6]");
        g.cmd("x" + eol + "/EX");
    }
    // The n-th (from 1) message of G4SYS's mailbox, once it is there.
    std::string g4sys_message(size_t n)
    {
        if (!wait_index("user/g4sys/list.qvl", n))
            return "";
        return message("user/g4sys", index("user/g4sys/list.qvl")[n - 1]);
    }
};
FOR_EACH_LINE_END(TellE2E);

TEST_P(TellE2E, RequestsToOtherBoxesAreStoredForForwarding)
{
    START_BOX("", partner_files());
    LOGIN(a, "DL1ABC", eol());
    std::string r = a->cmd("TELL DB0XYZ dir x@y");
    EXPECT_NE(r.find("[7]2 DB0XYZ\n [8]\n"), std::string::npos) << r;
    ASSERT_TRUE(wait_index("info/t/list.qvl", 1));
    std::string line = index("info/t/list.qvl")[0];
    EXPECT_EQ(line.substr(8, 6), "DL1ABC") << line;
    EXPECT_EQ(line.substr(15, 8), "T       ") << line;
    std::string msg = message("info/t", line);
    EXPECT_EQ(msg.rfind("T < DL1ABC @DB0XYZ", 0), 0u) << msg;
    EXPECT_NE(msg.find("\r\nDIR X  @ DB0TST\r\n"), std::string::npos) << "the title: " << msg;

    std::vector<std::string> before = entries(box->home + "/temp");
    r = a->cmd("PING DB0QQQ");
    EXPECT_NE(r.find("[18]DB0QQQ\n"), std::string::npos) << r;
    for (const std::string &f : entries(box->home + "/temp"))
        EXPECT_NE(std::find(before.begin(), before.end(), f), before.end()) << "nothing sent: " << f;
    EXPECT_TRUE(index("info/ping/list.qvl").empty());
}

TEST_P(TellE2E, APingToThisBoxIsAnsweredIntoTheSendersMailbox)
{
    START_BOX();
    LOGIN(a, "DL1ABC", eol());
    a->cmd("MYBBS DB0TST");   // the answer is then routed to this box
    std::string r = a->cmd("PING DB0TST");
    EXPECT_NE(r.find("[7]2 DB0TST\n [8]\n"), std::string::npos) << r;
    ASSERT_TRUE(wait_index("user/dl1abc/list.qvl", 1));
    std::string line = index("user/dl1abc/list.qvl")[0];
    EXPECT_EQ(line.substr(8, 6), "DB0TST") << line;
    std::string msg = message("user/dl1abc", line);
    EXPECT_NE(msg.find("\r\nRe: * Ping server *\r\n"), std::string::npos) << msg;
    EXPECT_NE(msg.find("\r\nPING> SP PING @ DB0TST"), std::string::npos) << msg;
    EXPECT_NE(msg.find("\r\nEnd of ping - I'm alive.\r\n"), std::string::npos) << msg;
    EXPECT_TRUE(wait_erased("info/ping/list.qvl", 'W')) << "the request is erased";
    EXPECT_TRUE(a->wait("*SYSTEM*: [9]DB0TST 1\n")) << a->text();
}

TEST_P(TellE2E, RequestsToThisBoxAreAnsweredByMailFromTheBox)
{
    START_BOX();
    LOGIN(g, "G4SYS", eol());
    request(*g, "DIR @ DB0TST", eol());
    std::string answer = g4sys_message(1);
    EXPECT_EQ(answer.rfind("G4SYS < DB0TST @DB0TST ", 0), 0u) << answer;
    EXPECT_NE(answer.find("\r\nTELL-Response de DB0TST: DIR\r\n"), std::string::npos) << answer;
    size_t dashes = answer.find("\r\n" + std::string(54, '-') + "\r\n");
    EXPECT_NE(dashes, std::string::npos) << answer;
    EXPECT_NE(answer.find("[53]", dashes), std::string::npos) << "the listing of the empty mailbox: " << answer;
    ASSERT_TRUE(wait_index("info/t/list.qvl", 1));
    EXPECT_TRUE(wait_erased("info/t/list.qvl", 'W')) << "the request is erased";
    EXPECT_EQ(box->file("trace/syslog_r.qvl").find("G4SYS (kill)"), std::string::npos);
    EXPECT_NE(g->cmd("TIME").find("-->"), std::string::npos) << "the session goes on";

    request(*g, "SEND X @ DB0TST", eol());
    answer = g4sys_message(2);
    EXPECT_NE(answer.find("[81]SEND X"), std::string::npos) << "refused for a remote sender: " << answer;
    request(*g, "DIR @ DB0TST <DL9EVE", eol());
    answer = g4sys_message(3);
    EXPECT_EQ(answer.rfind("G4SYS < DB0TST @DB0TST ", 0), 0u) << "the sender cannot be set: " << answer;
}

TEST_P(TellE2E, WithTellmode1RequestsAreNotAnswered)
{
    START_BOX("tellmode 1\r\n");
    LOGIN(g, "G4SYS", eol());
    request(*g, "DIR @ DB0TST", eol());
    ASSERT_TRUE(wait_index("info/t/list.qvl", 1));
    EXPECT_FALSE(wait_index("user/g4sys/list.qvl", 1, 3000)) << "no answer";
    EXPECT_NE(index("info/t/list.qvl")[0][14], 'W') << "the request stays";
}

TEST_P(TellE2E, OutsideTextInAnAnswerNeitherEndsTheMailNorRuns)
{
    START_BOX();
    LOGIN(a, "DL1ABC", eol());
    LOGIN(g, "G4SYS", eol());
    // A mail in G4SYS's mailbox whose lines are then made into end marks,
    // an abort and a command (a user could not type them as text).
    a->cmd("SP G4SYS @ DB0TST fixture", "[6]");
    const std::string e = eol();
    a->cmd("aaaa" + e + "zAB" + e + "x?y" + e + "QUIT" + e + "/EX");
    ASSERT_TRUE(wait_index("user/g4sys/list.qvl", 1));
    std::string name = "user/g4sys/" + index("user/g4sys/list.qvl")[0].substr(0, 7);
    for (char &c : name)
        c = (char)tolower((unsigned char)c);
    std::string text = box->file(name);
    for (auto [from, to] : {std::pair<std::string, std::string>{"\naaaa\r", "\nnnnn\r"}, {"\nzAB\r", "\n/AB\r"},
                            {"\nx?y\r", "\nx\x18y\r"}}) {
        size_t p = text.find(from);
        ASSERT_NE(p, std::string::npos) << from << " in " << text;
        text.replace(p, from.size(), to);
    }
    box->put(name, text);

    request(*g, "R 1 @ DB0TST", e);
    std::string answer = g4sys_message(2);
    for (const char *line : {"\r\n nnnn\r\n", "\r\n /AB\r\n", "\r\nxy\r\n", "\r\nQUIT\r\n"})
        EXPECT_NE(answer.find(line), std::string::npos) << line << " in " << answer;
    EXPECT_FALSE(wait_index("user/g4sys/list.qvl", 3, 3000)) << "nothing else is stored";
    std::string log = box->file("trace/syslog_r.qvl");
    for (const char *cmd : {"DB0TST: /AB", "DB0TST: xy", "DB0TST: QUIT"})
        EXPECT_EQ(log.find(cmd), std::string::npos) << cmd << " ran: " << log;
}
} // namespace
