// Feeds arbitrary bytes to the INI parser and checks what it built.
#include "runtime/inifile/IniFile.h"

#include "runtime/fuzz/support/FuzzCheck.h"
#include "runtime/inifile/IniParser.h"
#include "runtime/tests/support/FakeKernel.h"
#include "runtime/textio/tests/support/TestStreams.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

bool hasOuterBlank(Ref<String> const& text)
{
    uint32_t length = text->length();
    return length > 0 && (text->at(0) == ' ' || text->at(length - 1) == ' ');
}

}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    static FakeKernel& kernel = []() -> FakeKernel& {
        FakeKernel& started = FakeKernel::start();
        started.setRecording(false);
        return started;
    }();
    (void)kernel;

    std::string bytes(reinterpret_cast<char const*>(data), size);
    Ref<IniFile> file = parseIniFile(String::create("fuzz.ini"), BytesInStrm::create(bytes));
    fuzzCheck(bool(file));

    Ref<IniFile::SectionList> sections = file->sections();
    for (uint32_t i = 0; i < sections->count(); ++i) {
        Ref<IniSection> section = sections->get(i);
        Ref<String> name = section->name();
        fuzzCheck(bool(name) && name->length() < size);
        // The first section of that name comes at or before this one.
        Ref<IniSection> first = file->section(name);
        fuzzCheck(bool(first) && first->name()->equals(name));
        Ref<IniSection::EntryList> entries = section->entries();
        for (uint32_t j = 0; j < entries->count(); ++j) {
            Ref<IniEntry> entry = entries->get(j);
            Ref<String> key = entry->key();
            Ref<String> value = entry->value();
            fuzzCheck(key && value);
            fuzzCheck(key->length() + value->length() < size);
            fuzzCheck(!hasOuterBlank(key) && !hasOuterBlank(value));
            if (key->isEmpty()) {
                fuzzCheck(!value->isEmpty());
            } else {
                fuzzCheck(key->at(0) != '#' && key->at(0) != '[' && key->at(0) != '"');
                fuzzCheck(bool(section->entry(key)));
            }
            fuzzCheck(bool(section->entryByValue(value)));
        }
    }
    return 0;
}
