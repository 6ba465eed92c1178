#include "copyengine/image/ImageDate.h"

#include "runtime/ByteOrder.h"

void ImageDate::encode(uint8_t* bytes) const
{
    bytes[0] = day;
    bytes[1] = month;
    ByteOrder::writeLe16(bytes + 2, year);
    bytes[4] = hour;
    bytes[5] = minute;
    bytes[6] = second;
}

ImageDate ImageDate::decode(uint8_t const* bytes)
{
    ImageDate date;
    date.day = bytes[0];
    date.month = bytes[1];
    date.year = ByteOrder::readLe16(bytes + 2);
    date.hour = bytes[4];
    date.minute = bytes[5];
    date.second = bytes[6];
    return date;
}
