// The help mark-up: the blocks a page's lines give, the widgets built from them
// as the toolkit lays them out and draws them, and the viewer's frame, links,
// languages and the help pages of the boot medium.
#include "app/dialogs/HelpViewer.h"
#include "app/dialogs/HelpPageBuilder.h"
#include "app/model/AppResources.h"
#include "app/model/HelpMarkup.h"
#include "app/wizard/WizardWindow.h"
#include "gui/base/ActionEv.h"
#include "gui/base/tests/EventLog.h"
#include "gui/compound/tests/CompoundHarness.h"
#include "gui/widgets/Link.h"
#include "platform/osfontfile/WinFont.h"
#include "platform/osgiffile/tests/support/KeepingFactory.h"
#include "runtime/inifile/tests/support/FakeEmbeddedFiles.h"
#include "runtime/services/TextCatalog.h"
#include "runtime/services/TextNumbers.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string str(Ref<String> const& text)
{
    std::string out(text ? text->length() : 0, ' ');
    if (!out.empty())
        text->copyTo(0, uint32_t(out.size()), &out[0]);
    return out;
}

// Lines of a page written with '|' between them.
Ref<LineList> linesOf(std::string const& page)
{
    Ref<LineList> lines = LineList::create();
    std::istringstream in(page);
    std::string line;
    while (std::getline(in, line, '|'))
        lines->ins(lines->count(), String::create(line.c_str()));
    return lines;
}

// The same as a file of the boot medium, CR LF line ends.
std::string fileOf(std::string const& page)
{
    std::string out;
    std::istringstream in(page);
    std::string line;
    while (std::getline(in, line, '|'))
        out += line + "\r\n";
    return out;
}

// A block as "kind align [bold] 'text' [-> command] [paragraph/paragraph]".
std::string describe(Ref<HelpBlock> const& block)
{
    static char const* const kinds[] = { "?", "txt", "str", "title", "img", "lnk" };
    std::string out = std::string(kinds[block->kind <= 5 ? uint32_t(block->kind) : 0u]) + " "
        + std::to_string(block->alignment);
    if (block->bold)
        out += " bold";
    if (block->text)
        out += " '" + str(block->text) + "'";
    if (block->command)
        out += " -> " + str(block->command);
    if (block->lines) {
        out += " '";
        for (uint32_t i = 0; i < block->lines->count(); ++i)
            out += (i ? "/" : "") + str(block->lines->get(i));
        out += "'";
    }
    return out;
}

std::vector<std::string> parsed(std::string const& page, uint32_t* faults = nullptr)
{
    Ref<HelpBlockList> blocks = HelpMarkup::parse(linesOf(page), faults);
    std::vector<std::string> out;
    for (uint32_t i = 0; blocks && i < blocks->count(); ++i)
        out.push_back(describe(blocks->get(i)));
    return out;
}

bool readFile(std::string const& path, std::string& bytes)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

using Lines = std::vector<std::string>;

class HelpMarkupTest : public ::testing::Test {
protected:
    ~HelpMarkupTest() override { kernel.reset(); }
    FakeKernel& kernel = FakeKernel::start();
};

}

TEST_F(HelpMarkupTest, DirectivesTakeTheirParameterLines)
{
    struct Case {
        char const* page;
        Lines blocks;
        uint32_t faults;
    } const cases[] = {
        // Paragraph lines run up to the next directive, which is read next.
        { "@str|left|plain|one|two|three|@title|center|Head", { "str 1 'one/two/three'", "title 3 'Head'" }, 0 },
        { "@str|right|bold|only", { "str 2 bold 'only'" }, 0 },
        { "@str|grouped|x|@first|plain|@lnk|Go|korvane.topics.hlp",
          { "str 7 '@first/plain'", "lnk 1 'Go' -> korvane.topics.hlp" },
          0 },
        { "@txt|center|bold|intro.txt|trailing text", { "txt 3 bold 'intro.txt'" }, 0 },
        { "@img|right|logo.gif|@img|grouped|logo.gif", { "img 2 'logo.gif'", "img 1 'logo.gif'" }, 0 },
        { "@title|grouped|Left after all", { "title 1 'Left after all'" }, 0 },
        // Keywords and values compare exactly.
        { "@TXT|left|plain|a.txt|@txt |left|plain|b.txt|@|@titles|x|y", {}, 0 },
        { "@str|Right|Bold|t", { "str 1 't'" }, 0 },
        { "plain line|@lnk|A|a.hlp|text|@lnk|B|b.hlp", { "lnk 1 'A' -> a.hlp", "lnk 1 'B' -> b.hlp" }, 0 },
        // A directive cut off by the end of the page builds nothing and ends it.
        { "@title|left|T|@lnk|Link text", { "title 1 'T'" }, 1 },
        { "@str|left|plain", {}, 1 },
        { "@img", {}, 1 },
        { "", {}, 0 },
    };
    for (Case const& c : cases) {
        uint32_t faults = 99;
        EXPECT_EQ(parsed(c.page, &faults), c.blocks) << c.page;
        EXPECT_EQ(faults, c.faults) << c.page;
    }
}

