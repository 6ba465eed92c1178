#pragma once

#include "gui/base/ContainerInt.h"
#include "gui/widgets/GuiwidgetsApi.h"
#include "runtime/Object.h"

#include <cstdint>

// A window onto one content widget: clips the content, which sits at its (0, 0)
// and is moved by the component's scroll offset. The mode sizes the content:
// 0 the view's size within the content's preferred and maximum sizes; 1 the view's
// width and the content's height for it; 2 the view's height and the content's
// width for it.
class GUIWIDGETS_API View : public Object, public virtual ContainerInt {
public:
    enum : uint32_t { fit = 0, fitWidth = 1, fitHeight = 2 };

    static Ref<View> create(Ref<ContainerInt> const& content, uint32_t mode);
    ~View() override;

    virtual Ref<ContainerInt> content() = 0;

protected:
    View() = default;
};
