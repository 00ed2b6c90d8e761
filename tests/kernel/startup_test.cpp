// System services of the start-up code: bounded formatting, the load list,
// the option reader.
#include <cstring>
#include <string>

#include "console/window.h"
#include "kernel/kernel_fixture.h"

namespace {
// The first two tests run their code in kernel tasks and read the results from static variables
// after run returns, while the option test calls cmdline directly and starts no task.
class Services : public KernelHome {};

TEST_F(Services, BoundedFormatCutsAndEndsTheTask)
{
    static char fits[8], cut[8];
    static int n1 = -1;
    static bool returned = false;
    run([](char *) {
        cfg.tracelevel = 1;
        // The limit counts characters without the closing zero: abcde fits exactly, so the buffer
        // needs at least six bytes.
        n1 = qv_snprintf(fits, 5, "%s", "abcde");
        // The overflow ends the calling task, so it happens in a task of its own. Of the 7
        // characters 5 stay in cut, and returned is never set.
        int id = newtask(0, 0,
                         [](char *) {
                             qv_snprintf(cut, 5, "%s", "abcdefg");
                             returned = true;
                         },
                         "Cutter");
        while (tasktab[id])
            wdelay(55);
        finish();
    });
    EXPECT_EQ(n1, 5);
    EXPECT_STREQ(fits, "abcde");
    EXPECT_STREQ(cut, "abcde");
    EXPECT_FALSE(returned);
    EXPECT_NE(read_file("trace/syslog.qvl").find("#F snprintf: strlen 7 overflow %s"), std::string::npos);
}

TEST_F(Services, LoadListLayout)
{
    static std::string text;
    run(
        [](char *) {
            test_preparewin("Load", 2000);
            cpuloadlist();
            // Reading from 0 to ringpos gives the whole text only while the ring has not wrapped.
            for (int i = 0; i < curwin->ringpos; i++)
                text += curwin->ring[i];
            finish();
        },
        TF_WINDOW);
    EXPECT_EQ(text.substr(0, 54), "CPU load in 5sec-intervals:\nSample:  now -5s -10s ...\n");
    EXPECT_NE(text.find("\nRunning: "), std::string::npos);
    EXPECT_NE(text.find("\nScreen:  "), std::string::npos);
    EXPECT_NE(text.find("\nIdle:    "), std::string::npos);
    EXPECT_NE(text.find("%\nMax. tics: "), std::string::npos);
}

TEST(Options, ReadFromLastToFirst)
{
    // A result of -1 goes with options that were taken, 0 with the usage text. Letters count in
    // either case, after a slash or a dash.
    struct Case {
        std::vector<const char *> args;
        int result;
        bool c, m, n;
    } cases[] = {
        {{"/c", "/M"}, -1, true, true, false},
        {{"-n"}, -1, false, false, true},
        {{"/C", "/Q"}, 0, false, false, false},   // the unknown one, read first, prints the usage
        {{"/"}, 0, false, false, false},
    };
    for (auto &c : cases) {
        // cmdline sets these globals, so each row has to start from false or it would see the
        // options of the row before.
        opt_lines25 = opt_mono = opt_novideo = false;
        std::vector<char *> argv{(char *)"quorvel"};
        for (auto a : c.args)
            argv.push_back((char *)a);
        testing::internal::CaptureStdout();
        int r = cmdline((int)argv.size(), argv.data());
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(r, c.result) << c.args[0];
        EXPECT_EQ(opt_lines25, c.c);
        EXPECT_EQ(opt_mono, c.m);
        EXPECT_EQ(opt_novideo, c.n);
        EXPECT_EQ(out.find("Quorvel Packet-Radio Mailbox V1.06  \n"), 0u);
        EXPECT_EQ(out.find(" /F  show how many files") != std::string::npos, c.result == 0);
    }
}
} // namespace
