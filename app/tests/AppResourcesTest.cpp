#include "app/model/AppResources.h"

#include "platform/osgiffile/tests/support/KeepingFactory.h"
#include "runtime/inifile/IniFile.h"
#include "runtime/inifile/tests/support/FakeEmbeddedFiles.h"
#include "runtime/services/TextCatalog.h"
#include "runtime/services/TextNumbers.h"
#include "runtime/tests/support/FakeKernel.h"
#include "runtime/tests/support/StringText.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

bool readFile(std::string const& path, std::string& bytes)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

struct NamedText {
    char const* name;
    uint32_t number;
};

#define NAMED_TEXT(name, number) { #name, number },
NamedText const namedTexts[] = { CATALOG_TEXT_LIST(NAMED_TEXT) };
#undef NAMED_TEXT

#define FILE_NAME(name, file) file,
char const* const pictureFiles[] = { APP_IMAGE_LIST(FILE_NAME) APP_ANIMATION_LIST(FILE_NAME) };
char const* const fontFiles[] = { APP_FONT_LIST(FILE_NAME) };
#undef FILE_NAME

class AppResourcesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        kernel = &FakeKernel::start();
        files.reset(new FakeEmbeddedFiles(*kernel));
    }

    void TearDown() override
    {
        releaseResources();
        files.reset();
    }

    // Serves the file of the build or the tree under its own name.
    void serve(std::string const& directory, std::string const& name)
    {
        std::string bytes;
        ASSERT_TRUE(readFile(directory + "/" + name, bytes)) << directory << "/" << name << " is missing";
        files->add(name, bytes);
    }

    FakeKernel* kernel = nullptr;
    std::unique_ptr<FakeEmbeddedFiles> files;
};

}

// The catalogue of the boot medium has every text the code names, in English and
// in German, and keeps the INI reader's form: CR LF line ends and section i named i.
TEST_F(AppResourcesTest, CatalogueHoldsEveryNamedTextInBothLanguages)
{
    std::string bytes;
    ASSERT_TRUE(readFile(std::string(KORVANE_RESOURCE_DIR) + "/" + AppFiles::catalogue, bytes));
    for (size_t i = 0; i < bytes.size(); ++i) {
        bool const lineEnd = bytes[i] == '\r' || bytes[i] == '\n';
        if (lineEnd) {
            ASSERT_TRUE(bytes[i] == '\r' ? i + 1 < bytes.size() && bytes[i + 1] == '\n' : i > 0 && bytes[i - 1] == '\r')
                << "a line end other than CR LF at byte " << i;
        }
    }
    files->add(AppFiles::catalogue, bytes);
    Ref<IniFile> file = IniFile::create(String::create(AppFiles::catalogue));
    ASSERT_TRUE(file);
    Ref<IniFile::SectionList> sections = file->sections();
    for (uint32_t i = 0; i < sections->count(); ++i)
        ASSERT_EQ(textOf(sections->get(i)->name()), std::to_string(i)) << "sections out of order";
    for (char const* language : { "en", "de" }) {
        Ref<TextCatalog> texts = TextCatalog::fromIni(file, String::create(language));
        ASSERT_TRUE(texts);
        for (NamedText const& named : namedTexts) {
            Ref<String> text = texts->text(named.number);
            EXPECT_TRUE(text && !text->isEmpty())
                << language << ": no text " << named.number << " (" << named.name << ")";
        }
    }
}

// The disk signature box says what the adjustment did, a signature of the
// target's own, and claims nothing more about the drives: the copies still hold
// the source's data, boot code and, where left alone, its volume serials.
TEST_F(AppResourcesTest, TheSignatureBoxSaysOnlyThatTheSignaturesDiffer)
{
    std::string bytes;
    ASSERT_TRUE(readFile(std::string(KORVANE_RESOURCE_DIR) + "/" + AppFiles::catalogue, bytes));
    files->add(AppFiles::catalogue, bytes);
    Ref<IniFile> file = IniFile::create(String::create(AppFiles::catalogue));
    ASSERT_TRUE(file);
    Ref<TextCatalog> texts = TextCatalog::fromIni(file, String::create("en"));
    ASSERT_TRUE(texts);
    for (uint32_t number : { TextNo::signatureLine2, TextNo::signaturesSourceSuffix, TextNo::signatureRestoredLine,
                             TextNo::signaturesRestoredLine }) {
        std::string const line = textOf(texts->text(number));
        EXPECT_NE(std::string::npos, line.find("a disk signature")) << number << ": " << line;
        EXPECT_EQ(std::string::npos, line.find("machine")) << number << ": " << line;
    }
}

