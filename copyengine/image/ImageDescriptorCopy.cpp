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
