/*
 * Checks FAT name handling against fixed expected results: deriving and numbering 8.3 names,
 * storing them as blank-padded fields, judging which long names are legal, and writing and reading
 * the two kinds of directory entry. The functions under test write into buffers of the caller and
 * return a length, so three small helpers turn their output into strings that can be compared by
 * value. No volume or device is involved and no state passes from one test to the next.
 */
#include "copyengine/fat/FatNames.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

std::string basis(std::string const& name, bool* changed)
{
    char out[FatNames::maxShortLength + 1];
    uint32_t const length = FatNames::shortNameBasis(name.data(), uint32_t(name.size()), out, changed);
    return std::string(out, length);
}

std::string numbered(std::string const& name, uint32_t i)
{
    char out[FatNames::maxShortLength + 1];
    return std::string(out, FatNames::numberedShortName(name.data(), uint32_t(name.size()), i, out));
}

// Returns the whole array, blanks included, because the padding is part of what is compared.
std::string field(std::string const& shortName)
{
    uint8_t bytes[FatNames::shortNameBytes];
    FatNames::shortNameField(shortName.data(), uint32_t(shortName.size()), bytes);
    return std::string(reinterpret_cast<char*>(bytes), sizeof bytes);
}

}

TEST(FatNamesTest, ShortNameBasisKeepsUpperCaseCharactersAndMarksReplacements)
{
    struct Case {
        std::string name;
        std::string basis;
        bool changed;
    };
    // Blanks, a cut to eight characters and a cut extension leave the flag false; a character
    // replaced by an underscore sets it. In "a+b.tar.gz" the base ends at the first dot and the
    // extension follows the last, so "tar" vanishes.
    Case const cases[] = {
        { "data", "DATA", false },
        { "my file.txt", "MYFILE.TXT", false },
        { "Backup of drive 1.img", "BACKUPOF.IMG", false },
        { " ..profile", "PROFILE", false },
        { "a+b.tar.gz", "A_B.GZ", true },
        { "caf\xE9.doc", "CAF_.DOC", true },
        { "x.html", "X.HTM", false },
        { "$%-_@~`!(){}^#&", "$%-_@~`!", false },
        { "Korvane Images", "KORVANEI", false },
    };
    for (Case const& c : cases) {
        // Starts as the opposite of the expected value, so a call that leaves the flag unwritten
        // fails in either case.
        bool changed = !c.changed;
        EXPECT_EQ(basis(c.name, &changed), c.basis) << c.name;
        EXPECT_EQ(changed, c.changed) << c.name;
    }
}

TEST(FatNamesTest, NumberedShortNamesKeepTheExtensionAndShortenTheBase)
{
    // The tail counts towards the eight characters of the base: "~1" leaves six, "~345" four and
    // "~999998" one.
    EXPECT_EQ(numbered("BACKUPOF.IMG", 1), "BACKUP~1.IMG");
    EXPECT_EQ(numbered("DATA", 1), "DATA~1");
    EXPECT_EQ(numbered("DATA", 12), "DATA~12");
    EXPECT_EQ(numbered("KORVANEI", 345), "KORV~345");
    EXPECT_EQ(numbered("A.C", 123456), "A~123456.C");
    EXPECT_EQ(numbered("LONGBASE.TXT", 999998), "L~999998.TXT");
}

TEST(FatNamesTest, ShortNameFieldIsBlankPaddedAndEscapesE5)
{
    EXPECT_EQ(field("BACKUP~1.IMG"), "BACKUP~1IMG");
    EXPECT_EQ(field("DATA"), "DATA       ");
    EXPECT_EQ(field("A.B"), "A       B  ");
    // A first byte of 0xE5 marks a deleted entry on disk, so it is stored as 0x05.
    EXPECT_EQ(field("\xE5X"), "\x05X         ");
}

