#pragma once

#include "runtime/InStrm.h"
#include "runtime/Ref.h"
#include "runtime/String.h"
#include "runtime/inifile/IniFile.h"

// Builds an IniFile from a byte stream (an empty Ref stream gives one without
// sections). IniFile::create feeds it the embedded file; tests and the fuzz
// target feed it bytes directly. Internal to osinifile.
Ref<IniFile> parseIniFile(Ref<String> fileName, Ref<InStrm> stream);
