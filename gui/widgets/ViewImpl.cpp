/*
 * Builds a view as a transparent, clipped component that has the content as its child and a
 * ViewLayout to size it.
 */
#include "gui/widgets/ViewImpl.h"

#include "gui/widgets/KeptString.h"
#include "gui/widgets/ViewLayout.h"

namespace {
String* s_name = nullptr;
}

Ref<View> View::create(Ref<ContainerInt> const& content, uint32_t mode)
{
    ViewImpl* view = new ViewImpl(content, mode);
    Ref<View> result(view);
    // result already holds the view, so leaving with an empty Ref lets the unfinished one go.
    if (view && !view->isComplete())
        return Ref<View>();
    return result;
}

View::~View() = default;

ViewImpl::ViewImpl(Ref<ContainerInt> const& content, uint32_t mode)
    : m_content(content)
{
    lockRef();
    m_comp = Comp::create();
    m_layout = Ref<Layout>(new ViewLayout(mode));
    if (m_comp && m_layout) {
        m_comp->setName(keptString(&s_name, "View"));
        m_comp->setTransparent(true);
        m_comp->setClipped(true);
        m_comp->setLayout(m_layout);
        // Content is optional: without it the view has no child but still counts as complete.
        if (content)
            m_comp->ins(content);
    }
    unlockRef();
}

ViewImpl::~ViewImpl() = default;
