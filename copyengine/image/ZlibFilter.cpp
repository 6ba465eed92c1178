/*
 * Stores the filter id as a four-byte little-endian record and refuses to open data through the
 * filter.
 */
#include "copyengine/image/ZlibFilter.h"

#include "copyengine/LogLines.h"
#include "copyengine/image/ImageRecords.h"
#include "runtime/ByteOrder.h"

ZlibFilter::ZlibFilter() = default;

ZlibFilter::~ZlibFilter() = default;

bool ZlibFilter::store(Ref<OutStrm> out)
{
    if (!out)
        return false;
    uint8_t bytes[4];
    ByteOrder::writeLe32(bytes, filterId);
    // A short write counts as failure; these four bytes are the whole record, as storedSize()
    // reports.
    return ImageRecords::writeFully(*out, bytes, 4) == 4;
}

bool ZlibFilter::load(Ref<InStrm> in)
{
    // Leaves the input untouched, so the next record's position is unchanged.
    return true;
}

Ref<InStrm> ZlibFilter::wrap(Ref<InStrm> stream)
{
    logText(LogLevel::Error, "ZLib support disabled");
    return Ref<InStrm>();
}

uint32_t ZlibFilter::id()
{
    return filterId;
}

uint32_t ZlibFilter::storedSize()
{
    return 4;
}
