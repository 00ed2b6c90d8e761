// Own BIDs at the end of the day's counter: a message that carries its BID
// keeps it and draws none; when every own BID of the day is taken a store
// is put off ("later"; an import ends with its level-3 trace) instead of
// looping, and the box goes on serving.
#include "e2e/e2e.h"

#include <cstdint>

namespace {
constexpr int MS = 8000;
constexpr int DAY = 46656;   // own BIDs a day: three base-36 digits

char digit36(int n) { return (char)(n < 10 ? '0' + n : 'A' + n - 10); }

// The own BID of DB0TST on 6 March 2025 with the counter n.
std::string own_bid(int n) { return std::string("63ZDB0TST") + digit36(n / 1296) + digit36(n / 36 % 36) + digit36(n % 36); }

// bids2.qvl with the counter `counter` in its header and a record for every
// own BID of the day except those of `free`; the box builds the hash table
// at its start.
std::string bid_file(uint16_t counter, std::initializer_list<int> free)
{
    std::string all(34, '\0');
    all[28] = (char)(counter & 0xFF);
    all[29] = (char)(counter >> 8);
    for (int n = 0; n < DAY; n++) {
        bool skip = false;
        for (int f : free)
            skip |= f == n;
        if (skip)
            continue;
        std::string rec(34, '\0');
        std::string bid = own_bid(n);
        rec.replace(0, bid.size(), bid);
        rec.replace(13, 5, "DUMMY");
        all += rec;
    }
    return all;
}

uint16_t header_counter(const Box &box)
{
    std::string f = box.file("bids2.qvl");
    return f.size() < 34 ? 0 : (uint16_t)((uint8_t)f[28] | (uint8_t)f[29] << 8);
}

std::vector<std::string> mails_for(const Box &box, const std::string &dir)
{
    std::vector<std::string> v;
    for (const std::string &e : entries(box.home + "/" + dir))
        if (e.size() == 7)
            v.push_back(box.file(dir + "/" + e));
    return v;
}

bool any_has(const std::vector<std::string> &mails, const std::string &text)
{
    for (const std::string &m : mails)
        if (m.find(text) != std::string::npos)
            return true;
    return false;
}

TEST(OwnBidE2E, MessageKeepsItsBidAndTheDaysEndRefusesWithoutLooping)
{
    Box box;
    box.put("msg/messages.gb", bracket_language());
    box.put("asysop.qvl", "G4SYS none none\r\n");
    box.put("bids2.qvl", bid_file(DAY - 6, {DAY - 1}));
    int port = start_user_box(box, "", {"QUORVEL_CLOCK=20250306120000"});
    ASSERT_NE(port, 0);
    TypingUser u{LinkClient(LinkClient::cr_to_lf), "\r"};
    login_user(u.link, port, "G4SYS", MS);
    if (HasFatalFailure())
        return;

    // A BID of its own: kept, and no own BID is drawn for it.
    std::string r = send_message(u, "SP DL2XYZ @ DB0TST $KEEP1234 kept", {"text"});
    EXPECT_NE(r.find("[7]"), std::string::npos) << "stored: " << r;
    ASSERT_TRUE(box.wait_for([&] { return mails_for(box, "user/dl2xyz").size() == 1; }));
    EXPECT_TRUE(any_has(mails_for(box, "user/dl2xyz"), "$KEEP1234"));
    EXPECT_EQ(header_counter(box), DAY - 6) << "a message with a BID draws none";

    // The one own BID left today.
    send_message(u, "SP DL2XYZ @ DB0TST last one", {"text"});
    ASSERT_TRUE(box.wait_for([&] { return mails_for(box, "user/dl2xyz").size() == 2; }));
    EXPECT_TRUE(any_has(mails_for(box, "user/dl2xyz"), "$" + own_bid(DAY - 1)));

    // None left: the message is put off with its reason instead of a loop,
    // the trace says why, and the session goes on.
    r = u.say("SP DL2XYZ @ DB0TST none left", "-->");
    EXPECT_NE(r.find("no own BID left today"), std::string::npos) << r;
    EXPECT_EQ(r.find("[6]"), std::string::npos) << "no text asked for: " << r;
    EXPECT_TRUE(box.wait_file_has("trace/syslog.qvl", "newbid: all 46656 own BIDs of the day are taken"));
    r = u.say("SP DL2XYZ @ DB0TST still none", "-->");
    EXPECT_NE(r.find("no own BID left today"), std::string::npos) << r;

    // Nothing more was stored, and the box still answers.
    EXPECT_EQ(mails_for(box, "user/dl2xyz").size(), 2u);
    r = u.say("V", "-->");
    EXPECT_NE(r.find("-->"), std::string::npos);
    LinkClient other(LinkClient::cr_to_lf);
    login_user(other, port, "DL2XYZ", MS);
}
} // namespace
