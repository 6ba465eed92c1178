#include "gui/widgets/CheckButton.h"

#include "gui/widgets/CheckButtonImpl.h"

CheckButton::~CheckButton() = default;

Ref<CheckButton> CheckButton::create(Ref<ContainerInt> content, bool selected)
{
    return CheckButtonImpl::create(content, selected);
}
