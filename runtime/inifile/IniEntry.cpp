#include "runtime/inifile/IniEntry.h"

namespace {

class IniEntryImpl final : public IniEntry {
public:
    IniEntryImpl(Ref<String> const& key, Ref<String> const& value)
        : m_key(key)
        , m_value(value)
    {
    }

    Ref<String> key() override { return m_key; }
    Ref<String> value() override { return m_value; }

private:
    Ref<String> m_key;
    Ref<String> m_value;
};

}

IniEntry::~IniEntry() = default;

Ref<IniEntry> IniEntry::create(Ref<String> key, Ref<String> value)
{
    return Ref<IniEntry>(new IniEntryImpl(key, value));
}
