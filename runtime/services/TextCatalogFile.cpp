#include "runtime/services/TextCatalog.h"

#include "runtime/inifile/IniFile.h"

// Kept apart from TextCatalog.cpp so that images which only read the global
// catalogue do not link the INI reader.

Ref<TextCatalog> TextCatalog::create(Ref<String> fileName, Ref<String> language)
{
    Ref<IniFile> file = IniFile::create(fileName);
    if (!file)
        return create(0u);
    return fromIni(file, language);
}

Ref<TextCatalog> TextCatalog::fromIni(Ref<IniFile> file, Ref<String> language)
{
    Ref<IniFile::SectionList> sections = file ? file->sections() : Ref<IniFile::SectionList>();
    uint32_t const count = sections ? sections->count() : 0;
    Ref<TextCatalog> catalogue = create(count);
    if (!catalogue || !language)
        return catalogue;
    for (uint32_t i = 0; i < count; ++i) {
        Ref<IniSection> section = sections->get(i);
        Ref<IniEntry> entry = section ? section->entry(language) : Ref<IniEntry>();
        Ref<String> value = entry ? entry->value() : Ref<String>();
        // The enclosing characters are dropped; a value too short to have both is no text.
        if (!value || value->length() < 2)
            continue;
        catalogue->setText(i, value->sub(1, value->length() - 2));
    }
    return catalogue;
}