// A damaged page stays within the bounds: long lines are cut, paragraphs and
// blocks past the limits are left out, and each is counted.
TEST_F(HelpMarkupTest, PagesStayWithinTheirBounds)
{
    std::string const longLine(HelpMarkup::maxLineLength + 500, 'x');
    uint32_t faults = 0;
    Lines blocks = parsed("@lnk|" + longLine + "|" + longLine, &faults);
    ASSERT_EQ(blocks.size(), 1u);
    std::string const cut(HelpMarkup::maxLineLength, 'x');
    EXPECT_EQ(blocks[0], "lnk 1 '" + cut + "' -> " + cut);
    EXPECT_EQ(faults, 2u);

    std::string many = "@str|left|plain";
    for (uint32_t i = 0; i < HelpMarkup::maxParagraphs + 10; ++i)
        many += "|p";
    Ref<HelpBlockList> one = HelpMarkup::parse(linesOf(many + "|@title|left|after"), &faults);
    ASSERT_EQ(one->count(), 2u);
    EXPECT_EQ(one->get(0)->lines->count(), HelpMarkup::maxParagraphs);
    EXPECT_EQ(describe(one->get(1)), "title 1 'after'");
    EXPECT_EQ(faults, 1u);

    std::string titles;
    for (uint32_t i = 0; i < HelpMarkup::maxBlocks + 3; ++i)
        titles += "@title|left|t|";
    EXPECT_EQ(HelpMarkup::parse(linesOf(titles), &faults)->count(), HelpMarkup::maxBlocks);
    EXPECT_EQ(faults, 1u);

    Ref<LineList> file = LineList::create();
    for (uint32_t i = 0; i < HelpMarkup::maxParagraphs + 1; ++i)
        file->ins(0, String::create("p"));
    EXPECT_EQ(HelpMarkup::paragraphs(file, &faults)->count(), HelpMarkup::maxParagraphs);
    EXPECT_EQ(faults, 1u);
    EXPECT_EQ(HelpMarkup::parse(Ref<LineList>(), &faults)->count(), 0u);
}

TEST_F(HelpMarkupTest, PageFileNames)
{
    struct Case {
        char const* page;
        char const* language;
        char const* file; // nullptr: no file
    } const cases[] = {
        { "korvane.options.hlp", "en", "korvane.options.en.hlp" },
        { "korvane.topics.hlp", "de", "korvane.topics.de.hlp" },
        { "korvane.copyscreen.hlp", "de", "korvane.copyscreen.de.hlp" },
        { "a.hlp", "it", "a.it.hlp" },
        { ".hlp", "en", nullptr }, // nothing before the ending
        { "korvane.options", "en", nullptr }, // not a help page
        { "korvane.options.HLP", "en", nullptr },
        { "korvane.a-very-long-page-name.hlp", "en", nullptr }, // past the store's 31 characters
        { "korvane.0123456789012345.hlp", "en", "korvane.0123456789012345.en.hlp" }, // 31 exactly
        { "korvane.01234567890123456.hlp", "en", nullptr },
        { "korvane.options.hlp", "", nullptr },
    };
    for (Case const& c : cases) {
        Ref<String> file = HelpMarkup::fileName(String::create(c.page), String::create(c.language));
        if (c.file)
            EXPECT_EQ(str(file), c.file) << c.page;
        else
            EXPECT_FALSE(file) << c.page << " gave " << str(file);
    }
    EXPECT_FALSE(HelpMarkup::fileName(Ref<String>(), String::create("en")));
}

