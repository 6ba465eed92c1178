/*
 * Keeps a view's component and layout together with the content it was made for.
 */
#pragma once

#include "gui/base/Comp.h"
#include "gui/widgets/View.h"

class ViewImpl : public View {
public:
    ViewImpl(Ref<ContainerInt> const& content, uint32_t mode);
    ~ViewImpl() override;
    /* An empty content does not make the view incomplete. */
    bool isComplete() { return m_comp && m_layout; }

    Ref<Comp> comp() override { return m_comp; }
    Ref<ContainerInt> content() override { return m_content; }

private:
    Ref<Comp> m_comp;
    Ref<ContainerInt> m_content;
    Ref<Layout> m_layout;
};
