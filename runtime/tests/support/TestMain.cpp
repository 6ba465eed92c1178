// The main of every test program. A program whose cases were all skipped (a tool
// missing, say) ends with KORVANE_TEST_SKIP_CODE, which ctest counts as skipped; a
// failure anywhere ends with gtest's failure code, and passed cases with skipped
// ones beside them count as passed.
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    int const status = RUN_ALL_TESTS();
    testing::UnitTest const& run = *testing::UnitTest::GetInstance();
    if (status != 0)
        return status;
    // A skip in a global set-up leaves every case unrun, which gtest counts as passed.
    if (run.ad_hoc_test_result().Skipped())
        return KORVANE_TEST_SKIP_CODE;
    if (run.skipped_test_count() > 0 && run.successful_test_count() == 0)
        return KORVANE_TEST_SKIP_CODE;
    return 0;
}