namespace {

// The compound harness with embedded files, a catalogue and the fonts "N:" (normal),
// "B:" (bold) and "T:" (title) for the pages.
class HelpTest : public CompoundHarness {
protected:
    HelpTest()
    {
        looks.normal = normal;
        looks.bold = bold;
        looks.title = title;
        looks.bitmaps = keeping;
        installed("English");
    }
    ~HelpTest() override
    {
        viewer.release();
        releaseResources();
        TextCatalog::setGlobal(Ref<TextCatalog>());
    }

    // The installation's language text (product text 12).
    void installed(std::string const& language)
    {
        releaseResources();
        Ref<TextCatalog> catalogue = TextCatalog::create(700);
        for (uint32_t n = 0; n < 700; ++n)
            catalogue->setText(n, String::create(("T" + std::to_string(n)).c_str()));
        TextCatalog::setGlobal(catalogue);
        std::string product;
        for (int i = 0; i < 12; ++i)
            product += "line\r\n";
        files.add("korvane.product.txt", product + language + "\r\n");
    }

    // The page laid out in a 200 x 150 box of the main frame: the place of each
    // widget ("at X,Y WxH"), then what the widgets draw in their own coordinates
    // (texts, pictures, underlines; the page's fill left out).
    Lines rendered(std::string const& page, Ref<EventHdlr> const& links = Ref<EventHdlr>())
    {
        Ref<Container> content = HelpPageBuilder::content();
        HelpPageBuilder::build(HelpMarkup::parse(linesOf(page)), content->comp(), looks, links);
        place(content, 0, 0, 200, 150);
        Lines out;
        Ref<Comp> box = content->comp();
        for (uint32_t i = 0; i < box->count(); ++i) {
            CompImpl* item = impl(box->child(i));
            out.push_back("at " + at(item->pos()) + " " + std::to_string(item->size().width) + "x"
                          + std::to_string(item->size().height));
        }
        for (std::string const& line : drawn(frame)) {
            if (line.find("#ffffe1") == std::string::npos)
                out.push_back(line);
        }
        impl(frame->content())->delAt(0);
        return out;
    }

    // The texts drawn by the help frame, without positions and colours.
    Lines helpTexts()
    {
        Lines out;
        for (std::string const& line : drawn(viewer->frame())) {
            if (line.compare(0, 6, "text '") == 0)
                out.push_back(line.substr(6, line.find('\'', 6) - 6));
        }
        return out;
    }

    // The first link of the help frame's page.
    Ref<Link> firstLink()
    {
        Ref<Comp> page = viewer->frame()->content()->comp()->child(0)->comp();
        for (uint32_t i = 0; i < page->count(); ++i) {
            if (Link* link = dynamic_cast<Link*>(page->child(i).get()))
                return Ref<Link>(link);
        }
        return Ref<Link>();
    }

    FakeEmbeddedFiles files { kernel };
    Ref<NamedFont> title { new NamedFont("T:") };
    Ref<KeepingFactory> keeping { new KeepingFactory() };
    HelpPageBuilder::Looks looks;
    Ref<HelpViewer> viewer = HelpViewer::create();
};

}

