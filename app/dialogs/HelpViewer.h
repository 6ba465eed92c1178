#pragma once

#include "gui/base/EventHdlr.h"
#include "gui/base/Frame.h"
#include "runtime/Object.h"
#include "runtime/Ref.h"
#include "runtime/String.h"

// The help pages of the application, one at a time in a frame of their own beside
// the main window. The page's file is chosen by the language of the installation;
// its links open further pages in the same frame, and Escape hides the frame.
// The wizard window owns its viewer.
class HelpViewer : public Object {
public:
    static Ref<HelpViewer> create();

    // Shows the help page of a page name ("korvane.options.hlp"). The page open
    // already is only shown again. A page without a file in the language is read in
    // English; one without any file shows a short note and a link to the topics.
    void open(Ref<String> const& page);

    // The help frame, empty before the first page; the file name of the page
    // opened last (the page name itself when it names no help file).
    Ref<Frame> frame() const { return m_frame; }
    Ref<String> openName() const { return m_openName; }

private:
    class Events;

    HelpViewer() = default;
    // A link opens its page; Escape hides the frame.
    void event(Ref<Event> const& event);

    Ref<String> m_openName;
    Ref<Frame> m_frame;
    // Takes the frame's keys and the pages' links; holds the viewer weakly, as the
    // frame holds it.
    Ref<EventHdlr> m_events;
};
