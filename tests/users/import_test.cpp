// Import files: batch jobs whose .imp comes back trusted, mails the box writes
// to itself with their end marks escaped and no sysop rights, the wait for
// "sendlock", and files that cannot be opened or made.
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "kernel/sema.h"
#include "store/bid.h"
#include "store/tree.h"
#include "users/import.h"
#include "users/session_home.h"

namespace {
class Import : public SessionHome {
protected:
    // The sysop flag that the import session of the box call had once logged
    // in: -1 when none logged in before the task `id` ended.
    static int watch_import(int id)
    {
        int sysop = -1;
        wait_until([&] {
            if (task_t *t = tasktab[id]; t && t->session && !strcmp(t->session->call, "DB0TST"))
                sysop = t->session->sysop;
            return !tasktab[id];
        }, 60000);   // a wait for "sendlock" sleeps 30 s between looks
        return sysop;
    }
    static int import_task()
    {
        for (int i = 0; i < MAXTASKS; i++)
            if (tasktab[i] && tasktab[i] != curtask && tasktab[i]->session)
                return i;
        return -1;
    }
};

TEST_F(Import, BatchJobOutputAndItsImportRunWithSysopRights)
{
    struct Case {
        const char *imp;
        bool kept;
    };
    static const Case cases[] = {{"impdel\n", false}, {"\n", true}};
    static const Case *c;
    static int sysop;
    for (const Case &k : cases) {
        c = &k;
        fresh_kernel();
        unlink("job1.imp");
        write_text("job1.bat", std::string("echo hi\nprintf '") + (k.kept ? "" : "impdel") + "\\n' > job1.imp\n");
        run([](char *) {
            boxstart();
            runbatch("job1.x");
            int id = import_task();
            EXPECT_GE(id, 0);
            sysop = id >= 0 ? watch_import(id) : -1;
            finish();
        });
        EXPECT_EQ(read_file("job1.out"), "hi\n");
        EXPECT_EQ(read_file("job1.err"), "");
        EXPECT_EQ(sysop, 1);
        struct stat st;
        EXPECT_EQ(stat("job1.imp", &st) == 0, c->kept) << c->imp;
    }
    EXPECT_NE(read_file("trace/syslog_r.qvl").find("DB0TST Import"), std::string::npos);
}

TEST_F(Import, GeneratedMailIsEscapedWaitsForSendlockAndHasNoSysopRights)
{
    static std::string file, waiting;
    static int sysop;
    run([](char *) {
        boxstart();
        lock_set("sendlock");
        genmail("SP G4KLM < DB0TST test", "nnnn\n/AB\nx\x1Ay");
        int id = import_task();
        EXPECT_GE(id, 0);
        wait_until([&] { return id >= 0 && !strcmp(tasktab[id]->command, "wait sendlock"); });
        std::vector<std::string> files = temp_imports();
        EXPECT_EQ(files.size(), 1u);
        file = files.empty() ? "" : read_file(files[0]);
        waiting = id >= 0 ? tasktab[id]->command : "";
        lock_clr("sendlock");
        sysop = id >= 0 ? watch_import(id) : -1;
        EXPECT_TRUE(temp_imports().empty()) << "impdel deletes the file";
        finish();
    });
    EXPECT_EQ(file, "SP G4KLM < DB0TST test\r\n nnnn\r\n /AB\r\nxy\r\nnnnn\r\nimpdel\r\n");
    EXPECT_EQ(waiting, "wait sendlock");
    EXPECT_EQ(sysop, 0) << "a mail made from outside text never runs with sysop rights";
}

TEST_F(Import, OutsideTextCannotEndTheMailOrBreakTheSendLine)
{
    struct Case {
        const char *line, *text, *want;
    };
    static const Case cases[] = {
        {"SP A < B x\r\nSYSOP", "a", "SP A < B x  SYSOP\r\na\r\nnnnn\r\nimpdel\r\n"},
        {"SP A < B x", "NNNN  \n /ab\n/Ab \nnnnnx", "SP A < B x\r\n NNNN  \r\n /ab\r\n /Ab \r\nnnnnx\r\nnnnn\r\nimpdel\r\n"},
        {"SP A < B x", "\x18/ab\x1a\nok\n", "SP A < B x\r\n /ab\r\nok\r\n\r\nnnnn\r\nimpdel\r\n"},
    };
    static const Case *c;
    static std::string file;
    for (const Case &k : cases) {
        c = &k;
        fresh_kernel();
        for (const std::string &f : temp_imports())
            unlink(f.c_str());
        run([](char *) {
            boxstart();
            lock_set("sendlock");   // the import waits; the file stays to be read
            genmail(c->line, c->text);
            std::vector<std::string> files = temp_imports();
            file = files.size() == 1 ? read_file(files[0]) : "";
            finish();
        });
        EXPECT_EQ(file, c->want) << c->text;
    }
}

TEST_F(Import, AMailWrittenToAFileIsImportedEscaped)
{
    // A listing with text from outside in it, as the box writes it (CR LF):
    // a Ctrl-Z inside a line ends neither the reading nor the mail, and a
    // line like an AutoBIN header starts no binary part.
    static std::string file;
    write_text("listing.txt", "SP G4SYS < DB0TST Listing\r\nTitle\r\nnnnn\r\n1 DL1AAA bad\x18subject\x1a more\r\n"
                              "/ab\r\n#BIN#12#|00000#x.bin\r\nend\r\n");
    run([](char *) {
        boxstart();
        lock_set("sendlock");   // the import waits; the file stays to be read
        import_mail_file("listing.txt");
        std::vector<std::string> files = temp_imports();
        file = files.size() == 1 ? read_file(files[0]) : "";
        finish();
    });
    EXPECT_EQ(file, "SP G4SYS < DB0TST Listing\r\nTitle\r\n nnnn\r\n1 DL1AAA badsubject more\r\n /ab\r\n"
                    " #BIN#12#|00000#x.bin\r\nend\r\n"
                    "nnnn\r\nimpdel\r\n");
    EXPECT_EQ(read_file("listing.txt").substr(0, 9), "SP G4SYS ") << "the file itself stays";
}

TEST_F(Import, NothingIsWrittenUnderTheDefaultHeaderOrWithoutTemp)
{
    run([](char *) {
        boxstart();
        strcpy(cfg.boxheader, "Quorvel");
        genmail("SP A < B x", "a");
        EXPECT_TRUE(temp_imports().empty());
        strcpy(cfg.boxheader, "Test");
        rmdir("temp");
        genmail("SP A < B x", "a");
        finish();
    });
    std::string log = read_file("trace/syslog_r.qvl");
    EXPECT_NE(log.find("ignored - boxheader Quorvel"), std::string::npos);
    EXPECT_NE(log.find("fopen temp/"), std::string::npos);
    EXPECT_NE(log.find("errno=2 "), std::string::npos);
}

TEST_F(Import, AnImportFileThatCannotBeOpenedEndsItsTaskSilently)
{
    static bool ended;
    run([](char *) {
        boxstart();
        int id = startimport("temp/none.imp", 1);
        ended = id > 0 && wait_until([&] { return !tasktab[id]; });
        finish();
    });
    EXPECT_TRUE(ended);
    EXPECT_EQ(read_file("trace/syslog_r.qvl").find("Import"), std::string::npos);
}
} // namespace

namespace {
// Mail in a trusted import file is stored like a user's: a personal mail and a
// bulletin, each with its text up to "nnnn".
TEST_F(Import, MailInAnImportFileIsStored)
{
    static bool ended;
    mkdir("info", 0755);
    mkdir("info/news", 0755);
    write_text("bulletin.qvl", "news 30 1\r\n");
    write_text("temp/mail.imp", "SB NEWS < DB0TST bulletin $QB0000000001\nline one\nnnnn\n"
                                "SP G4KLM < DB0TST private\nhello\nnnnn\n");
    run([](char *) {
        boxstart();
        strcpy(cfg.boxcall, "DB0TST");
        readtree(cfg.infopath);
        bidinit(1);
        user_t u;
        char call[] = "G4KLM";
        loaduser(call, &u, 1);
        int id = startimport("temp/mail.imp", 1);
        ended = wait_until([&] { return !tasktab[id]; }, 60000);
        finish();
    });
    EXPECT_TRUE(ended) << read_file("trace/syslog_r.qvl");
    EXPECT_EQ(read_file("info/news/list.qvl").size(), 128u) << read_file("trace/syslog_r.qvl");
    EXPECT_EQ(read_file("user/g4klm/list.qvl").size(), 128u);
}
} // namespace