// Mark-up in, the laid-out page out: each block one under the other inside the
// 8-pixel insets, paragraphs wrapped to the width in their font, titles and
// pictures aligned, links underlined with 4 pixels above and below.
TEST_F(HelpTest, PagesAreLaidOutInTheOrderOfTheirDirectives)
{
    std::string gif;
    ASSERT_TRUE(readFile(std::string(KORVANE_PICTURE_DIR) + "/harddisk16.gif", gif));
    files.add("disk.gif", gif);
    files.add("intro.txt", "First para\r\nSecond\r\n");
    struct Case {
        char const* page;
        Lines drawn;
    } const cases[] = {
        { "@str|left|plain|one|two|three|@title|left|Head",
          { "at 8,8 184x30", "at 8,38 24x10", "text 'N:one' 0,0 #000000", "text 'N:two' 0,10 #000000",
            "text 'N:three' 0,20 #000000", "text 'T:Head' 0,0 #000000" } },
        // Wrapped at the width inside the insets (184 pixels).
        { "@str|left|bold|aaaaaaaaaa bbbbbbbbbb cccccccccc dddddddddd",
          { "at 8,8 184x20", "text 'B:aaaaaaaaaa bbbbbbbbbb' 0,0 #000000",
            "text 'B:cccccccccc dddddddddd' 0,10 #000000" } },
        { "@str|right|plain|ab", { "at 8,8 184x10", "text 'N:ab' 172,0 #000000" } },
        { "@title|center|ab|@title|right|ab|@title|grouped|ab",
          { "at 94,8 12x10", "at 180,18 12x10", "at 8,28 12x10", "text 'T:ab' 0,0 #000000", "text 'T:ab' 0,0 #000000",
            "text 'T:ab' 0,0 #000000" } },
        { "@txt|left|plain|intro.txt",
          { "at 8,8 184x20", "text 'N:First para' 0,0 #000000", "text 'N:Second' 0,10 #000000" } },
        // A file or picture that cannot be read is left out.
        { "@txt|left|plain|absent.txt|@img|left|absent.gif|@title|left|Still",
          { "at 8,8 18x10", "text 'T:Still' 0,0 #000000" } },
        { "@img|center|disk.gif|@title|left|Under",
          { "at 92,8 16x16", "at 8,24 30x10", "image 16x16 0,0,15,15", "text 'T:Under' 0,0 #000000" } },
        // Links in the normal font with 4 pixels above and below.
        { "@lnk|Go on|korvane.topics.hlp|@title|left|Next",
          { "at 8,12 27x12", "at 8,28 24x10", "text 'N:Go on' 0,0 #000080", "text 'T:Next' 0,0 #000000" } },
    };
    for (Case const& c : cases)
        EXPECT_EQ(rendered(c.page), c.drawn) << c.page;
}

TEST_F(HelpTest, LinksRaiseTheirCommand)
{
    Lines heard;
    Ref<EventLog> log(new EventLog(&heard, [](Ref<Event> const& event) {
        Ref<ActionEv> action = ActionEv::cast(event);
        return action ? "action " + str(action->cmd()) : std::string("other");
    }));
    Ref<Container> content = HelpPageBuilder::content();
    HelpPageBuilder::build(HelpMarkup::parse(linesOf("@title|left|Head|@lnk|First|a.hlp|@lnk|Second|b.hlp")),
                           content->comp(), looks, log);
    place(content, 0, 0, 200, 150);
    Ref<Comp> page = content->comp();
    ASSERT_EQ(page->count(), 3u);
    for (uint32_t i : { 2u, 1u }) {
        Point const at = impl(page->child(i))->screenPos();
        click(at.x + 2, at.y + 2);
    }
    EXPECT_EQ(heard, (Lines { "action b.hlp", "action a.hlp" }));
}

// The viewer's frame: made once at (130, 5) in 380 x 240, the page of the language,
// links that switch the page, Escape that hides it, and the same page shown again.
TEST_F(HelpTest, TheViewerOpensFollowsAndHidesPages)
{
    files.add("korvane.copytype.en.hlp", fileOf("@title|left|Copy type|@lnk|Topics|korvane.topics.hlp"));
    files.add("korvane.topics.en.hlp", fileOf("@title|left|Topics|@lnk|Back|korvane.copytype.hlp"));
    EXPECT_FALSE(viewer->frame());

    viewer->open(String::create("korvane.copytype.hlp"));
    Ref<Frame> help = viewer->frame();
    ASSERT_TRUE(help);
    EXPECT_TRUE(help->isVisible());
    EXPECT_EQ(at(help->pos()), "130,5");
    EXPECT_EQ(help->size().width, 380u);
    EXPECT_EQ(help->size().height, 240u);
    EXPECT_EQ(str(viewer->openName()), "korvane.copytype.en.hlp");
    EXPECT_EQ(helpTexts(), (Lines { "Copy type", "Topics" }));
    // A resize request of the window manager keeps the frame's size.
    Dim const largest = impl(help->content())->sizeOf(2, 3, 3);
    EXPECT_GE(largest.width, 380u);
    EXPECT_GE(largest.height, 240u);

    // A link opens its page in the same frame, which keeps its place.
    help->setPos(200, 50);
    Ref<Link> link = firstLink();
    ASSERT_TRUE(link);
    Point const on = impl(link)->screenPos();
    pointer(help, MouseEv::move, on.x + 2, on.y + 2);
    pointer(help, MouseEv::press, on.x + 2, on.y + 2);
    pointer(help, MouseEv::release, on.x + 2, on.y + 2);
    EXPECT_EQ(viewer->frame(), help);
    EXPECT_EQ(str(viewer->openName()), "korvane.topics.en.hlp");
    EXPECT_EQ(helpTexts(), (Lines { "Topics", "Back" }));
    EXPECT_EQ(at(help->pos()), "200,50");

    // Escape hides the frame; the same page shows again as it was, unread.
    key(help, 1);
    EXPECT_FALSE(help->isVisible());
    files.add("korvane.topics.en.hlp", fileOf("@title|left|Changed"));
    viewer->open(String::create("korvane.topics.hlp"));
    EXPECT_TRUE(help->isVisible());
    EXPECT_EQ(helpTexts(), (Lines { "Topics", "Back" }));
    EXPECT_EQ(at(help->pos()), "200,50");

    // Another page after hiding is built afresh at the frame's first place.
    key(help, 1);
    viewer->open(String::create("korvane.copytype.hlp"));
    EXPECT_EQ(at(help->pos()), "130,5");
    EXPECT_EQ(helpTexts(), (Lines { "Copy type", "Topics" }));
    // Other keys leave the frame alone.
    key(help, 2);
    EXPECT_TRUE(help->isVisible());
}

