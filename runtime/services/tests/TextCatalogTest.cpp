/*
 * Checks catalogues built by hand and catalogues read from a file. The first group covers the
 * bounds of text and setText and the process-wide catalogue; the second places INI files in a fake
 * boot medium and checks how section order, language keys and enclosing characters decide each
 * text.
 */
#include "runtime/services/TextCatalog.h"

#include "runtime/inifile/tests/support/FakeEmbeddedFiles.h"
#include "runtime/tests/support/FakeKernel.h"
#include "runtime/tests/support/StringText.h"

#include <gtest/gtest.h>

#include <string>

TEST(TextCatalog, AnswersTextsWithinItsCountOnly)
{
    FakeKernel::start();
    Ref<TextCatalog> catalogue = TextCatalog::create(300);
    ASSERT_TRUE(catalogue);
    catalogue->setText(299, String::create("last"));
    // Number 300 is the first beyond the count, so setText drops the text and text(300) stays
    // empty below.
    catalogue->setText(300, String::create("beyond"));
    EXPECT_TRUE(catalogue->text(299)->equals("last"));
    EXPECT_FALSE(catalogue->text(0));
    EXPECT_FALSE(catalogue->text(300));
    EXPECT_FALSE(catalogue->text(0xFFFFFFFF));
}

TEST(TextCatalog, GlobalTextNeedsAGlobalCatalogue)
{
    FakeKernel::start();
    // The global Ref outlives a single test, so it is cleared here before the first check and
    // again at the end for the tests that follow.
    TextCatalog::setGlobal(Ref<TextCatalog>());
    EXPECT_FALSE(TextCatalog::globalText(1));
    Ref<TextCatalog> catalogue = TextCatalog::create(2);
    catalogue->setText(1, String::create("one"));
    TextCatalog::setGlobal(catalogue);
    EXPECT_TRUE(TextCatalog::globalText(1)->equals("one"));
    EXPECT_FALSE(TextCatalog::globalText(2));
    TextCatalog::setGlobal(Ref<TextCatalog>());
}

TEST(TextCatalogFile, SectionPositionsAreTextNumbers)
{
    FakeKernel& kernel = FakeKernel::start();
    FakeEmbeddedFiles files(kernel);
    std::string catalogue;
    // The 300 sections share one name, so only their position in the file can tell them apart.
    for (int i = 0; i < 300; ++i)
        catalogue += "[same]\r\nen = \"text " + std::to_string(i) + "\"\r\n";
    files.add("many.txt", catalogue);
    Ref<TextCatalog> texts = TextCatalog::create(String::create("many.txt"), String::create("en"));
    ASSERT_TRUE(texts);
    EXPECT_EQ(texts->count(), 300u);
    EXPECT_EQ(textOf(texts->text(0)), "text 0");
    EXPECT_EQ(textOf(texts->text(299)), "text 299");
    EXPECT_FALSE(texts->text(300));
}

TEST(TextCatalogFile, ValuesLoseTheirEnclosingCharacters)
{
    FakeKernel& kernel = FakeKernel::start();
    FakeEmbeddedFiles files(kernel);
    files.add("texts.txt",
              "[0]\r\nen = \"x\"\r\nde = \"y\"\r\n"
              "[1]\r\nde = \"nur deutsch\"\r\n"
              "[2]\r\nen = \"\"\r\n"
              "[3]\r\nen = x\r\n"
              "[4]\r\nen = \" padded = kept \"\r\n"
              "[5]\r\n");
    struct Case {
        char const* language;
        uint32_t number;
        char const* expected;
    } const cases[] = {
        { "en", 0, "x" },
        { "de", 0, "y" },
        { "en", 1, "<none>" }, // no key for the language
        { "de", 1, "nur deutsch" },
        { "en", 2, "" }, // just the two enclosing characters
        { "en", 3, "<none>" }, // too short to have both
        { "en", 4, " padded = kept " },
        { "en", 5, "<none>" }, // a section without keys
        { "it", 0, "<none>" },
    };
    // The language is fixed when a catalogue is built, so each case reads the file again.
    for (Case const& c : cases) {
        Ref<TextCatalog> texts = TextCatalog::create(String::create("texts.txt"), String::create(c.language));
        ASSERT_TRUE(texts);
        // Sections without a usable value still count: there are 6 texts even for "it", which has
        // no keys.
        EXPECT_EQ(texts->count(), 6u);
        EXPECT_EQ(textOf(texts->text(c.number)), c.expected) << c.language << " " << c.number;
    }
}

TEST(TextCatalogFile, MissingFileGivesNoTexts)
{
    FakeKernel& kernel = FakeKernel::start();
    FakeEmbeddedFiles files(kernel);
    Ref<TextCatalog> texts = TextCatalog::create(String::create("absent.txt"), String::create("en"));
    // A missing file still gives a catalogue, made by create(0u), and text 0 is already beyond its
    // count.
    ASSERT_TRUE(texts);
    EXPECT_EQ(texts->count(), 0u);
    EXPECT_FALSE(texts->text(0));
}
