#pragma once

#include "gui/base/ContainerInt.h"
#include "runtime/Object.h"
#include "runtime/Ref.h"

#include <cstdint>

// The wizard's options step: options 0 to 24 and the source and target block ranges.
class OptionsPanel : public Object, public virtual ContainerInt {
public:
    static Ref<OptionsPanel> create();
    ~OptionsPanel() override = default;

    // Applies the rules of the copy kinds to the options.
    virtual void setup(uint32_t sourceKind, uint32_t targetKind) = 0;
    virtual void setOption(uint32_t i, bool on) = 0;
    virtual bool option(uint32_t i) = 0;
    virtual bool optionEnabled(uint32_t i) = 0;
    virtual void setOptionEnabled(uint32_t i, bool enabled) = 0;
    virtual void setSourceNumbers(uint32_t first, uint32_t last) = 0;
    virtual void sourceNumbers(uint32_t* first, uint32_t* last) = 0;
    virtual void setTargetNumbers(uint32_t first, uint32_t last) = 0;
    virtual void targetNumbers(uint32_t* first, uint32_t* last) = 0;
};
