#pragma once

#include "gui/base/ContainerInt.h"
#include "gui/compound/GuicompoundApi.h"
#include "runtime/Object.h"
#include "runtime/String.h"
#include "runtime/TList.h"

#include <cstdint>

// One value out of a fixed list of strings in a light-blue box with a drop-down
// arrow. Pressing the box or the arrow opens the list of values below the box;
// pressing or releasing on a row shows that value and closes the list.
class GUICOMPOUND_API DropDownList : public Object, public virtual ContainerInt {
public:
    // The box shows items[index] (nothing for an index past the items).
    static Ref<DropDownList> create(uint32_t index, Ref<TList<Ref<String>>> items);
    ~DropDownList() override;

protected:
    DropDownList() = default;
};
