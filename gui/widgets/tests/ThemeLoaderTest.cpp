#include "gui/widgets/ThemeLoader.h"
#include "gui/widgets/GuiwidgetsEntry.h"
#include "gui/widgets/ThemePlugin.h"
#include "gui/widgets/WidgetFont.h"
#include "gui/widgets/tests/TestTheme.h"
#include "platform/osfontfile/tests/FontBytes.h"
#include "runtime/inifile/tests/support/FakeEmbeddedFiles.h"
#include "runtime/tests/support/FakeKernel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string text(Ref<String> const& value)
{
    if (!value)
        return "(none)";
    std::string out;
    for (uint32_t i = 0; i < value->length(); ++i)
        out += value->at(i);
    return out;
}

// What the fake program loader was asked, and what it answers.
struct LoaderScript {
    bool loads = true;
    bool hasCreate = true;
    std::vector<std::string> calls;
    Ref<GuiwidgetsTheme> made;
};
LoaderScript* script = nullptr;

Ref<GuiwidgetsTheme> pluginCreate(Ref<String> iniName)
{
    script->calls.push_back("create " + text(iniName));
    script->made = Ref<GuiwidgetsTheme>(new TestTheme());
    return script->made;
}

bool fakeLoad(Ref<String> path)
{
    script->calls.push_back("load " + text(path));
    return script->loads;
}

void* fakeSymbol(Ref<String> path, Ref<String> name)
{
    script->calls.push_back("symbol " + text(path) + " " + text(name));
    return script->hasCreate ? reinterpret_cast<void*>(&pluginCreate) : nullptr;
}

ThemeLibraryAccess const fakeAccess = { &fakeLoad, &fakeSymbol };

class ThemeLoaderTest : public ::testing::Test {
protected:
    ThemeLoaderTest() { script = &loader; }
    ~ThemeLoaderTest() override
    {
        themeSet(Ref<GuiwidgetsTheme>());
        fontSet(Ref<Font>());
        script = nullptr;
    }

    FakeKernel& kernel = FakeKernel::start();
    FakeEmbeddedFiles files { kernel };
    LoaderScript loader;
};

TEST_F(ThemeLoaderTest, LoadsTheLibraryTheIniNamesAndKeepsWhatItsCreateMade)
{
    files.add("flat.ini", "[colours]\r\nface = 0x123456\r\n[library]\r\nfile = flat.dll\r\n");
    loadTheme(String::create("flat.ini"), fakeAccess);
    std::string const symbol = themeCreateSymbol;
    EXPECT_EQ(loader.calls,
              (std::vector<std::string> { "load flat.dll", "symbol flat.dll " + symbol, "create flat.ini" }));
    ASSERT_TRUE(loader.made);
    EXPECT_EQ(themeGet().get(), loader.made.get());
}

TEST_F(ThemeLoaderTest, EachFailureLeavesTheThemeEmptyWithoutGoingFurther)
{
    struct Case {
        char const* what;
        char const* ini;
        bool loads;
        bool hasCreate;
        std::vector<std::string> calls;
    } const cases[] = {
        { "no theme ini", nullptr, true, true, {} },
        { "no library key", "[library]\r\npath = flat.dll\r\n", true, true, {} },
        { "empty library key", "[library]\r\nfile =\r\n", true, true, {} },
        { "library does not load", "[library]\r\nfile = gone.dll\r\n", false, true, { "load gone.dll" } },
        { "library without create",
          "[library]\r\nfile = bare.dll\r\n",
          true,
          false,
          { "load bare.dll", std::string("symbol bare.dll ") + themeCreateSymbol } },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        FakeEmbeddedFiles caseFiles(kernel);
        if (c.ini)
            caseFiles.add("theme.ini", c.ini);
        loader = LoaderScript();
        loader.loads = c.loads;
        loader.hasCreate = c.hasCreate;
        loadTheme(String::create("theme.ini"), fakeAccess);
        EXPECT_EQ(loader.calls, c.calls);
        EXPECT_FALSE(themeGet());
    }
}

TEST_F(ThemeLoaderTest, EntryLoadsTheFontAndReadsTheThemeIniWindowIniNames)
{
    files.add("default.fnt", fontBytes(4, 3, { { 'A', { 1, 0, { "##", "#.", "##" } } } }));
    files.add("window.ini", "[theme]\r\nclient = widgets.ini\r\n");
    files.add("widgets.ini", "[colours]\r\n");
    kernel.clearCalls();

    // Unloading sets nothing up.
    EXPECT_TRUE(guiwidgetsEntry(nullptr, 0, nullptr));
    EXPECT_FALSE(fontGet());
    EXPECT_EQ(kernel.countOf(KernelCall::openEmbFile), 0u);

    EXPECT_TRUE(guiwidgetsEntry(nullptr, 1, nullptr));
    ASSERT_TRUE(fontGet());
    EXPECT_EQ(fontGet()->height(), 4u);
    std::vector<std::string> opened;
    for (auto const& call : kernel.callsOf(KernelCall::openEmbFile))
        opened.push_back(call.inText(call.in.embFileName));
    EXPECT_EQ(opened, (std::vector<std::string> { "default.fnt", "window.ini", "widgets.ini" }));
    // The theme ini names no library: no theme, and the entry still succeeds.
    EXPECT_FALSE(themeGet());
}

TEST_F(ThemeLoaderTest, EntryWithoutItsFilesSucceedsWithNothingLoaded)
{
    EXPECT_TRUE(guiwidgetsEntry(nullptr, 1, nullptr));
    EXPECT_FALSE(fontGet());
    EXPECT_FALSE(themeGet());
}

} // namespace
