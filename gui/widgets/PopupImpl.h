/*
 * Holds what a popup needs between calls: its frame, the owner whose input it may take over, and
 * the channels that report opening and closing.
 */
#pragma once

#include "gui/base/EventHdlr.h"
#include "gui/widgets/Popup.h"

class PopupImpl : public Popup, public EventHdlr {
public:
    PopupImpl(Ref<Frame> const& owner, bool grabKeys, bool grabMouse);
    ~PopupImpl() override;
    bool isComplete();

    void dispose() override;
    void visible(bool visible) override;
    Ref<ContainerInt> content() override;
    Ref<Frame> frame() override { return m_frame; }
    void place(Rect anchor, uint32_t mode, bool flipX, bool flipY) override;
    Dim size() override;
    void size(uint32_t w, uint32_t h) override;
    Ref<EventNode> onShow() override { return m_showChannel; }
    Ref<EventNode> onHide() override { return m_hideChannel; }

    void event(Ref<EventNode> const& node, Ref<Event> const& event) override;

private:
    /* One grab flag is enough, as the owner's keys and mouse go through the same handler. */
    bool redirects() { return m_owner && (m_grabKeys || m_grabMouse); }
    /* Answers false while the popup is closed, when m_redirectNode is empty. */
    bool fromOwner(Ref<EventNode> const& node) { return m_owner && m_redirectNode && node == m_redirectNode; }

    Ref<Frame> m_frame;
    Ref<Frame> m_owner;
    bool m_shown = false;
    bool m_grabKeys;
    bool m_grabMouse;
    Ref<EventNode> m_showChannel;
    Ref<EventNode> m_hideChannel;
    Ref<EventNode> m_redirectNode;
    /* Stays false when the popup could not be listed; isComplete then fails. */
    bool m_listed = false;
};
