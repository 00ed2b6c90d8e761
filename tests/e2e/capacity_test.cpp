// The link port under many callers: a burst of connections that come and go
// locks nobody out, and a caller the box cannot serve hears why in one line
// and the link ends at once.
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
} // namespace
