#include "runtime/inifile/IniSection.h"

#include "runtime/inifile/IniMatch.h"

namespace {

class IniSectionImpl final : public IniSection {
public:
    IniSectionImpl(Ref<String> const& name, Ref<EntryList> const& entries)
        : m_entries(entries)
        , m_name(name)
    {
    }

    Ref<String> name() override { return m_name; }

    Ref<IniEntry> entry(Ref<String> key) override
    {
        for (uint32_t i = 0; i < m_entries->count(); ++i) {
            Ref<IniEntry> candidate = m_entries->get(i);
            if (IniMatch::equal(candidate->key(), key))
                return candidate;
        }
        return Ref<IniEntry>();
    }

    Ref<IniEntry> entryByValue(Ref<String> value) override
    {
        for (uint32_t i = 0; i < m_entries->count(); ++i) {
            Ref<IniEntry> candidate = m_entries->get(i);
            if (IniMatch::equal(candidate->value(), value))
                return candidate;
        }
        return Ref<IniEntry>();
    }

    Ref<EntryList> entries() override { return m_entries; }

    void addEntry(Ref<IniEntry> entry) override
    {
        if (entry)
            m_entries->ins(m_entries->count(), entry);
    }

private:
    Ref<EntryList> m_entries;
    Ref<String> m_name;
};

}

IniSection::~IniSection() = default;

Ref<IniSection> IniSection::create(Ref<String> name)
{
    Ref<EntryList> entries = EntryList::create();
    if (!entries)
        return Ref<IniSection>();
    return Ref<IniSection>(new IniSectionImpl(name, entries));
}
