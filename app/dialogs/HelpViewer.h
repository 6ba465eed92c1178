#pragma once

#include "gui/base/EventHdlr.h"
#include "gui/base/Frame.h"
#include "runtime/Object.h"
#include "runtime/Ref.h"
#include "runtime/String.h"

// The help pages of the application, one at a time in a frame of their own beside
// the main window. The page's file is chosen by the language of the installation;
// its links open further pages in the same frame, and Escape hides the frame.
class HelpViewer : public Object, public EventHdlr {
public:
    // Shows the help page of a page name ("korvane.options.hlp"). The page open
    // already is only shown again. A page without a file in the language is read in
    // English; one without any file shows a short note and a link to the topics.
    static void open(Ref<String> const& page);

    // A link opens its page; Escape hides the frame.
    void event(Ref<EventNode> const& node, Ref<Event> const& event) override;

    // The help frame, empty before the first page; the file name of the page
    // opened last (the page name itself when it names no help file).
    static Ref<Frame> frame();
    static Ref<String> openName();
    // Forgets the frame, the page and the viewer, so that the next open starts afresh.
    static void reset();

private:
    HelpViewer() = default;
};
