/*
 * Shows the blocks of a stored image as a read-only block device. A read goes block by block: the
 * stream whose area covers the block is found in the header, decoded from its start, and the
 * wanted block is caught by a tallying sink. Nothing is cached between blocks, so the cost of a
 * read grows with the streams' length. Writes and shared transfers answer 0 blocks.
 */
#include "copyengine/image/ImageBlockView.h"

#include "copyengine/DataBuffer.h"
#include "copyengine/image/BlockStreamReader.h"
#include "copyengine/image/BlockTally.h"
#include "copyengine/image/ImageStreamReader.h"

ImageBlockView::ImageBlockView(Ref<ImageReader> const& image, uint32_t blockSize, uint32_t blockCount)
    : m_image(image)
    , m_blockSize(blockSize)
    , m_blockCount(blockCount)
{
}

ImageBlockView::~ImageBlockView() = default;

Ref<ImageBlockView> ImageBlockView::create(Ref<ImageReader> image, uint32_t blockSize, uint32_t blockCount)
{
    if (!image || !image->hasHeader() || blockSize == 0)
        return Ref<ImageBlockView>();
    return Ref<ImageBlockView>(new ImageBlockView(image, blockSize, blockCount));
}

// False when no stream covers the block, when the stream does not hold it, or when decoding does
// not reach the end.
bool ImageBlockView::readBlock(uint32_t block, uint8_t* into)
{
    Ref<ImageHeader> const header = m_image->header();
    uint32_t const streams = header->streams->count();
    for (uint32_t k = 0; k < streams; ++k) {
        Ref<StreamDescriptor> const described = header->streams->get(k);
        // The first test makes the subtraction safe from wrapping. For start 100 and 50 area
        // blocks, block 149 gives 49 and matches, while 150 gives 50 and is passed over.
        if (block < described->start || block - described->start >= described->areaBlocks())
            continue;
        Ref<ImageStreamReader> stream = m_image->openStream(k);
        // Plain streams are refused, as the block decoder below is not used for them.
        if (!stream || stream->isPlain())
            return false;
        Ref<TallySink> sink(new TallySink(m_blockSize, block, into));
        Ref<BlockStreamReader> reader = sink ? BlockStreamReader::create(stream->getStart(), Ref<BlockSink>(sink))
                                             : Ref<BlockStreamReader>();
        if (!reader)
            return false;
        // Decoding goes on after the wanted block has come, because a later copy of it replaces
        // the earlier one.
        for (;;) {
            Ref<DataBuffer> data;
            stream->getData(&data, InFilterBase::anyAmount);
            uint32_t const taken = data && data->position < data->length ? reader->feed(data) : 0;
            // What the decoder took is reported back even when it is 0, so each getData is paired
            // with a consume before the loop ends.
            stream->consume(taken);
            // Taking nothing means either that the input ran out or that the decoder cannot go on;
            // ending here keeps the loop from spinning.
            if (taken == 0 || reader->endSeen() || reader->stopped())
                break;
        }
        // Having the block is not enough: without the end mark a later copy might have been
        // missed.
        return sink->haveKept && reader->endSeen();
    }
    return false;
}

uint32_t ImageBlockView::blockSize()
{
    return m_blockSize;
}

uint32_t ImageBlockView::blockCount()
{
    return m_blockCount;
}

uint32_t ImageBlockView::readShared(uint32_t, uint32_t, uint32_t)
{
    return 0;
}

uint32_t ImageBlockView::read(uint32_t start, uint32_t count, void* buffer)
{
    auto bytes = static_cast<uint8_t*>(buffer);
    uint32_t done = 0;
    // Stops at the first block that fails and answers the count before it. In a device of 100
    // blocks, reading 10 from 95 gives at most 5. The comparison with start ends the loop if the
    // block number wraps past 32 bits, and the buffer offset is computed in 64 bits for the same
    // reason.
    while (done < count && start + done >= start && start + done < m_blockCount
           && readBlock(start + done, bytes + uint64_t(done) * m_blockSize))
        ++done;
    return done;
}

uint32_t ImageBlockView::writeShared(uint32_t, uint32_t, uint32_t)
{
    return 0;
}

uint32_t ImageBlockView::write(uint32_t, uint32_t, void const*)
{
    return 0;
}

void ImageBlockView::attach(Ref<PMem> const&)
{
}

Ref<String> ImageBlockView::description0()
{
    return String::create();
}
Ref<String> ImageBlockView::description1()
{
    return String::create();
}
Ref<String> ImageBlockView::description2()
{
    return String::create();
}
Ref<String> ImageBlockView::description3()
{
    return String::create();
}
Ref<String> ImageBlockView::description4()
{
    return String::create();
}
Ref<String> ImageBlockView::description5()
{
    return String::create();
}
Ref<String> ImageBlockView::description6()
{
    return String::create();
}
Ref<String> ImageBlockView::description7()
{
    return String::create();
}

// No flags are supported: the mask is empty, flags answers 0 and setFlags has no effect.
uint32_t ImageBlockView::flagMask()
{
    return 0;
}

uint32_t ImageBlockView::flags()
{
    return 0;
}

void ImageBlockView::setFlags(uint32_t)
{
}

uint32_t ImageBlockView::cacheSize()
{
    return 0;
}

uint32_t ImageBlockView::spare()
{
    return 0;
}
