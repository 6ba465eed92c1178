/*
 * Draws a two-state tile and keeps its picture and text in step with its state. User input reaches
 * event(), which sorts it by kind and either toggles the tile through selected(bool) or notes a
 * change in m_look; both ways lead to refresh(), which picks the icon and has relabel() rebuild
 * the labels. Listeners on m_change hear of a toggle only after the tile shows it. m_selected and
 * m_look->selected carry the same value and have to change together.
 */
#include "app/wizard/CheckTile.h"

#include "app/model/AppResources.h"
#include "gui/base/ActiveEv.h"
#include "gui/base/EnableEv.h"
#include "gui/base/FocusEv.h"
#include "gui/base/KeyEv.h"
#include "gui/base/MouseEv.h"
#include "gui/compound/LayoutOf.h"
#include "gui/widgets/CheckButtonEv.h"
#include "gui/widgets/Label.h"
#include "gui/widgets/WidgetKeys.h"
#include "platform/oslayout/Align.h"
#include "platform/oslayout/HLayout.h"
#include "platform/oslayout/VLayout.h"

namespace {
constexpr uint32_t whiteText = 0xFFFFFF;
constexpr uint32_t blackText = 0x000000;
constexpr uint32_t greyText = 0x5080B0;
}

CheckTile::CheckTile(bool selected, Ref<Image> offIcon, Lines offTexts, Ref<Image> onIcon, Lines onTexts,
                     Ref<Image> disabledIcon, Lines disabledTexts)
    : m_selected(selected)
    , m_onIcon(onIcon)
    , m_offIcon(offIcon)
    , m_disabledIcon(disabledIcon)
    , m_offTexts(offTexts)
    , m_onTexts(onTexts)
    , m_disabledTexts(disabledTexts)
{
    // Holds a count on the object while the constructor makes Refs to it, so that a passing Ref
    // such as handler cannot bring the count back to zero before the tile is built.
    lockRef();
    m_change = EventNode::create();
    m_tile = Container::create(0);
    if (m_tile) {
        Ref<Comp> comp = m_tile->comp();
        comp->setLayout(HLayout::create());
        LayoutItem* item = layoutOf(comp);
        item->setAlignment(Align::centre, Align::middle);
        item->setSpacing(4, 4);
        comp->setFocusable(true);
    }
    m_textColumn = Container::create(0);
    if (m_textColumn)
        m_textColumn->comp()->setLayout(VLayout::create());
    m_shownIcon = selected ? onIcon : offIcon;
    m_iconField = ImageField::create(m_shownIcon);
    // Runs before m_look exists, so the starting look is passed in by hand: enabled and without
    // focus. Called from a constructor, this is CheckTile's own relabel(), even where a subclass
    // overrides it.
    relabel(true, selected, false);
    m_look = Ref<ThemeState>(new ThemeState());
    if (m_look) {
        m_look->enabled = true;
        m_look->selected = selected;
    }
    if (m_tile) {
        Ref<Comp> comp = m_tile->comp();
        if (m_iconField)
            comp->ins(m_iconField);
        if (m_textColumn)
            comp->ins(m_textColumn);
        Ref<EventHdlr> handler(this);
        for (Ref<EventNode> const& channel :
             { comp->onKeyPress(), comp->onMousePress(), comp->onMouseRelease(), comp->onMouseEnter(),
               comp->onMouseLeave(), comp->onFocus(), comp->onEnable(), comp->onActive() })
            channel->ins(handler);
    }
    unlockRef();
}

CheckTile::~CheckTile() = default;

Ref<EventNode> CheckTile::onChange()
{
    return m_change;
}

bool CheckTile::selected()
{
    return m_selected;
}

Ref<Comp> CheckTile::comp()
{
    return m_tile ? m_tile->comp() : Ref<Comp>();
}

