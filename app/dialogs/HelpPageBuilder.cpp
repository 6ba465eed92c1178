/*
 * Builds the widgets of one help page. content() makes the empty column, and build() walks the
 * parsed blocks in order, lets a helper chosen by the block's kind make the widget and inserts the
 * result. The helpers share no state: fonts and the bitmap factory reach them through Looks. A
 * helper returns an empty reference when it has nothing to show, and the rest of the page still
 * appears.
 */
#include "app/dialogs/HelpPageBuilder.h"

#include "app/model/AppResources.h"
#include "app/model/HelpMarkup.h"
#include "gui/compound/LayoutOf.h"
#include "gui/widgets/ImageField.h"
#include "gui/widgets/Label.h"
#include "gui/widgets/Link.h"
#include "gui/widgets/MultiTextLabel.h"
#include "platform/oslayout/Align.h"
#include "platform/oslayout/VLayout.h"

namespace {

constexpr uint32_t pageColour = 0xFFFFE1;

// A file name the embedded-file store can open as it is (it cuts longer ones).
bool storable(Ref<String> const& name)
{
    return name && !name->isEmpty() && name->length() <= HelpMarkup::maxFileName;
}

Ref<ContainerInt> paragraphsOf(Ref<HelpBlock> const& block, HelpPageBuilder::Looks const& looks)
{
    Ref<TList<Ref<String>>> lines = block->lines;
    // For a textFile block the text is a file name and the lines come from the embedded file; a
    // paragraphs block brings its lines along.
    if (block->kind == HelpBlock::textFile)
        lines = storable(block->text) ? HelpMarkup::paragraphs(readEmbeddedLines(block->text)) : Ref<LineList>();
    if (!lines || lines->count() == 0)
        return Ref<ContainerInt>();
    Ref<MultiTextLabel> label = MultiTextLabel::create(lines, block->alignment);
    if (!label)
        return label;
    // Bold applies to the whole block, since the label has one font for all its paragraphs.
    if (Ref<Font> font = block->bold ? looks.bold : looks.normal)
        label->font(font);
    // Paragraphs wrap at the width of the page and align within it.
    layoutOf(label)->setFill(true, false);
    return label;
}

Ref<ContainerInt> titleOf(Ref<HelpBlock> const& block, HelpPageBuilder::Looks const& looks)
{
    Ref<Label> label = Label::create(block->text);
    if (!label)
        return label;
    if (looks.title)
        label->font(looks.title);
    layoutOf(label)->setContentAlignment(block->alignment, Align::asItem);
    return label;
}

Ref<ContainerInt> imageOf(Ref<HelpBlock> const& block, HelpPageBuilder::Looks const& looks)
{
    // An unusable name never reaches the loader. Without an image no field is made either, so
    // build() drops the block instead of showing an empty frame.
    Ref<Image> image = storable(block->text) ? loadImage(block->text, looks.bitmaps) : Ref<Image>();
    Ref<ImageField> field = image ? ImageField::create(image) : Ref<ImageField>();
    if (field)
        layoutOf(field)->setContentAlignment(block->alignment, Align::asItem);
    return field;
}

Ref<ContainerInt> linkOf(Ref<HelpBlock> const& block, HelpPageBuilder::Looks const& looks, Ref<EventHdlr> const& links)
{
    Ref<Link> link = Link::create(block->text);
    if (!link)
        return link;
    if (looks.normal)
        link->font(looks.normal);
    layoutOf(link)->setMargins(0, 4, 0, 4);
    // The block's command travels inside the event, which lets one handler serve all the links of
    // a page and still know which one was chosen.
    link->action(Ref<ActionEv>(new ActionEv(block->command)));
    if (links)
        link->onAction()->ins(links);
    return link;
}

}

Ref<Container> HelpPageBuilder::content()
{
    Ref<Container> box = Container::create(1, pageColour);
    if (!box)
        return box;
    Ref<Comp> comp = box->comp();
    comp->setLayout(VLayout::create());
    LayoutItem* item = layoutOf(comp);
    item->setSpacing(0, 0);
    item->setInsets(8, 8, 8, 8);
    item->setAlignment(Align::left, Align::top);
    // The page fills the help frame, and the frame's size limits (which the window
    // manager's resize requests obey) stay above the 380 x 240 the viewer gives it.
    item->setExpand(true, true);
    item->setFill(true, true);
    item->setStretch(3, 3);
    return box;
}

void HelpPageBuilder::build(Ref<HelpBlockList> const& blocks, Ref<Comp> const& content, Looks const& looks,
                            Ref<EventHdlr> const& links)
{
    if (!blocks || !content)
        return;
    for (uint32_t i = 0; i < blocks->count(); ++i) {
        Ref<HelpBlock> const block = blocks->get(i);
        if (!block)
            continue;
        // Stays empty for a kind without a case and for a helper that made nothing; the test after
        // the switch then skips the block.
        Ref<ContainerInt> widget;
        switch (block->kind) {
        case HelpBlock::textFile:
        case HelpBlock::paragraphs:
            widget = paragraphsOf(block, looks);
            break;
        case HelpBlock::title:
            widget = titleOf(block, looks);
            break;
        case HelpBlock::image:
            widget = imageOf(block, looks);
            break;
        case HelpBlock::link:
            widget = linkOf(block, looks, links);
            break;
        }
        if (widget)
            content->ins(widget);
    }
}
