#pragma once

// The three hardware variants of the U160 layer: one `VariantTable` per chip
// generation, and the choice of the variant and a first mode from the PCI id.

#include "drivers/scsi/u160/U160State.h"

namespace U160 {

extern VariantTable const variant0Table;
extern VariantTable const variant1Table;
extern VariantTable const variant2Table;
// Indexed by `variantIndex`.
extern VariantTable const* const variantTables[VariantCount];

// waitBusSense gives up after this many level changes.
constexpr uint32_t busSenseChangesMax = 8000;
constexpr uint8_t busSenseFailed = 0xFF;

// The variant and the provisional mode of a PCI id (adapter block creation).
struct VariantChoice {
    Variant variant;
    Mode mode;
};
constexpr VariantChoice chooseVariant(uint32_t id)
{
    if ((id & idClassMask789x) == idClass789x)
        return { Variant0, Mode0 };
    if ((id & idClassMaskNewer) == idClassVariant1)
        return { Variant1, Mode4 };
    if ((id & idClassMaskNewer) == idClassVariant2)
        return { Variant2, Mode6 };
    return { Variant0, Mode3 };
}

}