void CheckTile::selected(bool selected)
{
    // A repeated value stops here, so m_change fires for real changes alone.
    if (selected == m_selected)
        return;
    m_selected = selected;
    if (m_look)
        m_look->selected = selected;
    refresh();
    if (m_change)
        m_change->fire(Ref<Event>(
            new CheckButtonEv(selected ? CheckButtonEv::selected : CheckButtonEv::cleared, Ref<CheckButtonInt>(this))));
}

void CheckTile::event(Ref<EventNode> const&, Ref<Event> const& event)
{
    Ref<Comp> tile = comp();
    // The handlers called below use comp() and m_look without a check of their own and rely on
    // this one.
    if (!tile || !m_look)
        return;
    if (Ref<MouseEv> pointer = MouseEv::cast(event)) {
        switch (pointer->id()) {
        case MouseEv::press:
            mousePress();
            break;
        case MouseEv::release:
            mouseRelease();
            break;
        case MouseEv::move:
            mouseMove();
            break;
        case MouseEv::entered:
            enter();
            break;
        case MouseEv::left:
            leave();
            break;
        default:
            mouseDrag();
            break;
        }
    } else if (Ref<KeyEv> typed = KeyEv::cast(event)) {
        if (typed->id() == KeyEv::press)
            keyPress(typed->key());
    } else if (EnableEv::cast(event)) {
        // Enabled, active and focused are read back from the component, not taken from the event.
        m_look->enabled = tile->isEnabled();
        refresh();
    } else if (ActiveEv::cast(event)) {
        m_look->active = tile->isActive();
        refresh();
    } else if (FocusEv::cast(event)) {
        m_look->focused = tile->hasFocus();
        refresh();
    }
}

void CheckTile::mouseMove()
{
}

void CheckTile::keyPress(uint32_t key)
{
    if (comp()->isEnabled() && key == WidgetKeys::space)
        selected(!m_selected);
}

// Any button toggles the tile on the press.
void CheckTile::mousePress()
{
    if (!comp()->isEnabled())
        return;
    comp()->requestFocus();
    selected(!m_selected);
}

void CheckTile::mouseRelease()
{
}

void CheckTile::mouseDrag()
{
}

void CheckTile::enter()
{
    // refresh() chooses by enabled, selected and focused, so hover alters no icon or colour here;
    // look() hands it out.
    m_look->hover = true;
    refresh();
}

void CheckTile::leave()
{
    m_look->hover = false;
    refresh();
}

void CheckTile::refresh()
{
    if (!m_look)
        return;
    // Disabled outranks selected and focused: a selected tile with focus has its on icon and white
    // text, and once disabled the disabled icon and grey text.
    if (!m_look->enabled) {
        showIcon(m_disabledIcon);
        relabel(false, m_selected, false);
        return;
    }
    showIcon(m_selected ? m_onIcon : m_offIcon);
    relabel(true, m_selected, m_look->focused);
}

void CheckTile::showIcon(Ref<Image> icon)
{
    m_shownIcon = icon;
    if (m_iconField)
        m_iconField->image(icon);
}

void CheckTile::relabel(bool highlighted, bool on, bool white)
{
    if (!m_textColumn)
        return;
    Ref<Comp> column = m_textColumn->comp();
    // The remaining components move up after a removal, so deleting index 0 empties the column.
    while (column->count() > 0)
        column->delAt(0);
    // A new list each time: one fetched earlier through lines() keeps the labels it had.
    m_lines = TVector<Ref<Label>>::create();
    Lines lines = highlighted ? (on ? m_onTexts : m_offTexts) : m_disabledTexts;
    uint32_t colour = highlighted ? (white ? whiteText : blackText) : greyText;
    for (uint32_t i = 0; lines && i < lines->count(); ++i) {
        Ref<Label> label = Label::create(lines->get(i));
        if (!label)
            continue;
        label->color(colour);
        if (Ref<Font> font = appFont(i == 0 ? AppFont::bold : AppFont::normal))
            label->font(font);
        column->ins(label);
        if (m_lines)
            m_lines->ins(m_lines->count(), label);
    }
}
