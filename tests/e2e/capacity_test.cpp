// The link port under many callers: a burst of connections that come and go
// locks nobody out, a caller the box cannot serve hears why in one line and
// the link ends at once, and a place a user leaves is free at once.
#include <chrono>
#include <memory>

#include "e2e/e2e.h"

namespace {
// Connections opened and closed at once, as a port scanner or a crowd of
// clients that give up would.
TEST(Capacity, ABurstOfConnectionsLocksNobodyOut)
{
    Box box;
    int port = start_user_box(box);
    ASSERT_NE(port, 0);
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 300; i++) {
        LinkClient c;
        ASSERT_TRUE(c.open(port, 3000)) << i;
    }
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2)) << "the burst was slow";
    LinkClient u;
    ASSERT_TRUE(u.open(port, 3000));
    ASSERT_TRUE(u.wait("Callsign : ", ANSWER_MS)) << u.got;
    u.send("DL1ABC DB0TST\r");
    EXPECT_TRUE(u.wait("(DL1ABC)-->", ANSWER_MS)) << u.got;
    // The links that went down are all gone: the listener and the user are left.
    EXPECT_TRUE(box.wait_for([&] { return sockets_of(box.pid).size() == 2; }, 10000)) << sockets_of(box.pid).size();
}

// More callers than the box has room for (channels, tasks or memory): each
// one turned away gets one line, and his link ends at once.
TEST(Capacity, CallersBeyondWhatTheBoxCanServeHearWhyAndTheLinkEnds)
{
    Box box;
    int port = start_user_box(box);
    ASSERT_NE(port, 0);
    constexpr int CALLERS = 75;   // 70 channels at most
    std::vector<std::unique_ptr<LinkClient>> in;
    int refused = 0;
    for (int i = 0; i < CALLERS; i++) {
        auto c = std::make_unique<LinkClient>();
        ASSERT_TRUE(c->open(port, 3000));
        ASSERT_TRUE(c->wait("Callsign : ", 8000)) << i << ": " << c->got;
        c->send("DL1ABC DB0TST\r");
        ASSERT_TRUE(c->wait_after(11, "\r", 8000)) << i << ": " << c->got;
        // A session greets the caller; a refusal is one line and the end.
        c->wait_after(11, "-->", 8000);
        if (c->got.find("-->") != std::string::npos) {
            in.push_back(std::move(c));
            continue;
        }
        refused++;
        EXPECT_TRUE(c->wait_eof(ANSWER_MS)) << i << ": the link ends at once: " << c->got;
        size_t text = c->got.find("*** Mailbox ");
        ASSERT_NE(text, std::string::npos) << i << ": " << c->got;
        EXPECT_EQ(c->got.find_first_not_of("\r\n", 11), text) << "nothing before the line: " << c->got;
        std::string line = c->got.substr(text);
        line.erase(line.find_last_not_of("\r\n") + 1);
        EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << "one line: " << c->got;
        EXPECT_TRUE(line.ends_with("please try again later.")) << line;
    }
    EXPECT_GE(refused, CALLERS - 70);
    EXPECT_GE(in.size(), 60u) << "the box serves most of them";
    // A place that comes free is taken again.
    in.pop_back();
    LinkClient late;
    ASSERT_TRUE(box.wait_for(
        [&] {
            late.close();
            late.got.clear();
            if (!late.open(port, 3000) || !late.wait("Callsign : ", 3000))
                return false;
            late.send("DL1ABC DB0TST\r");
            return late.wait("-->", 3000);
        },
        20000))
        << late.got;
}

// Every channel taken: a user who leaves with QUIT (each of the line ends a
// user's program may send) frees his place for the next caller at once.
TEST(Capacity, APlaceLeftByQuitIsFreeAtOnce)
{
    Box box;
    int port = start_user_box(box);
    ASSERT_NE(port, 0);
    constexpr int CHANNELS = 70;
    auto call = [](int i) { return "DL" + std::to_string(i / 26 % 10) + (char)('A' + i % 26) + "AB"; };
    std::vector<std::unique_ptr<LinkClient>> in;
    for (int i = 0; i < CHANNELS; i++) {
        auto c = std::make_unique<LinkClient>();
        const std::string &eol = line_ends[i % 4].bytes;
        ASSERT_NO_FATAL_FAILURE(login_user(*c, port, call(i), 8000, "DB0TST", eol)) << i;
        in.push_back(std::move(c));
    }
    LinkClient full;
    ASSERT_TRUE(full.open(port, 3000));
    ASSERT_TRUE(full.wait("Callsign : ", ANSWER_MS)) << full.got;
    full.send("DL9ZZZ DB0TST\r");
    ASSERT_TRUE(full.wait_eof(ANSWER_MS)) << full.got;
    ASSERT_NE(full.got.find("*** Mailbox full"), std::string::npos) << "every channel taken: " << full.got;
    for (int i = 0; i < 4; i++) {
        const LineEnd &e = line_ends[i];
        SCOPED_TRACE(e.name);
        LinkClient &leaving = *in[(size_t)(CHANNELS - 4 + i)];
        leaving.got.clear();
        leaving.send("QUIT" + e.bytes);
        ASSERT_TRUE(leaving.wait_eof(ANSWER_MS)) << "the link ends: " << leaving.got;
        // The next caller gets in at his first try, without waiting for a
        // read the ended session never does.
        in.push_back(std::make_unique<LinkClient>());   // stays on: only the QUIT frees a place
        LinkClient &next = *in.back();
        auto t0 = std::chrono::steady_clock::now();
        ASSERT_TRUE(next.open(port, 3000));
        ASSERT_TRUE(next.wait("Callsign : ", ANSWER_MS)) << next.got;
        next.send("DL8" + std::string(1, (char)('A' + i)) + "QQ DB0TST" + e.bytes);
        EXPECT_TRUE(next.wait("-->", 2000)) << next.got;
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
        EXPECT_EQ(next.got.find("*** Mailbox"), std::string::npos) << next.got;
    }
}
} // namespace
