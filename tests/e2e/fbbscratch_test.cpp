// Scratch texts that killed forward tasks left in fwd/fbb are gone after a
// start; the fragments kept for resuming a reception stay.
#include "e2e/e2e.h"

#include <algorithm>

TEST(FbbScratchE2E, StartDeletesScratchAndKeepsFragments)
{
    Box box;
    mkdir((box.home + "/fwd").c_str(), 0755);
    mkdir((box.home + "/fwd/fbb").c_str(), 0755);
    const std::string fragment = "FBBHSIGN" + std::string(3000, 'x');
    for (const char *f : {"a1b2c3d.fbb", "a1b2c3d.lha", "q7x9k2m.fbb", "OLD1234.LHA"})
        box.put(std::string("fwd/fbb/") + f, std::string(4000, 'z'));
    for (const char *f : {"db0aaa01.lhb", "db0bbb17.lhb"})
        box.put(std::string("fwd/fbb/") + f, fragment);
    ASSERT_NE(start_user_box(box), 0);
    std::vector<std::string> left = entries(box.home + "/fwd/fbb");
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"db0aaa01.lhb", "db0bbb17.lhb"}));
    EXPECT_EQ(box.file("fwd/fbb/db0bbb17.lhb"), fragment) << "a fragment is kept as it is";
}
