#pragma once

#include "runtime/Ref.h"
#include "runtime/String.h"

// The help pages of the application.
class HelpViewer {
public:
    // Opens the help page of that name.
    static void open(Ref<String> const& page);
};
