#pragma once

#include "runtime/Object.h"
#include "runtime/Ref.h"

#include <cstdint>

class LoadedBinary;

// One binary attached to one client process: how often it is attached and how
// often its entry point was collected for that process.
class BinaryLink : public Object {
public:
    // Empty when memory is short.
    static Ref<BinaryLink> create(Ref<LoadedBinary> binary);
    ~BinaryLink() override;

    Ref<LoadedBinary> binary;
    uint32_t useCount = 0;
    uint32_t initCount = 0;

private:
    explicit BinaryLink(Ref<LoadedBinary> const& binary);
};
