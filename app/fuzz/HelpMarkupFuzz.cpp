// Feeds arbitrary bytes as a help page and checks the blocks parsed from it.
#include "app/model/HelpMarkup.h"

#include "runtime/fuzz/support/FuzzCheck.h"
#include "runtime/tests/support/FakeKernel.h"
#include "runtime/textio/CharReader.h"
#include "runtime/textio/tests/support/TestStreams.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

// A missing text fails just like one that is too long, so the callers need no null test of their
// own.
bool bounded(Ref<String> const& text)
{
    return text && text->length() <= HelpMarkup::maxLineLength;
}

}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    // The first input starts the fake kernel; all later inputs in the process share it.
    static FakeKernel& kernel = []() -> FakeKernel& {
        FakeKernel& started = FakeKernel::start();
        started.setRecording(false);
        return started;
    }();
    (void)kernel;

    std::string bytes(reinterpret_cast<char const*>(data), size);
    Ref<TList<Ref<String>>> lines = TList<Ref<String>>::create();
    Ref<CharReader> reader = CharReader::create(BytesInStrm::create(bytes));
    for (Ref<String> line = reader->readLine(); line; line = reader->readLine())
        lines->ins(lines->count(), line);

    // The fault count is not checked, since arbitrary bytes may hold faulty directives; only the
    // blocks that come out have to be well formed.
    uint32_t faults = 0;
    Ref<HelpBlockList> blocks = HelpMarkup::parse(lines, &faults);
    fuzzCheck(bool(blocks));
    // The limits on the block count hold for any input: five lines, for instance, may give two
    // blocks but not three.
    fuzzCheck(blocks->count() <= HelpMarkup::maxBlocks);
    // Each directive takes at least one line besides its keyword.
    fuzzCheck(blocks->count() * 2 <= lines->count());
    Ref<String> const language = String::create("de");
    for (uint32_t i = 0; i < blocks->count(); ++i) {
        Ref<HelpBlock> block = blocks->get(i);
        fuzzCheck(bool(block));
        uint32_t const a = block->alignment;
        switch (block->kind) {
        case HelpBlock::paragraphs:
            // Running text may have alignment 7 besides 1 to 3; titles and images may not.
            fuzzCheck(a == 1 || a == 2 || a == 3 || a == 7);
            fuzzCheck(block->lines && block->lines->count() >= 1);
            fuzzCheck(block->lines->count() <= HelpMarkup::maxParagraphs);
            for (uint32_t j = 0; j < block->lines->count(); ++j) {
                fuzzCheck(bounded(block->lines->get(j)));
                // Only the first text line may look like a directive.
                fuzzCheck(j == 0 || block->lines->get(j)->at(0) != '@');
            }
            break;
        case HelpBlock::textFile:
            fuzzCheck(a == 1 || a == 2 || a == 3 || a == 7);
            fuzzCheck(bounded(block->text));
            // The input serves a second time, as the content of a text file: paragraphs must
            // return a list for any lines.
            fuzzCheck(bool(HelpMarkup::paragraphs(lines)));
            break;
        case HelpBlock::title:
        case HelpBlock::image:
            fuzzCheck(a >= 1 && a <= 3 && !block->bold);
            fuzzCheck(bounded(block->text));
            break;
        case HelpBlock::link: {
            fuzzCheck(bounded(block->text) && bounded(block->command));
            // A command need not lead to a file, so an empty name passes; a name that is given
            // must keep to the length limit.
            Ref<String> file = HelpMarkup::fileName(block->command, language);
            fuzzCheck(!file || file->length() <= HelpMarkup::maxFileName);
            break;
        }
        default:
            // Reached when parse hands out a kind outside the five above.
            fuzzCheck(false);
        }
    }
    return 0;
}
