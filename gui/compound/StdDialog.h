#pragma once

#include "gui/base/EventNode.h"
#include "gui/base/Frame.h"
#include "gui/compound/GuicompoundApi.h"
#include "gui/compound/TextButton.h"
#include "platform/osfontfile/Font.h"
#include "platform/osgraphics/Image.h"
#include "runtime/Object.h"
#include "runtime/String.h"

#include <cstdint>

// The message and question box: a dialog with a light-yellow panel holding an
// optional icon, lines of text and a row of buttons. The answer arrives as a
// DialogEv whose id is the number of the button chosen (1 for the first added),
// or 0 when the dialog was dismissed.
//
// A box takes no input made before it is on the screen whole, its buttons
// included, nor in the guard's time after that: no one aims at what was not
// there. Drawn anew (uncovered, shown again), it starts the guard again. A box
// opened after the answer of another box's button keeps its buttons clear of that
// button's area, where more clicks of the same hand land, until the window below
// takes a press elsewhere.
class GUICOMPOUND_API StdDialog : public Object {
public:
    // Milliseconds after it is drawn during which a box still takes no input.
    static constexpr uint32_t inputGuardMs = 150;

    // Flags as the dialog's; centred on the screen when shown. Flag 4 also lets Escape dismiss it.
    static Ref<StdDialog> create(Ref<Frame> parent, Ref<String> title, uint32_t flags);
    // A button in the standard dialog look for dialogs laid out elsewhere.
    static Ref<TextButton> create(Ref<String> text);
    ~StdDialog() override;

    // One line each, not wrapped; colours are 0xRRGGBB.
    virtual void addText(Ref<String> text, Ref<Font> font, uint32_t color) = 0;
    virtual void addText(Ref<String> text, Ref<Font> font) = 0;
    virtual void addText(Ref<String> text) = 0;
    // Shows the image in the icon, adding the icon first when there is none.
    virtual void setIconImage(Ref<Image> image) = 0;
    // Kind 0 the "xm" icon, 1 information, 2 error; other kinds keep the image.
    virtual void setIcon(uint32_t kind) = 0;
    virtual void addButton(Ref<String> text) = 0;
    virtual void show() = 0;
    virtual void hide() = 0;
    virtual Ref<Frame> frame() = 0;
    virtual Ref<EventNode> onDialog() = 0;

protected:
    StdDialog() = default;
};
