// Cases the test of the tests' main selects by filter: one passes, one skips, one
// fails; a global set-up skips everything when KORVANE_SKIP_ALL is set.
#include <cstdlib>
#include <gtest/gtest.h>

namespace {

class SkipAll : public testing::Environment {
public:
    void SetUp() override
    {
        if (std::getenv("KORVANE_SKIP_ALL"))
            GTEST_SKIP() << "every case skipped";
    }
};

testing::Environment* const skipAll = testing::AddGlobalTestEnvironment(new SkipAll);

TEST(Cases, Passes)
{
    SUCCEED();
}

TEST(Cases, Skips)
{
    GTEST_SKIP() << "a tool is missing";
}

TEST(Cases, Fails)
{
    FAIL() << "failing on purpose";
}

} // namespace
