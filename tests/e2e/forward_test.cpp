// Forwarding between real programs over the link port: the sysop starts a
// forward session with SF and the partner's port sees the call; two boxes
// exchange their mail in FBB (compressed) both ways in one session, whichever of them
// calls; a plain-text partner with each line end gives and gets its mail, and
// gets erase and home-BBS lines with and without option E; a user's own
// station gets his mail and gives its own (user store-and-forward).
#include <filesystem>

#include "e2e/fwdbox.h"

namespace {
constexpr int MS = 8000;
const std::string sysoppw = "Qu1ckBrownFox";

int count_of_text(const std::string &hay, const std::string &needle)
{
    int n = 0;
    for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1))
        n++;
    return n;
}

TEST(ForwardE2E, SysopStartsAForwardSessionWithSF)
{
    int partnerport;
    int lfd = listen_socket(SOCK_STREAM, partnerport);
    Box box;
    int port = free_port();
    ASSERT_TRUE(start_fwd_box(box, "DB0TST", port, "DB0BBB", partnerport, "-D", sysoppw));
    LinkClient sysop(LinkClient::cr_to_lf);
    login_user(sysop, port, "DL1ABC", MS);
    if (HasFatalFailure())
        return;
    sysop_challenge(sysop, sysoppw);
    if (HasFatalFailure())
        return;
    std::string r = sysop.command("SF DB0BBB", "-->", MS);
    EXPECT_NE(r.find("Starting forward to DB0BBB.\n"), std::string::npos) << r;
    // The partner's port sees the call.
    pollfd p{lfd, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1) << "no call within 5 s";
    int fd = accept(lfd, nullptr, nullptr);
    send_text(fd, "Callsign : ");
    std::string got;
    EXPECT_TRUE(read_until(fd, got, "\r\n", 5000)) << got;
    EXPECT_EQ(got, "DB0TST-8 DB0BBB\r\n");
    close(fd);
    close(lfd);
}

