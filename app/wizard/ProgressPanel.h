#pragma once

#include "gui/base/ContainerInt.h"
#include "runtime/Object.h"
#include "runtime/Ref.h"
#include "runtime/String.h"

#include <cstdint>

// The copy screen: the values of the running copy, its percentage and status.
class ProgressPanel : public Object, public virtual ContainerInt {
public:
    static Ref<ProgressPanel> create();
    ~ProgressPanel() override = default;

    virtual void setIcons(uint32_t sourceKind, uint32_t targetKind, bool multi) = 0;
    virtual void setValue(uint32_t index, Ref<String> text) = 0;
    virtual void setNumber(uint32_t index, uint32_t n) = 0;
    virtual void clearValue(uint32_t index) = 0;
    virtual void setPercent(uint32_t percent) = 0;
    virtual void clearPercent() = 0;
    virtual void setStatus(Ref<String> text) = 0;
    virtual void clearStatus() = 0;
    virtual bool isAnimating() = 0;
    virtual void setAnimating(bool animating) = 0;
    virtual bool isRunning() = 0;
    virtual void start() = 0;
    virtual void stop() = 0;
    virtual void reset() = 0;
};
