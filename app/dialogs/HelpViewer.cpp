#include "app/dialogs/HelpViewer.h"

#include "app/dialogs/HelpPageBuilder.h"
#include "app/model/AppResources.h"
#include "app/model/HelpMarkup.h"
#include "gui/base/ActionEv.h"
#include "gui/base/KeyEv.h"
#include "gui/widgets/WidgetKeys.h"
#include "platform/osgraphics/RemoteBitmapFactory.h"
#include "runtime/services/TextCatalog.h"
#include "runtime/services/TextNumbers.h"

namespace {

Ref<String> g_openName;
Ref<Frame> g_helpFrame;
Ref<HelpViewer> g_viewer;

char const* const fallbackLanguage = "en";
char const* const topicsPage = "korvane.topics.hlp";

// The mark-up of a page in the language, else in English; empty when neither exists.
Ref<LineList> pageLines(Ref<String> const& page, Ref<String> const& language)
{
    Ref<String> const name = HelpMarkup::fileName(page, language);
    Ref<LineList> lines = name ? readEmbeddedLines(name) : Ref<LineList>();
    if (lines && lines->count() > 0)
        return lines;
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
    topics->command = String::create(topicsPage);
    blocks->ins(1, topics);
    return blocks;
}

}

void HelpViewer::open(Ref<String> const& page)
{
    Ref<String> const language = selectLanguage();
    Ref<String> name = HelpMarkup::fileName(page, language);
    if (!name)
        name = page ? page : String::create("");
    if (g_helpFrame && g_openName && g_openName->equals(name)) {
        g_helpFrame->visible(true);
        g_helpFrame->winOp5();
        return;
    }

    bool isNew = false;
    if (!g_helpFrame) {
        g_helpFrame = Frame::create(TextCatalog::globalText(TextNo::helpTitle), 99);
        if (!g_helpFrame)
            return;
        g_helpFrame->setStyle(3);
        isNew = true;
    }
    g_openName = name;
    if (!g_viewer)
        g_viewer = Ref<HelpViewer>(new HelpViewer());
    Ref<Comp> const root = g_helpFrame->content()->comp();
    if (isNew)
        root->onKeyPress()->ins(g_viewer);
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
        HelpPageBuilder::build(lines ? HelpMarkup::parse(lines) : missingPage(), content->comp(), looks, g_viewer);
    }

    if (isNew || !g_helpFrame->isVisible()) {
        g_helpFrame->setPos(130, 5);
        g_helpFrame->setSize(380, 240);
    }
    g_helpFrame->visible(true);
    g_helpFrame->winOp5();
}

void HelpViewer::event(Ref<EventNode> const&, Ref<Event> const& event)
{
    if (Ref<ActionEv> action = ActionEv::cast(event)) {
        open(action->cmd());
        return;
    }
    Ref<KeyEv> key = KeyEv::cast(event);
    if (key && key->key() == WidgetKeys::escape && g_helpFrame)
        g_helpFrame->visible(false);
}

Ref<Frame> HelpViewer::frame()
{
    return g_helpFrame;
}

Ref<String> HelpViewer::openName()
{
    return g_openName;
}

void HelpViewer::reset()
{
    g_openName.release();
    g_helpFrame.release();
    g_viewer.release();
}
