/*
 * Answers questions about an image from the stream descriptors of its header, walking them anew on
 * each call, so a change to the header shows in the next answer. The walks go through streamCount
 * and stream, which hide a header without a stream list. Two things do not come from the header:
 * the size limits and the end of the volume's file system, which setters supply and which read as
 * false with zeros, and 0, until then.
 */
#include "copyengine/image/ImageDescriptorImpl.h"

#include "copyengine/image/StreamType.h"
#include "copyengine/image/ZlibFilter.h"

ImageDescriptor::~ImageDescriptor() = default;

// Fills each output that is not null whatever the result is, so a caller must look at the returned
// value and not take filled sizes for a yes.
bool ImageDescriptor::answerSizeLimits(bool result, uint64_t const sizes[3], uint64_t* minBlocks, uint64_t* upperBlocks,
                                       uint64_t* ceilingBlocks)
{
    if (minBlocks)
        *minBlocks = sizes[0];
    if (upperBlocks)
        *upperBlocks = sizes[1];
    if (ceilingBlocks)
        *ceilingBlocks = sizes[2];
    return result;
}

ImageDescriptorImpl::ImageDescriptorImpl(Ref<ImageHeader> const& header)
    : m_header(header)
{
}

ImageDescriptorImpl::~ImageDescriptorImpl() = default;

Ref<ImageDescriptorImpl> ImageDescriptorImpl::create(Ref<ImageHeader> header)
{
    // Refusing an empty header here lets the other methods use m_header without a check.
    if (!header)
        return Ref<ImageDescriptorImpl>();
    return Ref<ImageDescriptorImpl>(new ImageDescriptorImpl(header));
}

// A missing stream list counts as no streams, so loops bounded by this never reach stream(), which
// uses the list unchecked and needs an index below this count.
uint32_t ImageDescriptorImpl::streamCount() const
{
    return m_header->streams ? m_header->streams->count() : 0;
}

Ref<StreamDescriptor> ImageDescriptorImpl::stream(uint32_t index) const
{
    return m_header->streams->get(index);
}

Ref<String> ImageDescriptorImpl::getName()
{
    return m_header->name;
}

uint64_t ImageDescriptorImpl::getDataSize()
{
    uint64_t total = 0;
    for (uint32_t i = 0; i < streamCount(); ++i)
        total += stream(i)->length;
    return total;
}

uint32_t ImageDescriptorImpl::getKind()
{
    // An image without streams is Plain here, while isPlainImage answers false for it. A lone
    // volume stream gives Volume; the same stream followed by a second one gives Disk.
    if (streamCount() == 0 || stream(0)->streamType == StreamType::plainData)
        return ImageKind::Plain;
    if (stream(0)->streamType == StreamType::volume && streamCount() == 1)
        return ImageKind::Volume;
    return ImageKind::Disk;
}

uint32_t ImageDescriptorImpl::isCompressed()
{
    // The first stream's filters are not looked at.
    for (uint32_t i = 1; i < streamCount(); ++i) {
        Ref<TList<Ref<StreamFilter>>> filters = stream(i)->filters;
        // A stream may have no filter list, and a list may hold empty entries; both are passed
        // over.
        for (uint32_t f = 0; filters && f < filters->count(); ++f) {
            if (filters->get(f) && filters->get(f)->id() == ZlibFilter::filterId)
                return 1;
        }
    }
    return 0;
}

// The caller provides room for six numbers; null is answered with null and nothing is written.
uint32_t* ImageDescriptorImpl::getDate(uint32_t* out)
{
    if (!out)
        return nullptr;
    ImageDate const& date = m_header->date;
    out[0] = date.day;
    out[1] = date.month;
    out[2] = date.year;
    out[3] = date.hour;
    out[4] = date.minute;
    out[5] = date.second;
    return out;
}

uint64_t ImageDescriptorImpl::getSourceSize()
{
    // A used-area image stores up to its last used block only: the areas and
    // the file system's own size tell the source's.
    uint64_t largest = m_volumeEnd;
    for (uint32_t i = 0; i < streamCount(); ++i) {
        // With the volume's end at 1000, a stream starting at 100 with 500 area blocks ends at 600
        // and leaves the answer at 1000.
        uint64_t const end = stream(i)->start + stream(i)->areaBlocks();
        if (end > largest)
            largest = end;
    }
    // The answer is at least 1, even for an image with no streams and no known volume end.
    return largest > 0 ? largest : 1;
}

bool ImageDescriptorImpl::isUnfinished()
{
    return m_header->isUnfinished();
}

bool ImageDescriptorImpl::getSizeLimits(uint64_t* minBlocks, uint64_t* upperBlocks, uint64_t* ceilingBlocks)
{
    return answerSizeLimits(m_resizable, m_sizes, minBlocks, upperBlocks, ceilingBlocks);
}

bool ImageDescriptorImpl::isPlainImage()
{
    return streamCount() != 0 && stream(0)->streamType == StreamType::plainData;
}

// A stream passes when it stores as many blocks as lie from 0 to its highest one: a highest block
// of 99 needs a block count of 100. One stream falling short decides for the image; with no
// streams the answer is true.
bool ImageDescriptorImpl::hasAllBlocks()
{
    for (uint32_t i = 0; i < streamCount(); ++i) {
        Ref<StreamDescriptor> const described = stream(i);
        // highestBlock + 1 without wrapping: all ones can never be covered.
        if (described->highestBlock == UINT64_MAX || described->blockCount < described->highestBlock + 1)
            return false;
    }
    return true;
}

uint64_t ImageDescriptorImpl::getUnreadableBlocks()
{
    uint64_t total = 0;
    for (uint32_t i = 0; i < streamCount(); ++i)
        total += stream(i)->unreadable.totalBlocks();
    return total;
}

// The index runs on across the streams. With 2 ranges in the first stream and 3 in the second,
// index 3 becomes 1 after the first stream and picks the second stream's range 1. When the index
// is past the last range, the outputs stay untouched.
bool ImageDescriptorImpl::getUnreadableRange(uint32_t index, uint64_t* first, uint64_t* last)
{
    for (uint32_t i = 0; i < streamCount(); ++i) {
        BadRangeList const& ranges = stream(i)->unreadable;
        if (index >= ranges.count()) {
            index -= ranges.count();
            continue;
        }
        BadRangeList::Range const range = ranges.get(index);
        // Ranges are kept relative to their stream, so the stream's start is added to give blocks
        // of the source.
        if (first)
            *first = stream(i)->start + range.first;
        if (last)
            *last = stream(i)->start + range.last;
        return true;
    }
    return false;
}

bool ImageDescriptorImpl::isCheckable()
{
    for (uint32_t i = 0; i < streamCount(); ++i) {
        if (!stream(i)->hasDigest)
            return false;
    }
    // Without streams the loop finds nothing to object to, so an empty image has to be turned down
    // here.
    return streamCount() > 0;
}

void ImageDescriptorImpl::setSizeLimits(bool resizable, uint64_t minBlocks, uint64_t upperBlocks,
                                        uint64_t ceilingBlocks)
{
    m_resizable = resizable;
    m_sizes[0] = minBlocks;
    m_sizes[1] = upperBlocks;
    m_sizes[2] = ceilingBlocks;
}
