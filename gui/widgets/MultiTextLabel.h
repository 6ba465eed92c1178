#pragma once

#include "gui/base/ContainerInt.h"
#include "gui/widgets/GuiwidgetsApi.h"
#include "platform/osfontfile/Font.h"
#include "runtime/Object.h"
#include "runtime/Ref.h"
#include "runtime/String.h"
#include "runtime/TList.h"

#include <cstdint>

// Paragraphs of text wrapped to the width of the component, in one font and
// colour, each line aligned left, right, centred or justified.
class GUIWIDGETS_API MultiTextLabel : public Object, public ContainerInt {
public:
    enum : uint32_t { left = 1, right = 2, centred = 3, justified = 4 };

    // Alignment: left, right, centred; any other value justifies. Empty when
    // memory is short.
    static Ref<MultiTextLabel> create(Ref<TList<Ref<String>>> paragraphs, uint32_t alignment);
    ~MultiTextLabel() override;

    virtual Ref<Font> font() = 0;
    virtual void font(Ref<Font> font) = 0;
    virtual uint32_t color() = 0;
    virtual void color(uint32_t color) = 0;

protected:
    MultiTextLabel() = default;
};
