#pragma once

#include "gui/widgets/GuiwidgetsApi.h"
#include "runtime/Ref.h"
#include "runtime/String.h"

// How the theme loader reaches a plug-in library: load it into the process and
// find one of its symbols (null when absent).
struct ThemeLibraryAccess {
    bool (*load)(Ref<String> path);
    void* (*symbol)(Ref<String> path, Ref<String> name);
};

// Reads section "library" key "file" of the theme ini file, loads that library
// through the program loader and makes the widget theme with its create
// function. Any failure leaves the widget theme as it was, without a message.
GUIWIDGETS_API void loadTheme(Ref<String> iniName);
GUIWIDGETS_API void loadTheme(Ref<String> iniName, ThemeLibraryAccess const& access);
