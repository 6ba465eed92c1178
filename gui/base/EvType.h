#pragma once

#include "gui/base/GuibaseApi.h"
#include "runtime/Object.h"
#include "runtime/Ref.h"
#include "runtime/String.h"

// The type object of an event class. A class is recognised by the identity of its
// one EvType, never by comparing names.
class GUIBASE_API EvType : public Object {
public:
    // An empty name becomes an empty string.
    static Ref<EvType> create(Ref<String> name);
    ~EvType() override;

    virtual Ref<String> name();

private:
    explicit EvType(Ref<String> name);
    Ref<String> m_name;
};