// The page's file follows the installation's language; a page missing in it is
// shown in English, and one missing everywhere (or a name that is no help page)
// gives a note with a link to the topics.
TEST_F(HelpTest, PagesFollowTheLanguageAndFallBack)
{
    files.add("korvane.topics.en.hlp", fileOf("@title|left|Topics"));
    files.add("korvane.topics.de.hlp", fileOf("@title|left|Themen"));
    files.add("korvane.options.en.hlp", fileOf("@title|left|Options"));
    struct Case {
        char const* language;
        char const* page;
        char const* openName;
        Lines texts;
    } const cases[] = {
        { "English", "korvane.topics.hlp", "korvane.topics.en.hlp", { "Topics" } },
        { "Deutsch", "korvane.topics.hlp", "korvane.topics.de.hlp", { "Themen" } },
        { "Deutsch", "korvane.options.hlp", "korvane.options.de.hlp", { "Options" } },
        { "italian", "korvane.topics.hlp", "korvane.topics.it.hlp", { "Topics" } },
        { "Deutsch", "korvane.nothing.hlp", "korvane.nothing.de.hlp", { "T472", "T473" } },
        { "English", "no help page", "no help page", { "T472", "T473" } },
        { "English", "korvane.a-very-long-page-name.hlp", "korvane.a-very-long-page-name.hlp", { "T472", "T473" } },
    };
    for (Case const& c : cases) {
        installed(c.language);
        viewer->open(String::create(c.page));
        EXPECT_EQ(str(viewer->openName()), c.openName) << c.page;
        EXPECT_EQ(helpTexts(), c.texts) << c.language << " " << c.page;
    }
    // The note's link leads to the topics.
    installed("Deutsch");
    Ref<Link> link = firstLink();
    ASSERT_TRUE(link);
    Ref<ActionEv> action = link->action();
    ASSERT_TRUE(action);
    EXPECT_EQ(str(action->cmd()), "korvane.topics.hlp");
}

