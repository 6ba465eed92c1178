/*
 * Passes creation on to RadioButtonImpl, so callers need not name that class.
 */
#include "gui/widgets/RadioButton.h"

#include "gui/widgets/RadioButtonImpl.h"

RadioButton::~RadioButton() = default;

Ref<RadioButton> RadioButton::create(Ref<ContainerInt> content)
{
    return RadioButtonImpl::create(content);
}