// Everything that the start-up loads is made by the build: each picture decodes
// (animations into several images), each font loads, and the catalogue becomes the
// global one in the language the product texts name.
TEST_F(AppResourcesTest, StartUpLoadsEveryResourceTheBuildMakes)
{
    for (char const* name : pictureFiles)
        serve(KORVANE_PICTURE_DIR, name);
    for (char const* name : fontFiles)
        serve(KORVANE_FONT_DIR, name);
    serve(KORVANE_RESOURCE_DIR, AppFiles::catalogue);
    serve(KORVANE_RESOURCE_DIR, AppFiles::productTexts);

    Ref<KeepingFactory> bitmaps(new KeepingFactory());
    ASSERT_TRUE(loadResources(Ref<BitmapFactoryInt>::upcast(bitmaps)));
    for (uint32_t i = 0; i < uint32_t(AppImage::count); ++i)
        EXPECT_TRUE(appImage(AppImage(i))) << pictureFiles[i];
    for (uint32_t i = 0; i < uint32_t(AppAnimation::count); ++i) {
        Ref<ImageList> frames = appAnimation(AppAnimation(i));
        ASSERT_TRUE(frames);
        EXPECT_GT(frames->count(), 1u) << pictureFiles[uint32_t(AppImage::count) + i];
    }
    for (uint32_t i = 0; i < uint32_t(AppFont::count); ++i)
        EXPECT_TRUE(appFont(AppFont(i))) << fontFiles[i];
    EXPECT_EQ(textOf(selectLanguage()), "en");
    EXPECT_EQ(textOf(TextCatalog::globalText(TextNo::back)), "< Back");
    Ref<Image> logo = appImage(AppImage::logo);
    ASSERT_TRUE(logo);
    EXPECT_GT(logo->size().width, 0u);
    EXPECT_EQ(files->openCount(), 0u) << "every file is closed again";
}

TEST(AppLanguage, FollowsTheInstalledLanguageText)
{
    FakeKernel::start();
    struct Case {
        char const* installed;
        char const* language;
    } const cases[] = {
        { "Installed language: English", "en" },
        { "italian", "it" },
        { "English and italian", "en" }, // English is tested first
        { "Italian", "de" }, // the words compare case-sensitively
        { "Deutsch", "de" },
        { "", "de" },
        { nullptr, "de" }, // no text 12
    };
    for (Case const& c : cases) {
        Ref<String> installed = c.installed ? String::create(c.installed) : Ref<String>();
        EXPECT_EQ(textOf(languageOf(installed)), c.language) << (c.installed ? c.installed : "(none)");
    }
}

// The German product texts choose German and say in German what the English
// ones say: line for line, each English text has its own translation (the
// product's name aside).
TEST_F(AppResourcesTest, GermanProductTextsChooseGermanAndTranslateEveryLine)
{
    std::string english;
    std::string german;
    ASSERT_TRUE(readFile(std::string(KORVANE_RESOURCE_DIR) + "/" + AppFiles::productTexts, english));
    ASSERT_TRUE(readFile(std::string(KORVANE_LANGUAGE_DIR) + "/korvane.product.de.txt", german));
    files->add("en.txt", english);
    files->add(AppFiles::productTexts, german);
    Ref<LineList> englishLines = readEmbeddedLines(String::create("en.txt"));
    ASSERT_TRUE(englishLines);
    EXPECT_EQ(textOf(selectLanguage()), "de");
    for (uint32_t i = 0; i < englishLines->count(); ++i) {
        std::string const shown = textOf(englishLines->get(i));
        std::string const translated = textOf(productText(i));
        EXPECT_EQ(shown.empty(), translated.empty()) << "line " << i;
        if (!shown.empty() && shown != "Korvane") {
            EXPECT_NE(shown, translated) << "line " << i;
        }
    }
    EXPECT_FALSE(productText(englishLines->count())) << "the German texts have lines the English ones lack";
}

TEST_F(AppResourcesTest, EmbeddedLinesEndAtCarriageReturns)
{
    files->add("lines.txt", "one\r\n\r\nthree\nstill three\r\nlast");
    Ref<LineList> lines = readEmbeddedLines(String::create("lines.txt"));
    ASSERT_TRUE(lines);
    ASSERT_EQ(lines->count(), 4u);
    EXPECT_EQ(textOf(lines->get(0)), "one");
    EXPECT_EQ(textOf(lines->get(1)), "");
    EXPECT_EQ(textOf(lines->get(2)), "three\nstill three");
    EXPECT_EQ(textOf(lines->get(3)), "last");
    Ref<LineList> none = readEmbeddedLines(String::create("absent.txt"));
    ASSERT_TRUE(none);
    EXPECT_EQ(none->count(), 0u);
    EXPECT_EQ(files->openCount(), 0u);
}
