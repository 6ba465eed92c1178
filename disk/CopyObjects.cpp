#include "disk/CopyObjects.h"

#include "runtime/services/TextCatalog.h"
#include "runtime/services/TextNumbers.h"

Ref<String> objectKindText(uint32_t kind, bool second)
{
    uint32_t text = TextNo::kindUnknown;
    switch (kind) {
    case 2:
        text = TextNo::kindRemovable;
        break;
    case 4:
        text = TextNo::kindRemote;
        break;
    case 5:
        text = TextNo::kindCdRom;
        break;
    case 3:
        text = TextNo::kindFixed;
        break;
    default:
        break;
    }
    return TextCatalog::globalText(second ? text + (TextNo::kindUnknownGroup - TextNo::kindUnknown) : text);
}

bool valueDiffers(uint32_t const* record, uint32_t value)
{
    return value != record[0];
}
