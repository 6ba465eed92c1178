#include "runtime/inifile/IniFile.h"

#include "runtime/inifile/IniParser.h"
#include "runtime/inifile/tests/support/FakeEmbeddedFiles.h"
#include "runtime/tests/support/FakeKernel.h"
#include "runtime/textio/tests/support/TestStreams.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

std::string text(Ref<String> const& string)
{
    if (!string)
        return "<none>";
    std::string result;
    for (uint32_t i = 0; i < string->length(); ++i)
        result += string->at(i);
    return result;
}

Ref<String> str(std::string const& text)
{
    return String::create(text.c_str());
}

struct Section {
    std::string name;
    std::vector<std::pair<std::string, std::string>> entries;
    bool operator==(Section const& other) const { return name == other.name && entries == other.entries; }
};

std::ostream& operator<<(std::ostream& out, Section const& section)
{
    out << "[" << section.name << "]";
    for (auto const& entry : section.entries)
        out << " {" << entry.first << "|" << entry.second << "}";
    return out;
}

// The sections and entries of a parsed file, in order.
std::vector<Section> contents(Ref<IniFile> const& file)
{
    std::vector<Section> sections;
    Ref<IniFile::SectionList> list = file->sections();
    for (uint32_t i = 0; i < list->count(); ++i) {
        Ref<IniSection> section = list->get(i);
        Section copy { text(section->name()), {} };
        Ref<IniSection::EntryList> entries = section->entries();
        for (uint32_t j = 0; j < entries->count(); ++j)
            copy.entries.emplace_back(text(entries->get(j)->key()), text(entries->get(j)->value()));
        sections.push_back(copy);
    }
    return sections;
}

class IniFileTest : public ::testing::Test {
protected:
    void SetUp() override { kernel = &FakeKernel::start(); }

    static Ref<IniFile> parse(std::string bytes)
    {
        Ref<IniFile> file = parseIniFile(str("test.ini"), BytesInStrm::create(std::move(bytes)));
        EXPECT_TRUE(file);
        return file;
    }

    FakeKernel* kernel = nullptr;
};

struct ParseCase {
    char const* name;
    std::string bytes;
    std::vector<Section> sections;
};

TEST_F(IniFileTest, Parsing)
{
    std::string const longName(5000, 'n');
    std::string const longKey(10000, 'k');
    std::string const longValue(70000, 'v');
    char const zeroByteText[] = "[a]\r\nk=v\0tail\r\nx=y\r\n";
    std::string const withZeroByte(zeroByteText, sizeof zeroByteText - 1);
    ParseCase const cases[] = {
        { "key and value trimmed of blanks",
          "[s]\r\n  key =  some value  \r\n",
          { { "s", { { "key", "some value" } } } } },
        { "the first equals sign splits", "[s]\r\na=b=c\r\n", { { "s", { { "a", "b=c" } } } } },
        { "missing values", "[s]\r\nkey=\r\nother =   \r\n", { { "s", { { "key", "" }, { "other", "" } } } } },
        { "no key before the equals sign", "[s]\r\n=x\r\n  = y\r\n", { { "s", { { "", "=x" }, { "", "= y" } } } } },
        { "no equals sign", "[s]\r\n  just words  \r\n", { { "s", { { "", "just words" } } } } },
        { "quoted line is one value", "[s]\r\n\"a=b\" = c\r\n", { { "s", { { "", "\"a=b\" = c" } } } } },
        { "file names",
          "[default]\r\nplanar16.drv\r\nvesa.drv\r\nvga.drv\r\n",
          { { "default", { { "", "planar16.drv" }, { "", "vesa.drv" }, { "", "vga.drv" } } } } },
        { "comments and lines before the first section",
          "k=v\r\n# c\r\n[a]\r\n#x=y\r\n   # indented\r\nk=v\r\n",
          { { "a", { { "k", "v" } } } } },
        { "a comment mark later in the line is text",
          "[a]\r\nk=v # not a comment\r\n",
          { { "a", { { "k", "v # not a comment" } } } } },
        { "blank and empty lines", "\r\n   \r\n[a]\r\n\r\n  \r\nk=v\r\n", { { "a", { { "k", "v" } } } } },
        { "section name is not trimmed", "[ spaced ]\r\n", { { " spaced ", {} } } },
        { "header trimmed as a line", "   [a]   \r\n", { { "a", {} } } },
        { "empty section name", "[]\r\nk=v\r\n", { { "", { { "k", "v" } } } } },
        { "bracket inside the name", "[a]b]\r\n", { { "a]b", {} } } },
        { "unclosed header is skipped", "[a]\r\nx=1\r\n[b\r\ny=2\r\n", { { "a", { { "x", "1" }, { "y", "2" } } } } },
        { "lone bracket is skipped", "[\r\n[a]\r\n", { { "a", {} } } },
        { "text after the header is skipped", "[a] extra\r\n", {} },
        { "duplicate sections and keys kept in order",
          "[m]\r\nk=1\r\nk=2\r\n[n]\r\n[m]\r\nk=3\r\n",
          { { "m", { { "k", "1" }, { "k", "2" } } }, { "n", {} }, { "m", { { "k", "3" } } } } },
        { "tabs are not blanks", "[a]\r\n\tkey\t=\tv\t\r\n", { { "a", { { "\tkey\t", "\tv\t" } } } } },
        { "no final line end", "[a]\r\nk=v", { { "a", { { "k", "v" } } } } },
        { "carriage returns alone end lines", "[a]\rk=v\r", { { "a", { { "k", "v" } } } } },
        // A lone line feed does not end a line, so such a file is one long line.
        { "line feeds alone", "[a]\nk=v\n", {} },
        { "line feed inside a value", "[a]\r\nk=v\nw\r\n", { { "a", { { "k", "v\nw" } } } } },
        { "empty file", "", {} },
        { "only comments", "# one\r\n# two", {} },
        { "over-long section name", "[" + longName + "]\r\nk=v\r\n", { { longName, { { "k", "v" } } } } },
        { "over-long key and value",
          "[a]\r\n" + longKey + "=" + longValue + "\r\n",
          { { "a", { { longKey, longValue } } } } },
        { "a 0 byte ends the line's text", withZeroByte, { { "a", { { "k", "v" }, { "x", "y" } } } } },
    };
    for (auto const& c : cases)
        EXPECT_EQ(contents(parse(c.bytes)), c.sections) << c.name;
}

