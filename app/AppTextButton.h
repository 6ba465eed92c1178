#pragma once

#include "gui/widgets/ButtonInt.h"
#include "runtime/Object.h"
#include "runtime/Ref.h"
#include "runtime/String.h"

// A push button that shows a text: a Button with a Label inside, the bold
// application font and white text (a lighter blue while disabled). Stands in for
// the compound library's text button until that library has one; its events name
// this object as their button.
class AppTextButton : public Object, public virtual ButtonInt {
public:
    // Empty Ref when memory is short.
    static Ref<AppTextButton> create(Ref<String> text);
    ~AppTextButton() override = default;

    virtual Ref<String> text() = 0;
    virtual void setText(Ref<String> text) = 0;
};
