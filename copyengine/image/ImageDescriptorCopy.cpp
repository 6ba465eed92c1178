#include "copyengine/image/ImageDescriptorCopy.h"

ImageDescriptorCopy::ImageDescriptorCopy(ImageDescriptor& source)
{
    m_name = source.getName();
    m_dataSize = source.getDataSize();
    m_kind = source.getKind();
    m_compressed = source.isCompressed();
    m_sourceSize = source.getSourceSize();
    m_unfinished = source.isUnfinished();
    m_limitsResult = source.getSizeLimits(&m_sizes[0], &m_sizes[1], &m_sizes[2]);
    m_plain = source.isPlainImage();
    m_allBlocks = source.hasAllBlocks();
    source.getDate(m_date);
    m_unreadableBlocks = source.getUnreadableBlocks();
    uint64_t first = 0;
    uint64_t last = 0;
    // Source blocks are 32-bit numbers; the list keeps them in their order.
    for (uint32_t i = 0; source.getUnreadableRange(i, &first, &last); ++i) {
        if (last > 0xFFFFFFFFu || first > last)
            break;
        if (!m_unreadable.append(uint32_t(first), uint32_t(last), 0)
            && !m_unreadable.insert(uint32_t(first), uint32_t(last), 0))
            break;
    }
    m_checkable = source.isCheckable();
    m_fileSystemEnd = source.getFileSystemEnd();
}

ImageDescriptorCopy::~ImageDescriptorCopy() = default;

Ref<ImageDescriptorCopy> ImageDescriptorCopy::create(Ref<ImageDescriptor> source)
{
    if (!source)
        return Ref<ImageDescriptorCopy>();
    return Ref<ImageDescriptorCopy>(new ImageDescriptorCopy(*source));
}

Ref<String> ImageDescriptorCopy::getName()
{
    return m_name;
}
uint64_t ImageDescriptorCopy::getDataSize()
{
    return m_dataSize;
}
uint32_t ImageDescriptorCopy::getKind()
{
    return m_kind;
}
uint32_t ImageDescriptorCopy::isCompressed()
{
    return m_compressed;
}
uint64_t ImageDescriptorCopy::getSourceSize()
{
    return m_sourceSize;
}
bool ImageDescriptorCopy::isUnfinished()
{
    return m_unfinished;
}
bool ImageDescriptorCopy::isPlainImage()
{
    return m_plain;
}
bool ImageDescriptorCopy::hasAllBlocks()
{
    return m_allBlocks;
}

uint64_t ImageDescriptorCopy::getUnreadableBlocks()
{
    return m_unreadableBlocks;
}

bool ImageDescriptorCopy::getUnreadableRange(uint32_t index, uint64_t* first, uint64_t* last)
{
    if (index >= m_unreadable.count())
        return false;
    BadRangeList::Range const range = m_unreadable.get(index);
    if (first)
        *first = range.first;
    if (last)
        *last = range.last;
    return true;
}

bool ImageDescriptorCopy::isCheckable()
{
    return m_checkable;
}

uint32_t* ImageDescriptorCopy::getDate(uint32_t* out)
{
    if (!out)
        return nullptr;
    for (uint32_t i = 0; i < 6; ++i)
        out[i] = m_date[i];
    return out;
}

bool ImageDescriptorCopy::getSizeLimits(uint64_t* minBlocks, uint64_t* upperBlocks, uint64_t* ceilingBlocks)
{
    return answerSizeLimits(m_limitsResult, m_sizes, minBlocks, upperBlocks, ceilingBlocks);
}