TEST(ForwardE2E, TwoBoxesExchangeAllTheirMailInOneFbbSession)
{
    // The session is started by A, then (in a fresh pair) by B.
    for (int starter = 0; starter < 2; starter++) {
        SCOPED_TRACE(starter ? "B calls" : "A calls");
        Box a, b;
        int pa = free_port(), pb = free_port();
        // -D: queued mail waits for the sysop's start; -U: the session ends
        // when both sides have nothing left, without waiting for new mail.
        // The session's pauses are short.
        ASSERT_TRUE(start_fwd_box(a, "DB0AAA", pa, "DB0BBB", pb, "-D -U **", sysoppw, {SHORT_TIMERS}));
        ASSERT_TRUE(start_fwd_box(b, "DB0BBB", pb, "DB0AAA", pa, "-D -U **", sysoppw, {SHORT_TIMERS}));
        LinkClient ua(LinkClient::cr_to_lf), ub(LinkClient::cr_to_lf);
        login_user(ua, pa, "DL1AAA", MS, "DB0AAA");
        login_user(ub, pb, "DL1BBB", MS, "DB0BBB");
        if (HasFatalFailure())
            return;
        // A: a personal mail and a bulletin for B (two queues); B: one mail for A.
        // The personal mail is 5,000 bytes: it travels in many blocks.
        std::string longtext = "Text of the personal mail";
        for (int n = 0; longtext.size() < 5000; n++)
            longtext += "\rLine " + std::to_string(n) + " of the long personal mail, with words to pack";
        send_mail(ua, "A", "SP DL1BBB @ DB0BBB Personal from A", longtext);
        send_mail(ua, "A", "SB ALL @ WW Bulletin from A", "Text of the bulletin");
        send_mail(ub, "B", "SP DL1AAA @ DB0AAA Personal from B", "Text of the mail from B");
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(a.wait_for([&] { return !a.file("fwd/u_db0bbb.qvl").empty(); })) << "queued at A";
        ASSERT_FALSE(a.file("fwd/i_db0bbb.qvl").empty()) << "bulletin queued at A";
        ASSERT_TRUE(b.wait_for([&] { return !b.file("fwd/u_db0aaa.qvl").empty(); })) << "queued at B";

        LinkClient &starterlink = starter ? ub : ua;
        sysop_challenge(starterlink, sysoppw, starter ? "DB0BBB" : "DB0AAA");
        if (HasFatalFailure())
            return;
        std::string r = starterlink.command(starter ? "SF DB0AAA" : "SF DB0BBB", "-->", MS);
        EXPECT_NE(r.find("Starting forward to"), std::string::npos) << r;

        // After one session both of A's mails are at B, B's mail at A.
        std::string stored = longtext;
        for (size_t p = stored.find('\r'); p != std::string::npos; p = stored.find('\r', p + 2))
            stored.insert(p + 1, "\n");
        EXPECT_TRUE(b.wait_for([&] { return messages_in(b, "user/dl1bbb").find(stored + "\r\n") !=
                                            std::string::npos; },
                               30000))
            << b.file("trace/t_db0aaa.qvl");
        EXPECT_TRUE(b.wait_for([&] { return b.file("check.qvl").find("Bulletin from A") != std::string::npos; },
                               30000))
            << b.file("trace/t_db0aaa.qvl");
        EXPECT_TRUE(a.wait_for([&] { return messages_in(a, "user/dl1aaa").find("Text of the mail from B") !=
                                            std::string::npos; },
                               30000))
            << a.file("trace/t_db0bbb.qvl");
        // The session ends once both have nothing left: FF answered by FQ.
        EXPECT_TRUE(a.wait_file_has("trace/t_db0bbb.qvl", "- ---- logout", 30000)) << a.file("trace/t_db0bbb.qvl");
        EXPECT_TRUE(b.wait_file_has("trace/t_db0aaa.qvl", "- ---- logout", 30000)) << b.file("trace/t_db0aaa.qvl");
        std::string ta = a.file("trace/t_db0bbb.qvl");
        EXPECT_NE(ta.find(" FQ\r"), std::string::npos) << ta;
        EXPECT_EQ(ta.find("***"), std::string::npos) << ta;
        EXPECT_EQ(count_of_text(ta, "[FBB Fwd"), 1) << "one session: " << ta;
        // Both offer and agree on compressed transfer with B1; each mail goes
        // as header, body and end block (two from A, one from B).
        std::string tb = b.file("trace/t_db0aaa.qvl");
        for (const std::string *t : {&ta, &tb}) {
            EXPECT_NE(t->find("S [Quorvel-1.06-AB1D1FHMRW$]"), std::string::npos) << *t;
            EXPECT_NE(t->find("R [Quorvel-1.06-AB1D1FHMRW$]"), std::string::npos) << *t;
        }
        for (const char *step : {"[mail header]", "[mail body]", "[end of mail]"}) {
            EXPECT_EQ(count_of_text(ta, std::string("S ---- ") + step), 2) << step << ": " << ta;
            EXPECT_EQ(count_of_text(ta, std::string("R ---- ") + step), 1) << step << ": " << ta;
            EXPECT_EQ(count_of_text(tb, std::string("R ---- ") + step), 2) << step << ": " << tb;
            EXPECT_EQ(count_of_text(tb, std::string("S ---- ") + step), 1) << step << ": " << tb;
        }
        for (const std::string *t : {&ta, &tb}) {
            size_t head = t->find("S ---- [mail header]"), body = t->find("S ---- [mail body]"),
                   end = t->find("S ---- [end of mail]");
            EXPECT_TRUE(head < body && body < end) << *t;
        }
        EXPECT_TRUE(entries(a.home + "/fwd/fbb").empty());
        EXPECT_TRUE(entries(b.home + "/fwd/fbb").empty());
        // A's queues are empty.
        EXPECT_EQ(files_named(a, "fwd", "_db0bbb.qvl").find_first_not_of(" \r\n"), std::string::npos)
            << files_named(a, "fwd", "_db0bbb.qvl");
        EXPECT_EQ(files_named(b, "fwd", "_db0aaa.qvl").find_first_not_of(" \r\n"), std::string::npos)
            << files_named(b, "fwd", "_db0aaa.qvl");
    }
}

