/*
 * Shows a column of closing messages and waits for a key combination. create makes the component
 * and then calls build, which fills it and registers the screen for key presses. event checks each
 * key press and sends the restart request to the system when Ctrl, Alt and a delete key come
 * together; other events have no effect.
 */
#include "app/wizard/EndScreen.h"
#include "app/model/Palette.h"

#include "app/dialogs/FontWidgets.h"
#include "gui/base/EventNode.h"
#include "gui/base/KeyEv.h"
#include "gui/compound/LayoutOf.h"
#include "gui/widgets/Spacer.h"
#include "platform/oslayout/Align.h"
#include "platform/oslayout/VLayout.h"
#include "runtime/Sys.h"
#include "runtime/services/TextCatalog.h"
#include "runtime/services/TextNumbers.h"

namespace {

// Each mask joins two flag bits, and either one is enough: flags of 0x20 alone already count as
// Ctrl.
constexpr uint32_t ctrlFlags = 0x10 | 0x20;
constexpr uint32_t altFlags = 0x80 | 0x100;
constexpr uint32_t deleteKey = 82;
constexpr uint32_t keypadDeleteKey = 105;

Ref<String> text(uint32_t number)
{
    return TextCatalog::globalText(number);
}

}

Ref<EndScreen> EndScreen::create()
{
    Ref<EndScreen> screen(new EndScreen());
    if (!screen)
        return screen;
    screen->m_comp = Comp::create();
    if (!screen->m_comp)
        return Ref<EndScreen>();
    screen->build();
    return screen;
}

EndScreen::~EndScreen() = default;

void EndScreen::build()
{
    LayoutItem* item = layoutOf(m_comp);
    item->setExpand(true, true);
    item->setStretch(4, 4);
    item->setAlignment(Align::middle, Align::centre);
    m_comp->setLayout(VLayout::create());

    // The array order is the order from top to bottom. A part that could not be made is skipped
    // and the rest still appear.
    Ref<ContainerInt> const parts[] = {
        fontLabel(text(TextNo::endTitle), AppFont::largeBold, Palette::white),
        fontLabel(Ref<String>(), AppFont::bold, Palette::white),
        fontLabel(text(TextNo::endSwitchOff), AppFont::bold, Palette::white),
        Spacer::create(Dim(1, 2)),
        fontLabel(text(TextNo::endRestart), AppFont::bold, Palette::white),
        Spacer::create(Dim(1, 2)),
    };
    for (Ref<ContainerInt> const& part : parts) {
        if (part)
            m_comp->ins(part);
    }
    m_comp->onKeyPress()->ins(Ref<EventHdlr>(this));
    // The component must be able to take the focus for key presses to reach it.
    m_comp->setFocusable(true);
}

Ref<Comp> EndScreen::comp()
{
    return m_comp;
}

void EndScreen::event(Ref<EventNode> const&, Ref<Event> const& event)
{
    Ref<KeyEv> key = KeyEv::cast(event);
    if (!key)
        return;
    uint32_t const flags = key->flags();
    bool const ctrl = (flags & ctrlFlags) != 0;
    bool const alt = (flags & altFlags) != 0;
    // Both the main and the keypad delete key are accepted.
    bool const del = key->key() == deleteKey || key->key() == keypadDeleteKey;
    if (ctrl && alt && del)
        Sys::command(restartCommand);
}