TEST_F(IniFileTest, LookupsFindTheFirstExactMatch)
{
    Ref<IniFile> file = parse("[mode]\r\nname=one\r\nname=two\r\nwidth=640\r\nfile.drv\r\n"
                              "[mode]\r\nheight=480\r\n[Mode]\r\nname=three\r\n");
    EXPECT_EQ(text(file->section(str("mode"))->name()), "mode");
    EXPECT_EQ(file->section(str("mode")), file->sections()->get(0));
    EXPECT_EQ(file->section(str("Mode")), file->sections()->get(2));
    EXPECT_FALSE(file->section(str("MODE")));

    EXPECT_EQ(text(file->entry(str("mode"), str("name"))->value()), "one");
    EXPECT_EQ(text(file->get(str("mode"), str("width"))), "640");
    EXPECT_EQ(text(file->get(str("Mode"), str("name"))), "three");
    // Only the first section of a name is searched.
    EXPECT_FALSE(file->entry(str("mode"), str("height")));
    EXPECT_FALSE(file->get(str("mode"), str("height")));
    // Keys compare case-sensitively.
    EXPECT_FALSE(file->entry(str("mode"), str("Name")));
    EXPECT_FALSE(file->get(str("absent"), str("name")));

    EXPECT_EQ(text(file->entryByValue(str("mode"), str("two"))->key()), "name");
    EXPECT_EQ(text(file->entryByValue(str("mode"), str("file.drv"))->key()), "");
    EXPECT_FALSE(file->entryByValue(str("mode"), str("480")));

    Ref<IniSection> mode = file->section(str("mode"));
    EXPECT_EQ(text(mode->entry(str("width"))->value()), "640");
    EXPECT_EQ(text(mode->entryByValue(str("one"))->key()), "name");
    EXPECT_FALSE(mode->entry(str("nothing")));
}

TEST_F(IniFileTest, AbsentNamesMatchNothing)
{
    Ref<IniFile> file = parse("[]\r\nfree line\r\n");
    EXPECT_FALSE(file->section(Ref<String>()));
    EXPECT_FALSE(file->entry(Ref<String>(), str("")));
    EXPECT_FALSE(file->get(str(""), Ref<String>()));
    EXPECT_FALSE(file->entryByValue(str(""), Ref<String>()));
    // An empty name is a name.
    ASSERT_TRUE(file->section(str("")));
    EXPECT_EQ(text(file->get(str(""), str(""))), "free line");
}

TEST_F(IniFileTest, SectionsAndEntriesCanBeAdded)
{
    Ref<IniFile> file = parse("[a]\r\n");
    Ref<IniSection> added = IniSection::create(str("b"));
    ASSERT_TRUE(added);
    added->addEntry(IniEntry::create(str("k"), str("v")));
    file->addSection(added);
    EXPECT_EQ(text(file->get(str("b"), str("k"))), "v");
    EXPECT_EQ(file->sections()->count(), 2u);
}

TEST_F(IniFileTest, CreateReadsTheEmbeddedFile)
{
    FakeEmbeddedFiles files(*kernel);
    files.add("display.ini", "[service]\r\nname = /display\r\n");
    kernel->clearCalls();

    Ref<IniFile> file = IniFile::create(str("display.ini"));
    ASSERT_TRUE(file);
    EXPECT_EQ(text(file->get(str("service"), str("name"))), "/display");
    auto opens = kernel->callsOf(KernelCall::openEmbFile);
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(opens[0].inText(opens[0].in.embFileName), "display.ini");
    EXPECT_GT(kernel->countOf(KernelCall::readEmbFile), 0u);

    // The reader (and with it the file) is kept for the object's life.
    EXPECT_EQ(files.openCount(), 1u);
    file.release();
    EXPECT_EQ(files.openCount(), 0u);
}

TEST_F(IniFileTest, AMissingFileGivesNoSections)
{
    FakeEmbeddedFiles files(*kernel);
    Ref<IniFile> file = IniFile::create(str("absent.ini"));
    ASSERT_TRUE(file);
    EXPECT_EQ(file->sections()->count(), 0u);
    EXPECT_FALSE(file->get(str("a"), str("b")));

    Ref<IniFile> unnamed = IniFile::create(Ref<String>());
    ASSERT_TRUE(unnamed);
    EXPECT_EQ(unnamed->sections()->count(), 0u);
}

TEST_F(IniFileTest, OverLongFileNamesAreCutTo31Characters)
{
    FakeEmbeddedFiles files(*kernel);
    std::string const name = "a-configuration-file-name-of-forty.ini"; // 38 characters
    files.add(name.substr(0, 31), "[cut]\r\nk=v\r\n");
    kernel->clearCalls();

    Ref<IniFile> file = IniFile::create(str(name));
    EXPECT_EQ(text(file->get(str("cut"), str("k"))), "v");
    auto opens = kernel->callsOf(KernelCall::openEmbFile);
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(opens[0].inText(opens[0].in.embFileName), name.substr(0, 31));
}

}
