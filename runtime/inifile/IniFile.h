#pragma once

#include "runtime/Object.h"
#include "runtime/Ref.h"
#include "runtime/String.h"
#include "runtime/TList.h"
#include "runtime/inifile/IniEntry.h"
#include "runtime/inifile/IniSection.h"
#include "runtime/inifile/OsinifileApi.h"

// An INI file of the boot medium, read once at creation into sections of
// entries. Lines end at a carriage return (a line feed after it is skipped; a
// lone line feed does not end a line), so the system's INI files are written
// with CR LF line ends. Per line, trimmed of blanks: empty lines and lines that
// begin with '#' are skipped; "[name]" starts a section; "key = value" (the
// first '=' splits, key and value trimmed) is an entry; any other line (one that
// begins with '"' or '=', or has no '=') is an entry with an empty key and the
// line as its value; lines before the first section are dropped. Duplicate
// sections and keys are all kept; lookups compare exactly and find the first.
// Other images call these by slot, so their order is fixed.
class OSINIFILE_API IniFile : public Object {
public:
    using SectionList = TList<Ref<IniSection>>;

    // Opens the embedded file (its name cut to 31 characters) and parses it
    // whole; a missing file gives an IniFile without sections. Empty Ref only
    // when memory is short.
    static Ref<IniFile> create(Ref<String> fileName);

    ~IniFile() override;

    // The first section of that name.
    virtual Ref<IniSection> section(Ref<String> name) = 0;
    // In the first section of that name, the first entry with that key.
    virtual Ref<IniEntry> entry(Ref<String> section, Ref<String> key) = 0;
    // In the first section of that name, the first entry with that value.
    virtual Ref<IniEntry> entryByValue(Ref<String> section, Ref<String> value) = 0;
    virtual Ref<SectionList> sections() = 0;
    // Appends.
    virtual void addSection(Ref<IniSection> section) = 0;

    // The value of entry(section, key), or an empty Ref when there is none.
    Ref<String> get(Ref<String> section, Ref<String> key);

protected:
    IniFile() = default;
};
