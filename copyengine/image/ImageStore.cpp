#include "copyengine/image/ImageStore.h"

#include "runtime/textio/StrConv.h"

ImageStore::~ImageStore() = default;

uint32_t ImageStore::transferBytes()
{
    if (m_configuredBytes == 0)
        return bufferBytes;
    uint32_t const largest = largestTransfer();
    return largest != 0 && largest < m_configuredBytes ? largest : m_configuredBytes;
}

Ref<String> ImageStore::pieceName(Ref<String> const& name, uint32_t piece)
{
    if (piece == 0 || !name)
        return name;
    Ref<String> withDot = name->append('.');
    Ref<String> digits = StrConv::str(piece, 16);
    return withDot && digits ? withDot->append(digits) : Ref<String>();
}

Ref<String> ImageStore::joinWith(Ref<String> const& directory, Ref<String> const& name, char separator)
{
    if (!directory || !name)
        return Ref<String>();
    uint32_t end = directory->length();
    while (end > 0 && directory->at(end - 1) == separator)
        --end;
    uint32_t start = 0;
    while (start < name->length() && name->at(start) == separator)
        ++start;
    Ref<String> head = directory->sub(0, end);
    Ref<String> joined = head ? head->append(separator) : Ref<String>();
    Ref<String> tail = name->sub(start);
    return joined && tail ? joined->append(tail) : Ref<String>();
}