// A plain-text partner whose lines end with `eol` calls in, gives a mail and
// gets the one queued for it.
void plain_text_partner(const std::string &eol)
{
    Box box;
    int port = free_port();
    ASSERT_TRUE(start_fwd_box(box, "DB0TST", port, "DB0PAR", free_port(), "-D", sysoppw));
    LinkClient user(LinkClient::cr_to_lf);
    login_user(user, port, "DL1AAA", MS);
    if (::testing::Test::HasFatalFailure())
        return;
    send_mail(user, "DB0TST", "SP DL1BBB @ DB0PAR Mail for the partner", "Text for the partner");
    if (::testing::Test::HasFatalFailure())
        return;
    ASSERT_TRUE(box.wait_for([&] { return !box.file("fwd/u_db0par.qvl").empty(); }));

    // The partner calls in, every line it sends ended with eol. What the box
    // sends is read with every CR as a line end (a CR LF gives an empty line
    // as well).
    LinkClient p(LinkClient::cr_to_lf);
    ASSERT_TRUE(p.open(port, 3000));
    ASSERT_TRUE(p.wait("Callsign : ", MS)) << p.got;
    p.send("DB0PAR" + eol);
    ASSERT_TRUE(p.wait("$]", MS)) << p.got;
    ASSERT_TRUE(p.wait_after(p.got.find("$]"), "\n>\n", MS)) << p.got;
    EXPECT_NE(p.got.find("[Quorvel-1.06-"), std::string::npos) << p.got;
    auto say = [&](const std::string &line, const std::string &answer) {
        size_t from = p.got.size();
        p.send(line);
        EXPECT_TRUE(p.wait_after(from ? from - 1 : 0, answer, MS)) << line << " got: " << p.got.substr(from);
        return from;
    };
    say("[RLI-3.0-ABHM$]" + eol, "\n>\n");
    say("SP DL2XYZ < DB0PAR $PARBID000001" + eol, "OK\n");
    say("Greetings" + eol + "Hello from the partner" + eol + "\x1a" + eol, "\n>\n");
    // The partner hands over the turn: the box offers its mail, without the
    // @ of the partner's own call, and sends it on OK.
    size_t offer = say("F>" + eol, "$");
    ASSERT_TRUE(p.wait_after(offer, "SP DL1BBB < DL1AAA $", MS)) << p.got.substr(offer);
    ASSERT_TRUE(p.wait_after(p.got.find("SP DL1BBB", offer), "\n", MS));
    size_t text = say("OK" + eol, "\x1a");
    std::string sent = p.got.substr(text);
    EXPECT_NE(sent.find("Mail for the partner\n"), std::string::npos) << sent;
    EXPECT_NE(sent.find("Text for the partner\n"), std::string::npos) << sent;
    p.send(">" + eol);
    EXPECT_TRUE(box.wait_for([&] { return box.file("fwd/u_db0par.qvl").empty(); })) << box.file("fwd/u_db0par.qvl");
    EXPECT_TRUE(box.wait_for([&] {
        std::string m = messages_in(box, "user/dl2xyz");
        return m.find("\r\nGreetings\r\n") != std::string::npos &&
               m.find("\r\nHello from the partner\r\n") != std::string::npos;
    })) << messages_in(box, "user/dl2xyz");
    std::string t = box.file("trace/t_db0par.qvl");
    EXPECT_NE(t.find("[RLI Fwd incoming connection]"), std::string::npos) << t;
    EXPECT_EQ(t.find("_error"), std::string::npos) << t;
}

TEST(ForwardE2E, PlainTextPartnerWithCrGivesAndGetsMail) { plain_text_partner("\r"); }
TEST(ForwardE2E, PlainTextPartnerWithCrLfGivesAndGetsMail) { plain_text_partner("\r\n"); }
TEST(ForwardE2E, PlainTextPartnerWithLfGivesAndGetsMail) { plain_text_partner("\n"); }
TEST(ForwardE2E, PlainTextPartnerWithCrNulGivesAndGetsMail) { plain_text_partner(std::string("\r\0", 2)); }

