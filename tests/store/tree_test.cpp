// The board tree: bulletin.qvl loaded and saved, the rebuild from the
// directories, creating, removing and moving boards, the limits table.
#include "store/store_fixture.h"

#include <vector>

namespace {
// Checks the board tree by feeding list files or directories to the store code and comparing the
// resulting table, files, result codes and log. Files that must exist beforehand are put in place
// first, then the body passed to run() calls store_setup(), acts on the global boardtree and
// boardnames, and ends with finish(). Most tests fill the tree through load_tree() and read it
// back with paths(). HEAD is the start expected of a list written by the store, whatever comments
// the loaded one had.
const std::string HEAD = "; Quorvel Bulletin Listfile\r\n;\r\n";

void load_tree(const std::string &lines)
{
    // Callers write plain \n and crlf() gives the file its line ends. Setting boardnames to 0 lets
    // one test load several lists in turn without boards of the previous one counting.
    put_file("bulletin.qvl", crlf("; Quorvel Bulletin Listfile\n;\n" + lines));
    boardnames = 0;
    mbtreeload();
}

// Keeps the table's order, so comparisons with this list check the sorting as well as the names.
std::vector<std::string> paths()
{
    std::vector<std::string> v;
    for (int i = 0; i < boardnames; i++)
        v.push_back(boardtree[i].path);
    return v;
}
} // namespace

class Tree : public TaskTest {};

TEST_F(Tree, LifetimesOfABoardLine)
{
    run([](char *) {
        store_setup();
        // A maxlt that is missing, 0, negative or above 999 becomes 999. A minlt that is missing
        // or no number takes maxlt, and one above maxlt is cut to it: "dx 20 45" gives 20/20. An
        // explicit minlt of 0 stays 0, so "dx 0 0" gives 999/0.
        struct {
            const char *line;
            int maxlt, minlt;
        } cases[] = {
            {"dx 5 0", 5, 0},       {"dx 0 7", 999, 7},     {"dx 20 45", 20, 20}, {"dx 1200", 999, 999},
            {"dx", 999, 999},       {"dx 0 0", 999, 0},     {"dx 30 60", 30, 30}, {"dx -5 3", 999, 3},
            {"dx        999   1", 999, 1}, {"DX 7 abc", 7, 7},
        };
        for (auto &c : cases) {
            load_tree(std::string(c.line) + "\n");
            // Must hold before boardtree[0] is read, hence ASSERT rather than EXPECT.
            ASSERT_EQ(boardnames, 1) << c.line;
            EXPECT_STREQ(boardtree[0].path, "DX") << c.line;
            EXPECT_EQ(boardtree[0].maxlt, c.maxlt) << c.line;
            EXPECT_EQ(boardtree[0].minlt, c.minlt) << c.line;
        }
        finish();
    });
}

TEST_F(Tree, LevelsDuplicatesAndBadLines)
{
    run([](char *) {
        store_setup();
        // A sub-board with no top board above it becomes a top board; later
        // sub-boards belong to the nearest top board.
        load_tree(" cw 5 0\ndx\n rtty\n");
        EXPECT_EQ(paths(), (std::vector<std::string>{"CW", "DX", "DX/RTTY"}));
        // RTTY sits at index 2 with nothing below it; its lastidx is one past its own index.
        EXPECT_EQ(boardtree[2].lastidx, 3);
        // The first of two equal last components wins.
        load_tree("a\n news\nb\n news\n local\n");
        // Names are unique across the whole tree, not per top board: B loses its NEWS because A
        // has one, yet LOCAL still lands under B.
        EXPECT_EQ(paths(), (std::vector<std::string>{"A", "A/NEWS", "B", "B/LOCAL"}));
        // Indented by two blanks, or a name that is no single directory: reported, skipped.
        load_tree("ok\n  deep 1 1\n..\n.hidden\na\\b\n");
        EXPECT_EQ(paths(), (std::vector<std::string>{"OK"}));
        std::string log = syslog_all();
        EXPECT_NE(log.find("bulletin.qvl corrupt line: DEEP"), std::string::npos);
        EXPECT_NE(log.find("bulletin.qvl corrupt line: .."), std::string::npos);
        EXPECT_NE(log.find("bulletin.qvl corrupt line: A\\B"), std::string::npos);
        // A name is cut to 8 characters.
        load_tree("verylongname 10 2\n");
        EXPECT_EQ(paths(), (std::vector<std::string>{"VERYLONG"}));
        finish();
    });
}

