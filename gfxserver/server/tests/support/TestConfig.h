#pragma once

// "display.ini" for tests, built in memory.

#include "runtime/String.h"
#include "runtime/inifile/IniEntry.h"
#include "runtime/inifile/IniFile.h"
#include "runtime/inifile/IniSection.h"

#include <string>
#include <utility>
#include <vector>

struct TestSection {
    std::string name;
    std::vector<std::pair<std::string, std::string>> entries;
};

inline Ref<IniFile> testConfig(std::vector<TestSection> const& sections)
{
    Ref<IniFile> file = IniFile::create(String::create("no-such-file.ini"));
    for (TestSection const& section : sections) {
        Ref<IniSection> made = IniSection::create(String::create(section.name.c_str()));
        for (auto const& entry : section.entries)
            made->addEntry(IniEntry::create(String::create(entry.first.c_str()), String::create(entry.second.c_str())));
        file->addSection(made);
    }
    return file;
}