// A plain-text partner that takes erase and home-BBS lines (identifier
// letter D) gets them when it hands over the turn: with option E each as a
// send line up to the BID, the rest of the record as subject, an empty text,
// and the box waits for the prompt after each; without E each as one send
// line, the prompts awaited at the end. The queue goes once all were answered.
TEST(ForwardE2E, PlainTextPartnerGetsEraseLinesWithAndWithoutOptionE)
{
    const std::string eline = "E @ THEBOX < DB0TST $ERASE0000001 TESTBID00001";
    const std::string mline = "M @ THEBOX < DL1CCC $MREC00000003 DL1CCC.#BAY.DEU.EU 1700000000";
    for (bool option_e : {true, false}) {
        SCOPED_TRACE(option_e ? "-E" : "no -E");
        Box box;
        int port = free_port();
        std::filesystem::create_directories(box.home + "/fwd");
        box.put("fwd/m_db0par.qvl", eline + "\r\n" + mline + "\r\n");
        ASSERT_TRUE(start_fwd_box(box, "DB0TST", port, "DB0PAR", free_port(), option_e ? "-D -E" : "-D", sysoppw));
        LinkClient p(LinkClient::cr_to_lf);
        ASSERT_TRUE(p.open(port, 3000));
        ASSERT_TRUE(p.wait("Callsign : ", MS)) << p.got;
        p.send("DB0PAR\r");
        ASSERT_TRUE(p.wait("$]", MS)) << p.got;
        ASSERT_TRUE(p.wait_after(p.got.find("$]"), "\n>\n", MS)) << p.got;
        size_t sid = p.got.size();
        p.send("[RLI-3.0-ADHM$]\r");
        ASSERT_TRUE(p.wait_after(sid - 1, "\n>\n", MS)) << p.got;
        size_t turn = p.got.size();
        p.send("F>\r");
        std::string want;
        if (option_e) {
            // One record, its prompt, the next.
            const std::string first = "S E @ THEBOX < DB0TST $ERASE0000001\nTESTBID00001\n\n\x1a\n";
            ASSERT_TRUE(p.wait_after(turn, first, MS)) << p.got.substr(turn) << box.file("trace/t_db0par.qvl");
            EXPECT_EQ(p.got.find("S M @", turn), std::string::npos) << "sent before the prompt: " << p.got.substr(turn);
            p.send("OK\r>\r");
            const std::string second = "S M @ THEBOX < DL1CCC $MREC00000003\nDL1CCC.#BAY.DEU.EU 1700000000\n\n\x1a\n";
            ASSERT_TRUE(p.wait_after(turn, second, MS)) << p.got.substr(turn);
            want = first + second;
        } else {
            want = "S " + eline + "\n\x1a\nS " + mline + "\n\x1a\n";
            ASSERT_TRUE(p.wait_after(turn, want, MS)) << p.got.substr(turn);
            EXPECT_FALSE(box.wait_for([&] { return box.file("fwd/m_db0par.qvl").empty(); }, 1000))
                << "the queue stays until the prompts came";
            p.send("OK\r>\r");
        }
        p.send("OK\r>\r");
        EXPECT_TRUE(box.wait_for([&] { return box.file("fwd/m_db0par.qvl").empty(); })) << box.file("fwd/m_db0par.qvl");
        EXPECT_EQ(p.got.substr(turn).find(want), 0u) << "nothing else came: " << p.got.substr(turn);
        std::string t = box.file("trace/t_db0par.qvl");
        EXPECT_NE(t.find("S S " + eline), std::string::npos) << t;
        EXPECT_EQ(t.find("_error"), std::string::npos) << t;
    }
}

