#pragma once

#include "gui/base/EventHdlr.h"
#include "gui/base/EventNode.h"
#include "gui/widgets/CheckButtonInt.h"
#include "gui/widgets/Container.h"
#include "gui/widgets/ImageField.h"
#include "gui/widgets/Label.h"
#include "gui/widgets/ThemeState.h"
#include "platform/osgraphics/Image.h"
#include "runtime/Object.h"
#include "runtime/Ref.h"
#include "runtime/String.h"
#include "runtime/TVector.h"

#include <cstdint>

// A selectable tile: an icon beside a column of text lines (the first in bold),
// switched on and off by a click or Space. Icon and texts follow its state: one
// set while off, one while on, one (greyed) while disabled; white while focused.
class CheckTile : public Object, public CheckButtonInt, public EventHdlr {
public:
    using Lines = Ref<TVector<Ref<String>>>;

    CheckTile(bool selected, Ref<Image> offIcon, Lines offTexts, Ref<Image> onIcon, Lines onTexts,
              Ref<Image> disabledIcon, Lines disabledTexts);
    ~CheckTile() override;

    // CheckButtonInt
    Ref<EventNode> onChange() override;
    void selected(bool selected) override;
    bool selected() override;
    // ContainerInt
    Ref<Comp> comp() override;

    void event(Ref<EventNode> const& node, Ref<Event> const& event) override;

    // The look now, for the tests' eyes.
    Ref<ThemeState> look() const { return m_look; }
    Ref<Image> shownIcon() const { return m_shownIcon; }
    // The labels of the text column, top to bottom.
    Ref<TVector<Ref<Label>>> lines() const { return m_lines; }

protected:
    virtual void mouseMove();
    virtual void keyPress(uint32_t key);
    virtual void mousePress();
    virtual void mouseRelease();
    virtual void mouseDrag();
    virtual void enter();
    virtual void leave();
    virtual void refresh();
    // Fills the text column: the on or off lines (white or black) when
    // highlighted, else the disabled lines in grey.
    virtual void relabel(bool highlighted, bool on, bool white);

private:
    void showIcon(Ref<Image> icon);

private:
    bool m_selected;
    Ref<Container> m_tile;
    Ref<ThemeState> m_look;
    Ref<EventNode> m_change;
    Ref<Image> m_onIcon;
    Ref<Image> m_offIcon;
    Ref<Image> m_disabledIcon;
    Lines m_offTexts;
    Lines m_onTexts;
    Lines m_disabledTexts;
    Ref<ImageField> m_iconField;
    Ref<Container> m_textColumn;
    Ref<Image> m_shownIcon;
    Ref<TVector<Ref<Label>>> m_lines;
};
