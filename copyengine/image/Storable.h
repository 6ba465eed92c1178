#pragma once

#include "copyengine/CopyengineApi.h"
#include "runtime/InStrm.h"
#include "runtime/Object.h"
#include "runtime/OutStrm.h"
#include "runtime/Ref.h"

// An object that saves itself to a byte stream and loads itself back. Other
// images call these by slot, so their order is fixed.
class COPYENGINE_API Storable : public Object {
public:
    virtual bool store(Ref<OutStrm> out) = 0;
    virtual bool load(Ref<InStrm> in) = 0;

protected:
    Storable() = default;
};