TEST_F(Tree, EightHundredBoardsAndNoMore)
{
    run([](char *) {
        store_setup();
        std::string lines;
        // B0 to B799 fill indexes 0 to 799 in file order, as loading does not sort; the 801st
        // line, B800, is dropped and logged.
        for (int i = 0; i < 801; i++)
            lines += "b" + std::to_string(i) + "\n";
        load_tree(lines);
        EXPECT_EQ(boardnames, 800);
        EXPECT_EQ(treefind("B799"), 799);
        EXPECT_EQ(treefind("B800"), -1);
        EXPECT_NE(syslog_all().find("too many directories"), std::string::npos);
        finish();
    });
}

TEST_F(Tree, SavedInTreeOrderWithABackup)
{
    run([](char *) {
        store_setup();
        load_tree("dx 20 45\n cw 5 0\nall\n");
        mbtreesave();
        // Saving sorts top boards by name while CW stays below DX. The limits written are the
        // corrected ones, so 20 45 comes out as 20 20, whereas the backup keeps the old file byte
        // for byte.
        EXPECT_EQ(read_file("bulletin.qvl"),
                  HEAD + "all       999 999\r\ndx         20  20\r\n cw         5   0\r\n");
        EXPECT_EQ(read_file("bulletin.bak"), crlf("; Quorvel Bulletin Listfile\n;\ndx 20 45\n cw 5 0\nall\n"));
        EXPECT_FALSE(exists("bulletin.$$$"));
        finish();
    });
}

TEST_F(Tree, RebuiltFromTheDirectoriesWhenTheFileHasNoBoard)
{
    make_dirs("info/dx/cw");
    make_dirs("info/.cache");
    put_file("info/notes", "not a board");
    make_dirs("info/a/news");
    make_dirs("info/b/news");
    make_dirs("info/b/bulletins");   // nine characters: no board name
    put_file("bulletin.qvl", "; only a comment\r\n");
    run([](char *) {
        store_setup();
        // With no board line in the list, readtree() scans the directories and also writes the new
        // list. Dot directories, plain files and overlong names are passed over. Boards found this
        // way get 999/1, unlike a bare list line, which gives 999/999.
        readtree("info");
        EXPECT_EQ(paths(), (std::vector<std::string>{"A", "A/NEWS", "B", "DX", "DX/CW"}));
        EXPECT_EQ(read_file("bulletin.qvl"), HEAD + "a         999   1\r\n news     999   1\r\nb         999   1\r\n"
                                                    "dx        999   1\r\n cw       999   1\r\n");
        std::string log = syslog_all();
        EXPECT_NE(log.find("B/NEWS: board name exists"), std::string::npos);
        EXPECT_NE(log.find("5 bulletins"), std::string::npos);
        finish();
    });
}

TEST_F(Tree, MakeBoard)
{
    run([](char *) {
        store_setup();
        cfg.infolife = 30;
        load_tree("dx\n cw\n");
        // Results: 0 created, 1 unknown parent, 2 table full, 3 name already taken by a board or
        // mailbox, 4 unusable name or a parent that is itself a sub-board. An empty parent and "/"
        // both mean top level.
        struct {
            const char *parent, *name;
            int result;
        } cases[] = {
            {"", "X", 0},          {"NOSUCH", "Y", 1},  {"", "cw", 3},          {"dx", "CW", 3},
            {"", "NINECHARS", 4},  {"", "", 4},         {"", "/A", 4},          {"DX/CW", "Z", 4},
            {"", "..", 4},         {"", "A\\B", 4},     {"/", "top", 0},        {"dx", "rtty", 0},
            {"", "DL1ABC", 3},   // a call is a mailbox
        };
        // The rows share one tree, so the three that succeed add X, TOP and DX/RTTY to the two
        // loaded boards; the list below shows them sorted in.
        for (auto &c : cases)
            EXPECT_EQ(mkboard(c.parent, c.name, 0), c.result) << c.parent << " " << c.name;
        EXPECT_EQ(paths(), (std::vector<std::string>{"DX", "DX/CW", "DX/RTTY", "TOP", "X"}));
        // A new board takes maxlt from cfg.infolife and gets minlt 1.
        EXPECT_EQ(boardtree[treefind("RTTY")].maxlt, 30);
        EXPECT_EQ(boardtree[treefind("RTTY")].minlt, 1);
        EXPECT_NE(read_file("bulletin.qvl").find(" rtty      30   1\r\n"), std::string::npos);
        // The board's directory comes with its first message.
        EXPECT_FALSE(exists("info/dx/rtty"));
        std::string lines;
        // 799 boards leave exactly one free place: LAST takes it and ONEMORE is refused with 2.
        for (int i = 0; i < 799; i++)
            lines += "b" + std::to_string(i) + "\n";
        load_tree(lines);
        EXPECT_EQ(mkboard("", "LAST", 0), 0);
        EXPECT_EQ(mkboard("", "ONEMORE", 0), 2);
        EXPECT_EQ(boardnames, 800);
        EXPECT_NE(syslog_all().find("too many boards ONEMORE"), std::string::npos);
        finish();
    });
}

