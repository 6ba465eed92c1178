#pragma once

#include "gui/base/ContainerInt.h"
#include "gui/compound/GuicompoundApi.h"
#include "gui/widgets/InputFld.h"
#include "runtime/Object.h"
#include "runtime/String.h"
#include "runtime/TList.h"

#include <cstdint>

// An input field with a drop-down arrow that opens a list of proposed values
// below it; choosing a row puts its value into the field. The rows may show
// labels other than the values they stand for.
class GUICOMPOUND_API DropDownInputFld : public Object, public virtual ContainerInt {
public:
    static Ref<DropDownInputFld> create(uint32_t width, Ref<String> text, Ref<TList<Ref<String>>> values);
    // Row i shows labels[i] (nothing past the last label) and stands for values[i].
    static Ref<DropDownInputFld> create(uint32_t width, Ref<String> text, Ref<TList<Ref<String>>> values,
                                        Ref<TList<Ref<String>>> labels);
    ~DropDownInputFld() override;

    // Through it the caller reads and sets the text and hears its changes.
    virtual Ref<InputFld> field() = 0;

protected:
    DropDownInputFld() = default;
};
