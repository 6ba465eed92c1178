#pragma once

#include "runtime/Object.h"
#include "runtime/Ref.h"
#include "runtime/String.h"

#include <cstdint>

class IniFile;

// The application's texts by number. One catalogue is the process's global one;
// every text the user sees is taken from it.
class TextCatalog : public Object {
public:
    // A catalogue of count texts, each empty until set; empty Ref when memory is short.
    static Ref<TextCatalog> create(uint32_t count);

    // The texts of a catalogue file of the boot medium in one language: section i
    // (in file order) holds text i, its key is the language code, and its value is
    // the text between two enclosing characters. A missing key or a value shorter
    // than those two characters leaves the text empty; a missing file gives a
    // catalogue of no texts. Empty Ref when memory is short.
    static Ref<TextCatalog> create(Ref<String> fileName, Ref<String> language);
    // The same over a file already read.
    static Ref<TextCatalog> fromIni(Ref<IniFile> file, Ref<String> language);

    // The global catalogue (empty until set at start-up) and its setter.
    static Ref<TextCatalog> global();
    static void setGlobal(Ref<TextCatalog> catalogue);

    // Text n of the global catalogue; empty without a catalogue or when n is at or
    // beyond its count.
    static Ref<String> globalText(uint32_t n);

    ~TextCatalog() override;

    uint32_t count() const { return m_count; }
    // Text n; empty when n is at or beyond the count.
    Ref<String> text(uint32_t n) const;
    void setText(uint32_t n, Ref<String> text);

private:
    TextCatalog() = default;

    uint32_t m_count = 0;
    Ref<String>* m_texts = nullptr;
};
