// The English interface speaks English only: with the catalogue of the boot
// medium read in English, every word the wizard's pages and the copy's boxes show
// is a word of the English texts (the catalogue and the product texts), a number,
// one of the few words the program writes itself (units, bus names, the short
// names of the options) or a name the drives give.
#include "app/tests/RunningCopyFixture.h"

#include "app/model/AppResources.h"
#include "app/tests/FrameTexts.h"
#include "runtime/inifile/IniFile.h"
#include "runtime/inifile/tests/support/FakeEmbeddedFiles.h"

#include <cctype>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

namespace {

std::string fileBytes(std::string const& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool isLetter(unsigned char c)
{
    // ISO 8859-1 letters besides ASCII: the texts' own code page.
    return std::isalpha(c) || (c >= 0xC0 && c != 0xD7 && c != 0xF7);
}

std::string lower(std::string word)
{
    for (char& c : word)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return word;
}

// The words of a text: its runs of letters, in lower case. "N/A", the mark of a
// drive's missing detail, is no word.
std::vector<std::string> wordsOf(std::string text)
{
    for (size_t at = text.find("N/A"); at != std::string::npos; at = text.find("N/A"))
        text.replace(at, 3, " ");
    std::vector<std::string> words;
    std::string word;
    for (char c : text + " ") {
        if (isLetter(static_cast<unsigned char>(c))) {
            word += c;
        } else if (!word.empty()) {
            words.push_back(lower(word));
            word.clear();
        }
    }
    return words;
}

// The words the program writes itself, in no language's texts: units, the
// drive lists' bus names, the options' short names, the tiles' "Image", a
// volume's "Volume" and the buttons' "#" numbers.
std::set<std::string> const ownWords = { "mb",   "kb",  "gib",  "s",    "ide",  "scsi",  "usb",   "fw",
                                         "ahci", "dyn", "rush", "care", "keen", "image", "volume" };

// The catalogue of the boot medium read in English as the product reads it,
// before the copy fixture takes the kernel over.
class EnglishCatalogue {
protected:
    EnglishCatalogue()
    {
        catalogueFile = fileBytes(std::string(KORVANE_RESOURCE_DIR) + "/" + AppFiles::catalogue);
        productFile = fileBytes(std::string(KORVANE_RESOURCE_DIR) + "/" + AppFiles::productTexts);
        FakeEmbeddedFiles files(FakeKernel::start());
        files.add(AppFiles::catalogue, catalogueFile);
        Ref<IniFile> file = IniFile::create(String::create(AppFiles::catalogue));
        englishCatalogue = file ? TextCatalog::fromIni(file, String::create("en")) : Ref<TextCatalog>();
    }

    std::string catalogueFile;
    std::string productFile;
    Ref<TextCatalog> englishCatalogue;
};

class EnglishTextsTest : public EnglishCatalogue, public RunningCopyTest {
protected:
    EnglishTextsTest()
    {
        EXPECT_FALSE(catalogueFile.empty());
        EXPECT_FALSE(productFile.empty());
        EXPECT_TRUE(englishCatalogue);
        // The English values of the catalogue, and every line of the product texts.
        std::istringstream lines(catalogueFile);
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("en = ", 0) == 0)
                addWords(line.substr(5));
        }
        addWords(productFile);
        // The window again, built with the English texts.
        TextCatalog::setGlobal(englishCatalogue);
        controller->releaseParts();
        controller = Ref<TaskController>(new TaskController());
        controller->buildWindow();
        // The names the drives give.
        for (uint32_t i = 0; i < DriveList::count(); ++i) {
            Ref<Disk> drive = DriveList::disk(i);
            addWords(str(drive->displayName()));
            for (uint32_t p = 0; p < drive->partitionCount(); ++p)
                addWords(str(drive->partition(p)->typeName()));
        }
    }

    void addWords(std::string const& text)
    {
        for (std::string const& word : wordsOf(text))
            english.insert(word);
    }

    // Every word of the texts shown that is not English, with where it showed.
    void expectEnglish(std::vector<std::string> const& texts, std::string const& where)
    {
        for (std::string const& text : texts) {
            for (std::string const& word : wordsOf(text))
                EXPECT_TRUE(english.count(word) || ownWords.count(word))
                    << where << ": \"" << word << "\" in \"" << text << "\"";
        }
    }
    std::vector<std::string> windowTexts()
    {
        Ref<DrawingSurface> surface(new DrawingSurface());
        std::vector<std::string> const texts = frameTexts(controller->frame(), surface);
        dropFrameSurface(controller->frame());
        return texts;
    }
    // The lines and buttons of the newest box.
    std::vector<std::string> boxTexts()
    {
        return s_boxes.empty() ? std::vector<std::string>() : s_boxes.back().dialog->lines;
    }

    std::set<std::string> english;
};

}

TEST_F(EnglishTextsTest, EveryTextShownIsEnglish)
{
    Ref<WizardWindow> wizard = controller->wizard();
    expectEnglish(windowTexts(), "the copy type page");

    // Each copy type the chooser offers, with its source page.
    struct Pair {
        uint32_t source, target;
    } const pairs[] = { { 1, 1 }, { 1, 2 }, { 1, 3 }, { 2, 1 }, { 2, 2 }, { 2, 3 }, { 3, 1 }, { 3, 2 } };
    for (Pair const& pair : pairs) {
        controller->resetSetup();
        wizard->setKinds(pair.source, pair.target, false);
        controller->resumeStep();
        expectEnglish(windowTexts(), "copy type " + std::to_string(pair.source) + " to " + std::to_string(pair.target));
    }

    // A drive copy: the options page, the copy screen and every box to the report.
    controller->resetSetup();
    controller->takeAfterSteps = true;
    wizard->setKinds(1, 1, false);
    controller->resumeStep();
    wizard->selectSource(0);
    controller->resumeStep();
    wizard->selectTarget(1);
    controller->resumeStep();
    ASSERT_EQ(3u, controller->step());
    expectEnglish(windowTexts(), "the options page");
    controller->resumeStep();
    ASSERT_EQ(4u, controller->step());
    controller->showCopySummary();
    expectEnglish(boxTexts(), "the copy summary");
    Ref<FakeTask> task(new FakeTask());
    task->total = task->done = 2048;
    task->copyDone = true;
    task->finished = true;
    startWith(task);
    second();
    expectEnglish(windowTexts(), "the copy screen");
    ASSERT_EQ((std::vector<std::string> { "finishCopy", "afterCopy" }), controller->after);
    expectEnglish(boxTexts(), "the adjustment question");
    controller->adjustPartitionTables(false, true);
    ASSERT_FALSE(s_boxes.empty());
    EXPECT_EQ(str(TextCatalog::globalText(TextNo::reportTitle)), s_boxes.back().title);
    expectEnglish(boxTexts(), "the copy report");
}
