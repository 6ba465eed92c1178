#include "runtime/inifile/IniFile.h"

#include "runtime/EmbFile.h"
#include "runtime/inifile/IniMatch.h"
#include "runtime/inifile/IniParser.h"
#include "runtime/textio/CharReader.h"

namespace {

constexpr char blank = ' ';
constexpr char commentMark = '#';
constexpr char sectionOpen = '[';
constexpr char sectionClose = ']';
constexpr char keySeparator = '=';
constexpr char quote = '"';

// Without blanks (the byte 32 only) at both ends.
Ref<String> trimBlanks(Ref<String> const& text)
{
    uint32_t end = text->length();
    uint32_t start = 0;
    while (start < end && text->at(start) == blank)
        ++start;
    while (end > start && text->at(end - 1) == blank)
        --end;
    if (start == 0 && end == text->length())
        return text;
    return text->sub(start, end - start);
}

class IniFileImpl final : public IniFile {
public:
    IniFileImpl(Ref<String> const& fileName, Ref<SectionList> const& sections)
        : m_sections(sections)
        , m_fileName(fileName)
    {
    }

    Ref<IniSection> section(Ref<String> name) override
    {
        for (uint32_t i = 0; i < m_sections->count(); ++i) {
            Ref<IniSection> candidate = m_sections->get(i);
            if (IniMatch::equal(candidate->name(), name))
                return candidate;
        }
        return Ref<IniSection>();
    }

    Ref<IniEntry> entry(Ref<String> sectionName, Ref<String> key) override
    {
        Ref<IniSection> found = section(sectionName);
        return found ? found->entry(key) : Ref<IniEntry>();
    }

    Ref<IniEntry> entryByValue(Ref<String> sectionName, Ref<String> value) override
    {
        Ref<IniSection> found = section(sectionName);
        return found ? found->entryByValue(value) : Ref<IniEntry>();
    }

    Ref<SectionList> sections() override { return m_sections; }

    void addSection(Ref<IniSection> added) override
    {
        if (added)
            m_sections->ins(m_sections->count(), added);
    }

    // Reads every line of the reader into sections and entries.
    void parse(Ref<CharReader> const& reader)
    {
        m_reader = reader;
        Ref<IniSection> current;
        for (;;) {
            Ref<String> rawLine = m_reader->readLine();
            if (!rawLine)
                return;
            Ref<String> line = trimBlanks(rawLine);
            if (!line)
                continue;
            uint32_t length = line->length();
            if (length == 0 || line->at(0) == commentMark)
                continue;
            if (line->at(0) == sectionOpen) {
                if (length >= 2 && line->at(length - 1) == sectionClose) {
                    current = IniSection::create(line->sub(1, length - 2));
                    addSection(current);
                }
                continue;
            }
            if (current)
                current->addEntry(entryOf(line));
        }
    }

private:
    static Ref<IniEntry> entryOf(Ref<String> const& line)
    {
        if (line->at(0) != quote) {
            uint32_t separator = line->find(keySeparator, 0);
            if (separator != 0 && separator < line->length()) {
                Ref<String> key = trimBlanks(line->sub(0, separator));
                Ref<String> value = trimBlanks(line->sub(separator + 1));
                if (!key || !value)
                    return Ref<IniEntry>();
                return IniEntry::create(key, value);
            }
        }
        return IniEntry::create(String::create(), line);
    }

    Ref<SectionList> m_sections;
    Ref<String> m_fileName;
    Ref<CharReader> m_reader;
};

}

IniFile::~IniFile() = default;

Ref<String> IniFile::get(Ref<String> section, Ref<String> key)
{
    Ref<IniEntry> found = entry(section, key);
    return found ? found->value() : Ref<String>();
}

Ref<IniFile> parseIniFile(Ref<String> fileName, Ref<InStrm> stream)
{
    Ref<IniFile::SectionList> sections = IniFile::SectionList::create();
    if (!sections)
        return Ref<IniFile>();
    auto* file = new IniFileImpl(fileName, sections);
    Ref<IniFile> made(file);
    if (made && stream) {
        Ref<CharReader> reader = CharReader::create(stream);
        if (reader)
            file->parse(reader);
    }
    return made;
}

Ref<IniFile> IniFile::create(Ref<String> fileName)
{
    return parseIniFile(fileName, EmbFile::open(fileName));
}
