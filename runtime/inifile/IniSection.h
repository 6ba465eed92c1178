#pragma once

#include "runtime/Object.h"
#include "runtime/Ref.h"
#include "runtime/String.h"
#include "runtime/TList.h"
#include "runtime/inifile/IniEntry.h"
#include "runtime/inifile/OsinifileApi.h"

// A named section of an INI file with its entries in file order. Lookups compare
// exactly (byte for byte, case-sensitive) and find the first match; they answer
// an empty Ref when nothing matches. Other images call these by slot, so their
// order is fixed.
class OSINIFILE_API IniSection : public Object {
public:
    using EntryList = TList<Ref<IniEntry>>;

    // No entries yet; empty Ref when memory is short.
    static Ref<IniSection> create(Ref<String> name);

    ~IniSection() override;

    virtual Ref<String> name() = 0;
    virtual Ref<IniEntry> entry(Ref<String> key) = 0;
    virtual Ref<IniEntry> entryByValue(Ref<String> value) = 0;
    virtual Ref<EntryList> entries() = 0;
    // Appends.
    virtual void addEntry(Ref<IniEntry> entry) = 0;

protected:
    IniSection() = default;
};