TEST(FatNamesTest, LegalNamesRejectPathsControlCharactersAndDots)
{
    for (std::string const name : { "data", "Backup of drive 1.img", " leading", ".hidden", "a..b", "caf\xE9" })
        EXPECT_TRUE(FatNames::isLegalName(name.data(), uint32_t(name.size()))) << name;
    std::string const tooLong(256, 'x');
    // The explicit length 3 keeps the zero byte inside the string; without it the name would end
    // after "a" and be legal.
    for (std::string const& name : { std::string(), std::string("."), std::string(".."), std::string("a/b"),
                                     std::string("..\\x"), std::string("c:"), std::string("a*"), std::string("a?"),
                                     std::string("<a>"), std::string("a|b"), std::string("\"q\""), std::string("tab\t"),
                                     std::string("a\0b", 3), std::string("end."), std::string("end "), tooLong })
        EXPECT_FALSE(FatNames::isLegalName(name.data(), uint32_t(name.size()))) << name;
    std::string const longest(255, 'x');
    EXPECT_TRUE(FatNames::isLegalName(longest.data(), 255));
}

TEST(FatNamesTest, LongEntriesCarryThirteenCharactersThenATerminatorAndPadding)
{
    std::string const name = "abcdefghijklmnopq"; // 17: one full entry, one of 4
    uint8_t entry[FatNames::entryBytes];
    char chars[FatNames::charsPerLongEntry];
    bool ended = false;

    FatNames::fillLongEntry(entry, name.data(), uint32_t(name.size()), 2, true, 0x5A);
    // Sequence number 2 with 0x40 added for the last entry of the name.
    EXPECT_EQ(entry[0], 0x42);
    EXPECT_EQ(entry[FatNames::attributeOffset], 0x0F);
    EXPECT_EQ(entry[12], 0);
    EXPECT_EQ(entry[FatNames::checksumOffset], 0x5A);
    EXPECT_EQ(entry[26] | entry[27], 0);
    EXPECT_EQ(std::string(chars, FatNames::longEntryChars(entry, chars, &ended)), "nopq");
    EXPECT_TRUE(ended);
    EXPECT_EQ(entry[9] | entry[10] << 8, 0); // the terminator after 'q'
    EXPECT_EQ(entry[14] | entry[15] << 8, 0xFFFF); // padding
    EXPECT_EQ(entry[30] | entry[31] << 8, 0xFFFF);

    // Thirteen characters fill the entry and leave no room for a terminator. The flag is still
    // true from the entry before, so the read has to clear it.
    FatNames::fillLongEntry(entry, name.data(), uint32_t(name.size()), 1, false, 0x5A);
    EXPECT_EQ(entry[0], 0x01);
    EXPECT_EQ(std::string(chars, FatNames::longEntryChars(entry, chars, &ended)), "abcdefghijklm");
    EXPECT_FALSE(ended);

    // A character above 127 widens to the same code point and reads back.
    FatNames::fillLongEntry(entry, "\xE9", 1, 1, true, 0);
    EXPECT_EQ(entry[1], 0xE9);
    EXPECT_EQ(entry[2], 0x00);
    EXPECT_EQ(std::string(chars, FatNames::longEntryChars(entry, chars, &ended)), "\xE9");
}

TEST(FatNamesTest, ShortEntryNamesJoinBaseAndExtensionAndUnescapeE5)
{
    uint8_t entry[FatNames::entryBytes] = {};
    char out[FatNames::maxShortLength];
    std::memcpy(entry, "README  TXT", 11);
    EXPECT_EQ(std::string(out, FatNames::shortEntryName(entry, out)), "README.TXT");
    // The literal is split because B and C are hex digits and would otherwise be taken into the
    // escape.
    std::memcpy(entry,
                "\x05"
                "BC       ",
                11);
    EXPECT_EQ(std::string(out, FatNames::shortEntryName(entry, out)),
              "\xE5"
              "BC");
    std::memcpy(entry, "MY LABEL   ", 11);
    entry[FatNames::attributeOffset] = FatNames::volumeLabel;
    EXPECT_EQ(std::string(out, FatNames::shortEntryName(entry, out)), "MY");
}
