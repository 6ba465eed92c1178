/*
 * Shows help pages in a single frame that is reused from page to page. open() derives a file name
 * from the page name and the language, reads the mark-up and lets HelpPageBuilder fill the frame.
 * Links and key presses come back through the Events adapter to event(), which opens the next page
 * or hides the frame. The frame and the name of the page in it last between calls.
 */
#include "app/dialogs/HelpViewer.h"

#include "app/dialogs/HelpPageBuilder.h"
#include "app/model/AppResources.h"
#include "app/model/HelpMarkup.h"
#include "gui/base/ActionEv.h"
#include "gui/base/KeyEv.h"
#include "gui/widgets/WidgetKeys.h"
#include "platform/osgraphics/RemoteBitmapFactory.h"
#include "runtime/WeakRef.h"
#include "runtime/services/TextCatalog.h"
#include "runtime/services/TextNumbers.h"

namespace {

char const* const fallbackLanguage = "en";
char const* const topicsPage = "korvane.topics.hlp";

// The mark-up of a page in the language, else in English; empty when neither exists.
Ref<LineList> pageLines(Ref<String> const& page, Ref<String> const& language)
{
    Ref<String> const name = HelpMarkup::fileName(page, language);
    Ref<LineList> lines = name ? readEmbeddedLines(name) : Ref<LineList>();
    // A file without lines counts as missing, so it also leads on to the English page.
    if (lines && lines->count() > 0)
        return lines;
    // English was the language just tried, so reading the same file again would gain nothing.
    if (language && language->equals(fallbackLanguage))
        return Ref<LineList>();
    Ref<String> const english = HelpMarkup::fileName(page, String::create(fallbackLanguage));
    lines = english ? readEmbeddedLines(english) : Ref<LineList>();
    return lines && lines->count() > 0 ? lines : Ref<LineList>();
}

// What shows in place of a page that has no file: a note and the way to the topics.
Ref<HelpBlockList> missingPage()
{
    Ref<HelpBlockList> blocks = HelpBlockList::create();
    Ref<HelpBlock> note(new HelpBlock(HelpBlock::paragraphs, 1, false));
    note->lines = LineList::create();
    note->lines->ins(0, TextCatalog::globalText(TextNo::helpPageMissing));
    blocks->ins(0, note);
    Ref<HelpBlock> topics(new HelpBlock(HelpBlock::link, 1, false));
    topics->text = TextCatalog::globalText(TextNo::helpTopicsLink);
    // The link carries a page name as its command, so event() passes it to open() like that of any
    // other link.
    topics->command = String::create(topicsPage);
    blocks->ins(1, topics);
    return blocks;
}

}

class HelpViewer::Events : public Object, public EventHdlr {
public:
    explicit Events(HelpViewer* viewer)
        : m_viewer(viewer)
    {
    }
    void event(Ref<EventNode> const&, Ref<Event> const& event) override
    {
        // Locking keeps the viewer alive during the call; once the viewer is gone, late events
        // from the frame are dropped.
        if (Ref<HelpViewer> viewer = m_viewer.lock())
            viewer->event(event);
    }

private:
    WeakRef<HelpViewer> m_viewer;
};

Ref<HelpViewer> HelpViewer::create()
{
    Ref<HelpViewer> viewer(new HelpViewer());
    if (viewer)
        viewer->m_events = Ref<EventHdlr>(new Events(viewer.get()));
    return viewer && viewer->m_events ? viewer : Ref<HelpViewer>();
}

void HelpViewer::open(Ref<String> const& page)
{
    Ref<String> const language = selectLanguage();
    Ref<String> name = HelpMarkup::fileName(page, language);
    // The name must not be empty as a reference, because it is compared and stored below. This way
    // a repeated request for a page without a file name is recognised too.
    if (!name)
        name = page ? page : String::create("");
    if (m_frame && m_openName && m_openName->equals(name)) {
        m_frame->visible(true);
        m_frame->winOp5();
        return;
    }

    bool isNew = false;
    if (!m_frame) {
        m_frame = Frame::create(TextCatalog::globalText(TextNo::helpTitle), 99);
        if (!m_frame)
            return;
        m_frame->setStyle(3);
        isNew = true;
    }
    m_openName = name;
    Ref<Comp> const root = m_frame->content()->comp();
    // The handler is attached only once per frame; doing it for every page would add it again each
    // time.
    if (isNew)
        root->onKeyPress()->ins(m_events);
    // The root holds one page at a time, so the previous one makes way before the new one goes in
    // at position 0.
    if (root->count() > 0)
        root->delAt(0);

    Ref<Container> const content = HelpPageBuilder::content();
    if (content) {
        root->ins(0, content);
        Ref<LineList> const lines = pageLines(page, language);
        HelpPageBuilder::Looks looks;
        looks.normal = appFont(AppFont::normal);
        looks.bold = appFont(AppFont::bold);
        looks.title = appFont(AppFont::largeBold);
        looks.bitmaps = RemoteBitmapFactory::create();
        HelpPageBuilder::build(lines ? HelpMarkup::parse(lines) : missingPage(), content->comp(), looks, m_events);
    }

    // A visible frame keeps its place and size when a link changes the page; a new or hidden one
    // starts from the standard position.
    if (isNew || !m_frame->isVisible()) {
        m_frame->setPos(130, 5);
        m_frame->setSize(380, 240);
    }
    m_frame->visible(true);
    m_frame->winOp5();
}

void HelpViewer::event(Ref<Event> const& event)
{
    if (Ref<ActionEv> action = ActionEv::cast(event)) {
        open(action->cmd());
        return;
    }
    Ref<KeyEv> key = KeyEv::cast(event);
    if (key && key->key() == WidgetKeys::escape && m_frame)
        m_frame->visible(false);
}
