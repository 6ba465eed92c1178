#include "disk/CopyObjects.h"

#include "runtime/services/TextCatalog.h"

Ref<String> objectKindText(uint32_t kind, bool second)
{
    uint32_t text = 381;
    switch (kind) {
    case 2: text = 382; break;
    case 4: text = 383; break;
    case 5: text = 384; break;
    case 3: text = 385; break;
    default: break;
    }
    return TextCatalog::globalText(second ? text + 5 : text);
}

bool valueDiffers(uint32_t const* record, uint32_t value)
{
    return value != record[0];
}
