// The mailing-list server as users meet it over the TCP link: lists kept with
// MAILSERVER, a MAILTO mail to the box call sent on to every member with the
// list's serial, and the answer mails to SUBSCRIBE, UNSUBSCRIBE and refused
// MAILTOs; the commands and a mail typed with each line end (CR, LF, CR LF,
// CR NUL), and copies that no line of the list display cuts short. The
// language file names each text by its number ("[118]").
#include "e2e/e2e.h"

namespace {
// The limit in milliseconds, ten seconds, for each wait at login and for the prompts after the two
// overlapping mails.
constexpr int MS = 10000;

// Adds sending a whole mail to what TypingUser can type. The line end in eol is set by login(), so
// a user has to be logged in before mail() is called.
struct User : TypingUser {
    // A mail to the box call with the title and one line of text.
    void mail(const std::string &title, const std::string &text)
    {
        // The title goes on the command line itself, and "[6]", the sixth text of the bracket
        // language file, has to show up before the text may be typed.
        say("SP DB0TST @ DB0TST " + title, "[6]");
        // The text line and the /EX that ends the mail are joined by this user's own line end, so
        // the parameterized test covers mail input as well as commands.
        say(text + eol + "/EX");
    }
};

// The lines of an answer, without empty ones (a CR LF user gets two line ends).
std::vector<std::string> lines(const std::string &text)
{
    std::vector<std::string> v;
    // getline splits at '\n' only. A '\r' left in the text would stay at the end of its line and
    // make has_line() miss it.
    std::stringstream in(text);
    for (std::string l; std::getline(in, l);)
        if (!l.empty())
            v.push_back(l);
    return v;
}
// Compares whole lines, blanks included, where a plain find() would also accept a longer line that
// merely contains the words.
bool has_line(const std::string &text, const std::string &line)
{
    for (const std::string &l : lines(text))
        if (l == line)
            return true;
    return false;
}

// The stored mails in a call's mailbox.
std::vector<std::string> mailbox(const Box &box, std::string call)
{
    // Mailbox directories are named in lower case: DL1ABC is read from user/dl1abc.
    for (char &c : call)
        c = (char)tolower((unsigned char)c);
    std::vector<std::string> v;
    // Only names of seven characters count as mails. This passes over list.qvl, the mailbox's
    // index, whose name has eight.
    for (const std::string &e : entries(box.home + "/user/" + call))
        if (e.size() == 7)
            v.push_back(box.file("user/" + call + "/" + e));
    return v;
}
// The mail whose title (line 4) is `title`, "" when there is none.
std::string titled(const Box &box, const std::string &call, const std::string &title)
{
    for (const std::string &m : mailbox(box, call)) {
        // Each getline overwrites the one before, so after four rounds l holds the fourth line.
        // The stored lines end in CR LF and getline takes off just the LF, hence the '\r' removed
        // before the comparison.
        std::stringstream in(m);
        std::string l;
        for (int i = 0; i < 4 && std::getline(in, l); i++)
            ;
        if (!l.empty() && l.back() == '\r')
            l.pop_back();
        if (l == title)
            return m;
    }
    return "";
}

// GoogleTest builds a new fixture for each test, so no list or serial number carries over from one
// test to the next. A test that needs a list from the beginning writes mailserv.qvl before it
// calls start().
class MailsvE2E : public ::testing::Test {
protected:
    Box box{"quorvel-mailfwd"};
    int port = 0;