// A user whose mail is forwarded to his own station (ALTER UFWD): a mail
// stored for him makes the box call the station at once and send it in the
// plain-text protocol, without " @ "; once sent it is erased here. The
// station then gives the box a mail of its own, whose R: lines are dropped.
TEST(ForwardE2E, UserStoreAndForwardSendsTheMailboxAndTakesTheStationsMail)
{
    int stationport;
    int lfd = listen_socket(SOCK_STREAM, stationport);
    Box box;
    int port = free_port();
    box.put("init.qvl", "boxaddress DB0TST.#BAY.DEU.EU\r\nmycall DB0TST\r\nsysopcall G4SYS\r\nboxheader Test\r\n"
                        "disable 0\r\nfwdtrace 1\r\n");
    box.put("linkdrv.qvl", "listen 127.0.0.1:" + std::to_string(port) + "\nroute DL1UUU 127.0.0.1:" +
                               std::to_string(stationport) + "\n");
    box.put("fwd.qvl", "DB0PAR - DB0PAR\n -D\n");
    box.start({"/N"});
    ASSERT_TRUE(box.wait_file_has("trace/syslog.qvl", "Start:"));
    LinkClient uuu(LinkClient::cr_to_lf), xyz(LinkClient::cr_to_lf);
    login_user(uuu, port, "DL1UUU", MS);
    login_user(xyz, port, "DL2XYZ", MS);
    if (HasFatalFailure())
        return;
    uuu.command("MYBBS DB0TST", "-->", MS);
    std::string r = uuu.command("ALTER UFWD DL1UUU", "-->", MS);
    ASSERT_NE(r.find("User-FWD connect path set to \"DL1UUU\""), std::string::npos) << r;
    send_mail(xyz, "DB0TST", "SP DL1UUU @ DB0TST For the station", "Text for the station");
    if (HasFatalFailure())
        return;

    // The box calls the station.
    LinkClient st(LinkClient::cr_to_lf);
    ASSERT_TRUE(st.accept_on(lfd, MS)) << "no call";
    st.send("Callsign : ");
    ASSERT_TRUE(st.wait("\n", MS)) << st.got;
    EXPECT_EQ(st.got.substr(0, st.got.find('\n')), "DB0TST-8 DL1UUU");
    size_t from = st.got.size();
    st.send("[RLI-3.0-AHM$]\r>\r");
    ASSERT_TRUE(st.wait_after(from, "$]\n", MS)) << st.got.substr(from);
    from = st.got.size();
    st.send(">\r");
    ASSERT_TRUE(st.wait_after(from, "SP DL1UUU < DL2XYZ $", MS)) << st.got.substr(from);
    ASSERT_TRUE(st.wait_after(st.got.find("SP DL1UUU", from), "\n", MS));
    std::string offer = st.got.substr(st.got.find("SP DL1UUU", from));
    EXPECT_EQ(offer.find(" @ "), std::string::npos) << offer;
    from = st.got.size();
    st.send("OK\r");
    ASSERT_TRUE(st.wait_after(from, "\x1a\n", MS)) << st.got.substr(from);
    std::string sent = st.got.substr(from);
    EXPECT_NE(sent.find("For the station\n"), std::string::npos) << sent;
    EXPECT_NE(sent.find("Text for the station\n"), std::string::npos) << sent;
    from = st.got.size();
    st.send(">\r");
    // Nothing more for the station: the turn is handed over.
    ASSERT_TRUE(st.wait_after(from, "F>\n", MS)) << st.got.substr(from);
    std::string list = box.file("user/dl1uuu/list.qvl");
    ASSERT_EQ(list.size(), 128u);
    EXPECT_EQ(list[14], 'F') << "erased once forwarded";

    from = st.got.size();
    st.send("SP DL2XYZ < DL1UUU $UUUBID000001\r");
    ASSERT_TRUE(st.wait_after(from, "OK\n", MS)) << st.got.substr(from);
    from = st.got.size();
    st.send("From the station\rR:240101/1200z @:DL1UUU.#BAY.DEU.EU\rText from the station\r\x1a\r");
    ASSERT_TRUE(st.wait_after(from, ">\n", MS)) << st.got.substr(from);
    from = st.got.size();
    st.send("F>\r");
    EXPECT_TRUE(st.wait_after(from, "***done\n", MS)) << st.got.substr(from);
    std::string m;
    EXPECT_TRUE(box.wait_for([&] {
        m = messages_in(box, "user/dl2xyz");
        return m.find("\r\nText from the station\r\n") != std::string::npos;
    })) << m;
    EXPECT_EQ(m.find("@:DL1UUU"), std::string::npos) << "the station's R: lines are dropped: " << m;
    EXPECT_NE(m.find("From the station"), std::string::npos) << m;
    close(lfd);
}

} // namespace