// Every page that the wizard names is among the resources in English and in German,
// with CR LF line ends, in mark-up that parses whole, and every link, text file and
// picture it names exists.
TEST_F(HelpMarkupTest, EveryWizardPageExistsInBothLanguages)
{
    std::set<std::string> pages;
    for (uint32_t step = 0; step < 6; ++step)
        for (uint32_t kind = 0; kind <= 4; ++kind)
            pages.insert(str(WizardWindow::helpPage(step, kind, kind)));
    EXPECT_EQ(pages.size(), 10u);
    std::set<std::string> linked;
    for (char const* language : { "en", "de" }) {
        for (std::string const& page : pages) {
            Ref<String> name = HelpMarkup::fileName(String::create(page.c_str()), String::create(language));
            ASSERT_TRUE(name) << page;
            std::string bytes;
            ASSERT_TRUE(readFile(std::string(KORVANE_RESOURCE_DIR) + "/" + str(name), bytes)) << str(name);
            Ref<LineList> lines = LineList::create();
            size_t start = 0;
            for (size_t end = bytes.find('\n'); end != std::string::npos; end = bytes.find('\n', start)) {
                ASSERT_TRUE(end > start && bytes[end - 1] == '\r') << str(name) << ": a line end other than CR LF";
                lines->ins(lines->count(), String::create(bytes.substr(start, end - 1 - start).c_str()));
                start = end + 1;
            }
            EXPECT_EQ(start, bytes.size()) << str(name) << ": the last line has no line end";
            uint32_t faults = 0;
            Ref<HelpBlockList> blocks = HelpMarkup::parse(lines, &faults);
            EXPECT_EQ(faults, 0u) << str(name);
            bool titled = false;
            for (uint32_t i = 0; i < blocks->count(); ++i) {
                Ref<HelpBlock> block = blocks->get(i);
                titled = titled || block->kind == HelpBlock::title;
                if (block->kind == HelpBlock::link)
                    linked.insert(str(block->command));
                std::string named;
                if (block->kind == HelpBlock::textFile) {
                    EXPECT_TRUE(readFile(std::string(KORVANE_RESOURCE_DIR) + "/" + str(block->text), named))
                        << str(name) << " names " << str(block->text);
                }
                if (block->kind == HelpBlock::image) {
                    EXPECT_TRUE(readFile(std::string(KORVANE_PICTURE_DIR) + "/" + str(block->text), named))
                        << str(name) << " names " << str(block->text);
                }
            }
            EXPECT_TRUE(titled) << str(name) << " has no title";
        }
    }
    for (std::string const& target : linked)
        EXPECT_TRUE(pages.count(target)) << "a link leads to " << target << ", which the wizard does not name";
    EXPECT_TRUE(linked.count("korvane.topics.hlp"));
}

// Every page of the boot medium fits the help frame's 380 x 240 in the application's
// fonts: the page does not scroll, so its last widget must end inside the insets.
TEST_F(HelpTest, EveryPageFitsTheHelpFrame)
{
    HelpPageBuilder::Looks fonts;
    Ref<Font>* slots[] = { &fonts.normal, &fonts.bold, &fonts.title };
    char const* const fontFiles[] = { "kvx_n7.fnt", "kvx_b7.fnt", "kvx_b13.fnt" };
    for (int i = 0; i < 3; ++i) {
        std::string bytes;
        ASSERT_TRUE(readFile(std::string(KORVANE_FONT_DIR) + "/" + fontFiles[i], bytes)) << fontFiles[i];
        files.add(fontFiles[i], bytes);
        *slots[i] = WinFont::create(String::create(fontFiles[i]));
        ASSERT_TRUE(*slots[i]) << fontFiles[i];
    }
    std::set<std::string> pages;
    for (uint32_t step = 0; step < 6; ++step)
        for (uint32_t kind = 0; kind <= 4; ++kind)
            pages.insert(str(WizardWindow::helpPage(step, kind, kind)));
    for (char const* language : { "en", "de" }) {
        for (std::string const& page : pages) {
            std::string const name = str(HelpMarkup::fileName(String::create(page.c_str()), String::create(language)));
            std::string bytes;
            ASSERT_TRUE(readFile(std::string(KORVANE_RESOURCE_DIR) + "/" + name, bytes)) << name;
            files.add(name, bytes);
            Ref<Container> content = HelpPageBuilder::content();
            HelpPageBuilder::build(HelpMarkup::parse(readEmbeddedLines(String::create(name.c_str()))), content->comp(),
                                   fonts, Ref<EventHdlr>());
            place(content, 0, 0, 380, 240);
            Ref<Comp> box = content->comp();
            ASSERT_GT(box->count(), 1u) << name;
            CompImpl* last = impl(box->child(box->count() - 1));
            EXPECT_LE(last->pos().y + int32_t(last->size().height), 240 - 8) << name;
            for (uint32_t i = 0; i < box->count(); ++i)
                EXPECT_LE(impl(box->child(i))->size().width, 380u - 16) << name << " widget " << i;
            impl(frame->content())->delAt(0);
        }
    }
}
