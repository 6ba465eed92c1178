#pragma once

#include "gui/base/GuibaseApi.h"
#include "runtime/Ref.h"
#include "runtime/RefCount.h"

class Comp;

// Anything that can be placed in a component: a component itself or a widget
// that owns one.
class GUIBASE_API ContainerInt : public virtual RefCount {
public:
    virtual ~ContainerInt();
    virtual Ref<Comp> comp() = 0;
};
