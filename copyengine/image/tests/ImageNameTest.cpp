#include "copyengine/image/ImageName.h"

#include "runtime/tests/support/FakeKernel.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class ImageNameTest : public ::testing::Test {
protected:
    void SetUp() override { FakeKernel::start().reset(); }

    static std::string clean(std::string const& name)
    {
        Ref<String> result = sanitizeImageName(String::create(name.c_str()));
        return result ? std::string(result->cstr() ? result->cstr() : "") : "<empty>";
    }
};

TEST_F(ImageNameTest, EveryCharacterOutsideTheSetBecomesAnUnderscore)
{
    struct Case {
        std::string typed;
        std::string stored;
    };
    Case const cases[] = {
        { "Backup 2024: C/D", "Backup_2024__C_D" },
        { "a\\b*c?d\"e<f>g|h+i,j;k=l[m]n'o", "a_b_c_d_e_f_g_h_i_j_k_l_m_n_o" },
        { "Az09.$%-_@~`!(){}^#&", "Az09.$%-_@~`!(){}^#&" },
        { "caf\xC3\xA9 \x01\x7F", "caf\xC3\xA9___" },
        { "../..", ".._.." }, // dots stay: the image directory adds ".img"
        { "", "" },
        // Device names of the host lose their first letter, whatever follows a dot.
        { "CON", "_ON" },
        { "nul.backup", "_ul.backup" },
        { "Com7", "_om7" },
        { "lpt1.x.y", "_pt1.x.y" },
        { "CONSOLE", "CONSOLE" },
        { "COM0", "COM0" },
        { "aux_", "aux_" },
    };
    for (Case const& c : cases) {
        EXPECT_EQ(clean(c.typed), c.stored) << c.typed;
        EXPECT_EQ(clean(c.typed).size(), c.typed.size()) << c.typed;
    }
    EXPECT_FALSE(sanitizeImageName(Ref<String>()));
}

TEST_F(ImageNameTest, OnlyNamesThatStayInTheImagesDirectoryAreStorable)
{
    for (char const* name : { "a", "..", ".._.._x", "CON", "name with blanks" })
        EXPECT_TRUE(isStorableImageName(String::create(name))) << name;
    for (char const* name : { "", "a/b", "a\\b", "C:x", "tab\there" })
        EXPECT_FALSE(isStorableImageName(String::create(name))) << name;
    EXPECT_FALSE(isStorableImageName(Ref<String>()));
}

TEST_F(ImageNameTest, StreamNamesFromAHeaderStayInTheImage)
{
    for (char const* name : { "a", "...", ".a", "a.." })
        EXPECT_TRUE(isStorableStreamName(String::create(name))) << name;
    for (char const* name : { "", ".", "..", "../x", "a/b", "a\\b", "C:x" })
        EXPECT_FALSE(isStorableStreamName(String::create(name))) << name;
}

}