    // Writes the configuration, language and sysop files before the box is started, then returns
    // once the syslog shows the start. A failed ASSERT here or in login() leaves only the helper,
    // which is why the tests wrap both calls in ASSERT_NO_FATAL_FAILURE.
    void start(const std::string &maillistserv = "1", const std::string &init_extra = "")
    {
        port = box.listen();
        box.put("init.qvl", "boxaddress DB0TST.#BAY.DEU.EU\r\nmycall DB0TST\r\nsysopcall G4SYS\r\nboxheader Test\r\n"
                            "disable 0\r\nmaillistserv " + maillistserv + "\r\n" + init_extra);
        box.put("msg/messages.gb", bracket_language());
        box.put("asysop.qvl", "G4SYS none none\r\n");
        box.start({"/N"});
        ASSERT_TRUE(box.wait_file_has("trace/syslog.qvl", "Start:"));
    }
    void login(User &u, const std::string &call, const std::string &eol)
    {
        u.eol = eol;
        ASSERT_TRUE(u.link.open(port, 3000));
        ASSERT_TRUE(u.link.wait("Callsign : ", MS)) << u.link.got;
        u.link.send(call + " DB0TST" + eol);
        ASSERT_TRUE(u.link.wait("-->", MS)) << call << ": " << u.link.got;
    }
    // Waits for the mail with the title in the call's mailbox.
    std::string await(const std::string &call, const std::string &title)
    {
        // The lambda keeps the mail it found in m, so the text returned is the one that ended the
        // wait. On a timeout m is empty and the test goes on, since ASSERT cannot be used in a
        // function that returns a value.
        std::string m;
        EXPECT_TRUE(box.wait_for([&] { return !(m = titled(box, call, title)).empty(); }, 15000))
            << call << " has no mail " << title;
        return m;
    }
    // Read from disk at each call, so the checks see what the server has written and not just what
    // it answered.
    std::string lists() const { return box.file("mailserv.qvl"); }
};

// One long session in which each step builds on the list left by the one before: the serial
// numbers, options and members expected further down depend on the order of the commands above
// them.
TEST_F(MailsvE2E, ListsKeptByCommandAndServedByMail)
{
    ASSERT_NO_FATAL_FAILURE(start());
    User abc, xyz, sys, nob;
    ASSERT_NO_FATAL_FAILURE(login(abc, "DL1ABC", "\r"));
    ASSERT_NO_FATAL_FAILURE(login(xyz, "DL2XYZ", "\r"));
    ASSERT_NO_FATAL_FAILURE(login(sys, "G4SYS", "\r"));
    ASSERT_NO_FATAL_FAILURE(login(nob, "DL9NOB", "\r"));
    // Gives both calls a home BBS. DL9NOB is left without one on purpose and is refused as a
    // member below.
    abc.say("MYBBS DB0TST");
    xyz.say("MYBBS DB0TST");

    // A list made, its options and description, as its maintainer.
    EXPECT_TRUE(has_line(abc.say("MAILSERVER NEWLIST RADIO"), "RADIO has been created."));
    // The file format: name, next serial number, options and description on the first line, then
    // maintainers indented by two blanks and users by one. Without a description the first line
    // still ends in a blank.
    EXPECT_NE(lists().find("RADIO 1 \r\n  DL1ABC\r\n"), std::string::npos) << lists();
    EXPECT_TRUE(has_line(abc.say("MAILSERVER NEWLIST RADIO"), "RADIO already exists."));
    // "uxu9a" becomes "AUX": the letters are raised to upper case, the second u and the digit are
    // dropped, and the order typed does not matter.
    EXPECT_TRUE(has_line(abc.say("MAILSERVER OPTIONS RADIO uxu9a"), "Options of RADIO set to 'AUX'."));
    EXPECT_NE(lists().find("RADIO 1 -AUX \r\n"), std::string::npos) << lists();
    EXPECT_TRUE(has_line(abc.say("MAILSERVER OPTIONS RADIO"), "Options of RADIO deleted."));
    // The '-' in front of the text is not part of the description, as the answer and the file
    // show.
    std::string r = abc.say("MAILSERVER DESCRIPTION RADIO -Packet news");
    EXPECT_TRUE(has_line(r, "New description of RADIO:") && has_line(r, "Packet news")) << r;
    EXPECT_EQ(lists().rfind("RADIO 1 Packet news\r\n", 0), 0u) << lists();

    // Members: a call needs a home BBS.
    r = abc.say("MAILSERVER +U RADIO DL2XYZ DL9NOB");
    EXPECT_TRUE(has_line(r, "DL2XYZ is now a user of the mailing list RADIO.")) << r;
    EXPECT_TRUE(has_line(r, "[118]DL9NOB")) << r;
    EXPECT_TRUE(has_line(abc.say("MAILSERVER +U RADIO DL2XYZ"), "DL2XYZ is already a user of the mailing list RADIO."));
    // Compares the whole file, which proves that DL2XYZ was entered once despite the second +U and
    // that DL9NOB was not entered at all.
    EXPECT_EQ(lists(), "RADIO 1 Packet news\r\n  DL1ABC\r\n DL2XYZ\r\n");

    // A user changes nothing; any user sees the lists.
    std::string before = lists();
    EXPECT_TRUE(has_line(xyz.say("MAILSERVER -L RADIO"), "Sysop only."));
    EXPECT_TRUE(has_line(xyz.say("MAILSERVER DESCRIPTION RADIO x"),
                         "Sorry, only the maintainer may modify/set this parameter"));
    EXPECT_EQ(lists(), before);
    r = nob.say("MAILSERVER LIST");
    EXPECT_TRUE(has_line(r, "RADIO      - Packet news") && has_line(r, "Users:    1, Maintainers:    1")) << r;
    r = sys.say("MAILSERVER INFO RADIO");
    EXPECT_TRUE(has_line(r, "Name of the mailing list: RADIO") && has_line(r, "Next mail number: 1") &&
                has_line(r, "Description: Packet news") && has_line(r, "Maintainers (1):"))
        << r;

    // A MAILTO goes to every member with the serial; the request is erased.
    EXPECT_TRUE(has_line(abc.say("MAILSERVER SETNUMBER RADIO 3"),
                         "The serial number of the mailing list RADIO has been set to 3."));
    abc.mail("MAILTO RADIO Field day", "see you");
    for (const char *call : {"DL1ABC", "DL2XYZ"}) {
        std::string m = await(call, "(RADIO 3) Field day");
        std::string want[] = {"Description of the mailing list: Packet news",
                              "For server redistribution write a mail to DB0TST with title",
                              "\"MAILTO RADIO <title of the mail to be distributed>\".", std::string(79, '-'),
                              "R:", "see you"};
        // The search for each string starts where the previous one was found, so the loop checks
        // their order too: description, instructions, rule, R: line, then the text.
        size_t at = 0;
        for (const std::string &w : want) {
            at = m.find(w, at);
            ASSERT_NE(at, std::string::npos) << call << " lacks " << w << ": " << m;
        }
        // The first line names receiver and sender. Without maillistsender the copies carry the
        // author's call.
        EXPECT_EQ(m.rfind(std::string(call) + " < DL1ABC ", 0), 0u) << m;
    }
    EXPECT_TRUE(box.wait_for([&] { return lists().rfind("RADIO 4 Packet news\r\n", 0) == 0; })) << lists();
    std::string request = box.file("user/db0tst/list.qvl");
    // An ASSERT, because the next line reads byte 14 and needs the record to be there.
    ASSERT_EQ(request.size(), 128u);
    EXPECT_EQ(request[14], 'W') << "the request is erased as answered";

    // Two MAILTOs stored at once: two serials.
    abc.say("SP DB0TST @ DB0TST MAILTO RADIO one", "[6]");
    xyz.say("SP DB0TST @ DB0TST MAILTO RADIO two", "[6]");
    // Old prompts have to go before the texts are sent, or the wait for "-->" could be met by one
    // of them. The texts go straight through the link, as say() would wait for the first answer
    // before the second mail was sent.
    abc.link.got.clear();
    xyz.link.got.clear();
    abc.link.send("text" + abc.eol + "/EX" + abc.eol);
    xyz.link.send("text" + xyz.eol + "/EX" + xyz.eol);
    EXPECT_TRUE(abc.link.wait("-->", MS) && xyz.link.wait("-->", MS));
    std::string one, two;
    EXPECT_TRUE(box.wait_for(
        [&] {
            // Either mail may be served first, so each is looked up under both serials, 4 and 5.
            // An empty string means not delivered yet and keeps the wait going.
            one = !titled(box, "DL2XYZ", "(RADIO 4) one").empty() ? "4" : !titled(box, "DL2XYZ", "(RADIO 5) one").empty() ? "5" : "";
            two = !titled(box, "DL2XYZ", "(RADIO 4) two").empty() ? "4" : !titled(box, "DL2XYZ", "(RADIO 5) two").empty() ? "5" : "";
            return !one.empty() && !two.empty();
        },
        15000));
    EXPECT_NE(one, two) << "never one serial twice";
    // The serial stood at 4 and two mails were distributed, so the next is 6.
    EXPECT_TRUE(box.wait_for([&] { return lists().rfind("RADIO 6 Packet news\r\n", 0) == 0; })) << lists();

    // Refusals come back by mail.
    // Notices of new mail come with a prompt of their own: each answer is
    // waited for by its text.
    abc.say("MAILSERVER OPTIONS RADIO M", "set to 'M'.");
    // DL2XYZ is a user of the list but not a maintainer, which option M requires of a writer.
    xyz.mail("MAILTO RADIO x", "hello");
    EXPECT_NE(await("DL2XYZ", "Re: MAILTO RADIO x").find("Only maintainers may write a mail to the list RADIO."),
              std::string::npos);
    abc.say("MAILSERVER OPTIONS RADIO C", "set to 'C'.");
    // Being sysop does not help by mail: G4SYS is no maintainer of RADIO and is refused like
    // others.
    sys.mail("SUBSCRIBE RADIO", "please");
    r = await("G4SYS", "Re: SUBSCRIBE RADIO");
    EXPECT_NE(r.find("Sorry, only the maintainer may modify/set this parameter"), std::string::npos) << r;
    EXPECT_EQ(lists().find("G4SYS"), std::string::npos) << "a closed list takes no subscriber by mail";
    nob.mail("UNSUBSCRIBE RADIO", "bye");
    EXPECT_NE(await("DL9NOB", "Re: UNSUBSCRIBE RADIO").find("You aren't a user of the mailing list RADIO."),
              std::string::npos);
    abc.mail("MAILTO NOPE x", "hello");
    EXPECT_NE(await("DL1ABC", "Re: MAILTO NOPE x").find("A mailing list named NOPE does not exist."),
              std::string::npos);
    // Checked last, when later requests have already been answered, so that an unwanted answer has
    // had time to arrive.
    EXPECT_EQ(titled(box, "DL1ABC", "Re: MAILTO RADIO Field day"), "") << "a distributed MAILTO is not answered";
}

// With maillistserv 2 a user can no longer create a list, which DL1ABC could do under 1. The list
// is therefore written to the file beforehand, with option U set.
TEST_F(MailsvE2E, OnlyTheSysopMakesListsAndCopiesComeFromTheBox)
{
    box.put("mailserv.qvl", "NEWS 7 -U\r\n  DL1ABC\r\n DL2XYZ\r\n");
    ASSERT_NO_FATAL_FAILURE(start("2", "maillistsender 1\r\n"));
    User abc, xyz;
    ASSERT_NO_FATAL_FAILURE(login(abc, "DL1ABC", "\r"));
    ASSERT_NO_FATAL_FAILURE(login(xyz, "DL2XYZ", "\r"));
    abc.say("MYBBS DB0TST");
    xyz.say("MYBBS DB0TST");
    EXPECT_TRUE(has_line(xyz.say("MAILSERVER +L RADIO"), "Sysop only."));
    xyz.mail("MAILTO NEWS Hello all", "text");
    std::string m = await("DL1ABC", "(NEWS 7) Hello all");
    // With maillistsender 1 the sender is the box call, although DL2XYZ wrote the mail.
    EXPECT_EQ(m.rfind("DL1ABC < DB0TST ", 0), 0u) << m;
    EXPECT_NE(m.find("Users (1):"), std::string::npos) << m;
    // The seeded line had no blank after -U; the server adds one when it rewrites the file with
    // the raised serial.
    EXPECT_TRUE(box.wait_for([&] { return lists().rfind("NEWS 8 -U \r\n", 0) == 0; })) << lists();
}

TEST_F(MailsvE2E, ADescriptionEndingInAnEndMarkCutsNoCopy)
{
    box.put("mailserv.qvl", "RADIO 1 Packet news nnnn\r\n  DL1ABC\r\n DL2XYZ\r\n");
    ASSERT_NO_FATAL_FAILURE(start());
    User abc;
    ASSERT_NO_FATAL_FAILURE(login(abc, "DL1ABC", "\r"));
    abc.say("MYBBS DB0TST");
    User xyz;
    ASSERT_NO_FATAL_FAILURE(login(xyz, "DL2XYZ", "\r"));
    xyz.say("MYBBS DB0TST");
    abc.mail("MAILTO RADIO Whole", "the text of the mail");
    for (const char *call : {"DL1ABC", "DL2XYZ"}) {
        std::string m = await(call, "(RADIO 1) Whole");
        EXPECT_NE(m.find("Description of the mailing list: Packet news nnnn\r\n"), std::string::npos) << m;
        // The description line ends in "nnnn" and stands above the text, so finding the text
        // proves that the copy was not ended there.
        EXPECT_NE(m.find("\r\nthe text of the mail\r\n"), std::string::npos) << call << ": " << m;
    }
}

// The same paths typed with each line end of a user's client.
class MailsvLineEnds : public MailsvE2E, public ::testing::WithParamInterface<std::string> {};

// Runs once for each line end and repeats the main steps in short: create a list, add members,
// refuse a non-maintainer, distribute a mail.
TEST_P(MailsvLineEnds, CommandsAndAMailToTheList)
{
    ASSERT_NO_FATAL_FAILURE(start());
    User abc, xyz;
    ASSERT_NO_FATAL_FAILURE(login(abc, "DL1ABC", GetParam()));
    ASSERT_NO_FATAL_FAILURE(login(xyz, "DL2XYZ", GetParam()));
    abc.link.got.clear();
    abc.link.send("WALL" + abc.eol);
    ASSERT_TRUE(abc.link.wait("[90]", 5000)) << abc.link.got;
    abc.say("MYBBS DB0TST");
    xyz.say("MYBBS DB0TST");
    EXPECT_TRUE(has_line(abc.say("MAILSERVER NEWLIST RADIO"), "RADIO has been created."));
    // Members may be separated by commas, and a call given with its BBS after '@' is accepted
    // though G4ZZZ never logged in to set one.
    EXPECT_TRUE(has_line(abc.say("MAILSERVER +U RADIO DL2XYZ,G4ZZZ@GB7ZZZ"),
                         "G4ZZZ@GB7ZZZ is now a user of the mailing list RADIO."));
    EXPECT_TRUE(has_line(xyz.say("MAILSERVER OPTIONS RADIO C"), "Sorry, only the maintainer may modify/set this parameter"));
    std::string r = xyz.say("MAILSERVER LIST");
    // The name is padded to ten columns, so RADIO is followed by five blanks. With no description
    // nothing comes after them, and has_line() counts the blanks.
    EXPECT_TRUE(has_line(r, "RADIO     ") && has_line(r, "Users:    2, Maintainers:    1")) << r;
    EXPECT_EQ(lists(), "RADIO 1 \r\n  DL1ABC\r\n DL2XYZ\r\n G4ZZZ@GB7ZZZ\r\n");
    xyz.mail("MAILTO RADIO Line ends", "one line");
    std::string m = await("DL1ABC", "(RADIO 1) Line ends");
    // The stored text has CR LF around it whichever line end was typed.
    EXPECT_NE(m.find("\r\none line\r\n"), std::string::npos) << m;
    EXPECT_NE(await("DL2XYZ", "(RADIO 1) Line ends"), "");
}

// The CR NUL string needs its length of 2, since a string built from the bare literal would stop
// at the NUL and equal the CR case.
INSTANTIATE_TEST_SUITE_P(EachLineEnd, MailsvLineEnds,
                         ::testing::Values(std::string("\r"), std::string("\n"), std::string("\r\n"),
                                           std::string("\r\0", 2)),
                         [](const ::testing::TestParamInfo<std::string> &i) {
                             // Test names may hold only letters, digits and underscores, so the
                             // control characters are mapped to words. CR NUL is what remains
                             // after the other three.
                             return i.param == "\r" ? "CR" : i.param == "\n" ? "LF" : i.param == "\r\n" ? "CRLF" : "CRNUL";
                         });
} // namespace
