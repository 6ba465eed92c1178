// Feeds arbitrary bytes as a catalogue file and checks the texts taken from it.
#include "runtime/services/TextCatalog.h"

#include "runtime/fuzz/support/FuzzCheck.h"
#include "runtime/inifile/IniParser.h"
#include "runtime/tests/support/FakeKernel.h"
#include "runtime/textio/tests/support/TestStreams.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    // The static initialiser runs on the first input only, so one kernel, with recording off,
    // serves the whole run.
    static FakeKernel& kernel = []() -> FakeKernel& {
        FakeKernel& started = FakeKernel::start();
        started.setRecording(false);
        return started;
    }();
    (void)kernel;

    std::string bytes(reinterpret_cast<char const*>(data), size);
    Ref<IniFile> file = parseIniFile(String::create("fuzz.txt"), BytesInStrm::create(bytes));
    fuzzCheck(bool(file));
    Ref<String> const language = String::create("en");
    Ref<TextCatalog> texts = TextCatalog::fromIni(file, language);
    fuzzCheck(bool(texts));
    Ref<IniFile::SectionList> sections = file->sections();
    // Sections and texts pair up one to one, which lets the loop below use i for both.
    fuzzCheck(texts->count() == sections->count());
    for (uint32_t i = 0; i < texts->count(); ++i) {
        Ref<IniEntry> entry = sections->get(i)->entry(language);
        Ref<String> text = texts->text(i);
        // Follows fromIni: a missing key or a value under two characters leaves the text unset.
        if (!entry || entry->value()->length() < 2) {
            fuzzCheck(!text);
            continue;
        }
        Ref<String> value = entry->value();
        // A value of 5 characters allows a text of at most 3; text character j must be value
        // character j + 1, after the dropped first one.
        fuzzCheck(text && text->length() <= value->length() - 2);
        for (uint32_t j = 0; j < text->length(); ++j)
            fuzzCheck(text->at(j) == value->at(j + 1));
    }
    // The number just past the last text answers an empty Ref, also when the count is 0.
    fuzzCheck(!texts->text(texts->count()));
    return 0;
}