TEST_F(Tree, RemoveBoard)
{
    make_dirs("info/dx/cw");
    put_file("info/dx/cw/abc1234", "a message");
    make_dirs("info/all");
    put_file("info/all/.keep", "");
    run([](char *) {
        store_setup();
        load_tree("dx\n cw\nall\nnews\n");
        // Brings the file into its saved, sorted form first, so that the comparison after the
        // refused removals can be byte for byte.
        mbtreesave();
        std::string before = read_file("bulletin.qvl");
        // Results: 0 removed, 1 no such board, 2 directory not empty. A refusal leaves both table
        // and file as they were.
        EXPECT_EQ(rmboard("dx/cw"), 2);
        EXPECT_EQ(rmboard("DX"), 2);   // its sub-board's directory is in it
        EXPECT_EQ(boardnames, 4);
        EXPECT_EQ(read_file("bulletin.qvl"), before);
        EXPECT_EQ(rmboard("nosuch"), 1);
        EXPECT_EQ(rmboard("ALL"), 0);    // only a dot file
        EXPECT_EQ(rmboard("news"), 0);   // no directory at all
        EXPECT_EQ(paths(), (std::vector<std::string>{"DX", "DX/CW"}));
        EXPECT_EQ(read_file("bulletin.qvl"), HEAD + "dx        999 999\r\n cw       999 999\r\n");
        finish();
    });
}

TEST_F(Tree, MoveBoard)
{
    make_dirs("info/cw");
    put_file("info/cw/abc1234", "one");
    put_file("info/cw/abc1235", "two");
    put_file("info/cw/list.qvl", std::string(256, 'x'));
    run([](char *) {
        store_setup();
        load_tree("cw 30 2\ndx\n");
        // No info/dx exists beforehand, so the move has to create it. The messages and list.qvl go
        // along, and the old directory disappears.
        EXPECT_EQ(mvboard("/", "cw", "dx"), 0);
        EXPECT_EQ(paths(), (std::vector<std::string>{"DX", "DX/CW"}));
        EXPECT_EQ(read_file("info/dx/cw/abc1234"), "one");
        EXPECT_EQ(read_file("info/dx/cw/list.qvl").size(), 256u);
        EXPECT_FALSE(exists("info/cw"));
        // Here 4 means an unknown source and 1 an unknown target; 3 is returned when the target
        // already holds the board, even if it is the one being moved.
        EXPECT_EQ(mvboard("", "nosuch", "dx"), 4);
        EXPECT_EQ(mvboard("dx", "cw", "nosuch"), 1);
        EXPECT_EQ(mvboard("dx", "cw", "dx"), 3);
        EXPECT_EQ(boardnames, 2);
        finish();
    });
}

TEST_F(Tree, LimitsTable)
{
    make_dirs("user/dl1abc");
    make_dirs("user/.tmp");
    // The table derives counts from file sizes: 5 records of 128 bytes show as 5 infomails, 3 of
    // 34 bytes as 3 bids. Of the two user directories only dl1abc counts, not the dot one.
    put_file("check.qvl", std::string(5 * 128, ' '));
    put_file("bids2.qvl", std::string(3 * 34, 0));
    run([](char *) {
        store_setup();
        screen_open();
        load_tree("dx\n cw\nall\n");
        showlimits();
        std::vector<std::string> l = lines_of(screen_take());
        // Stops here if rows are missing, since l[11] is read below.
        ASSERT_GE(l.size(), 12u);
        EXPECT_EQ(l[0], "Item          Current      Limit");
        EXPECT_EQ(l[1], "boardnames         3         800");
        EXPECT_EQ(l[2], "convert            0        1000");
        EXPECT_EQ(l[7], "bids               3     8398608");
        EXPECT_EQ(l[8], "users              0         -");
        // Only the first 20 columns, name and current count, are compared; the limit is left open.
        EXPECT_EQ(l[9].substr(0, 20), "infomails          5");
        EXPECT_EQ(l[10], "u-mailcalls        1         -");
        EXPECT_EQ(l[11].substr(0, 11), "languages  ");
        finish();
    });
}
