// The catalogue names of copy objects and the copy-type tiles' record test.

#include "disk/CopyObjects.h"
#include "disk/tests/support/DiskTestEnvironment.h"

namespace {

class CopyObjectsTest : public DiskTest {};

}

TEST_F(CopyObjectsTest, KindsNameTheirOwnTextsAndEveryOtherKindTheFirst)
{
    struct Case {
        uint32_t kind;
        char const* first;
        char const* second;
    } const cases[] = {
        { 2, "T382", "T387" }, { 4, "T383", "T388" }, { 5, "T384", "T389" }, { 3, "T385", "T390" },
        { 0, "T381", "T386" }, { 1, "T381", "T386" }, { 6, "T381", "T386" }, { 0xFFFFFFFF, "T381", "T386" },
    };
    for (Case const& c : cases) {
        EXPECT_EQ(toStd(objectKindText(c.kind, false)), c.first) << c.kind;
        EXPECT_EQ(toStd(objectKindText(c.kind, true)), c.second) << c.kind;
    }
}

TEST_F(CopyObjectsTest, ValueDiffersLooksAtTheFirstWordOnly)
{
    uint32_t const record[] = { 7, 9 };
    EXPECT_FALSE(valueDiffers(record, 7));
    EXPECT_TRUE(valueDiffers(record, 9));
    EXPECT_TRUE(valueDiffers(record, 0));
    uint32_t const zero[] = { 0, 7 };
    EXPECT_FALSE(valueDiffers(zero, 0));
    EXPECT_TRUE(valueDiffers(zero, 7));
}
