#include "copyengine/image/ImageStreamReader.h"

#include "copyengine/image/ImageName.h"
#include "copyengine/image/StreamType.h"

ImageStreamReader::ImageStreamReader(Ref<InFilterBase> const& input, StreamDescriptor const& descriptor)
    : m_input(input)
    , m_empty(new DataBuffer())
    , m_start(descriptor.start)
    , m_length(descriptor.length)
    , m_blockCount(descriptor.blockCount)
    , m_volume(descriptor.streamType == StreamType::volume)
    , m_highest(descriptor.highestBlock)
    , m_plain(descriptor.streamType == StreamType::plainData)
{
}

ImageStreamReader::~ImageStreamReader() = default;

Ref<ImageStreamReader> ImageStreamReader::create(Ref<ImageStore> store, Ref<String> imageDirectory,
                                                 Ref<StreamDescriptor> descriptor)
{
    // The name comes from the image's header: it must not lead out of the image.
    if (!store || !descriptor || !isStorableStreamName(descriptor->name))
        return Ref<ImageStreamReader>();
    Ref<String> path = store->joinPath(imageDirectory, descriptor->name);
    Ref<InFilterBase> file = path ? store->openFile(path) : Ref<InFilterBase>();
    if (!file)
        return Ref<ImageStreamReader>();
    // Each filter's reading side takes the stream so far; none of this build
    // gives a stream that lends its bytes, so any filter leaves nothing to read.
    Ref<TList<Ref<StreamFilter>>> filters = descriptor->filters;
    Ref<InFilterBase> input = file;
    for (uint32_t i = 0; filters && i < filters->count(); ++i) {
        Ref<StreamFilter> filter = filters->get(i);
        if (filter)
            filter->wrap(Ref<InStrm>(file));
        input.release();
    }
    Ref<ImageStreamReader> reader(new ImageStreamReader(input, *descriptor));
    return reader && reader->m_empty ? reader : Ref<ImageStreamReader>();
}

void ImageStreamReader::doGetData(Ref<DataBuffer>* out, uint32_t want)
{
    if (m_input) {
        m_input->doGetData(out, want);
        return;
    }
    m_empty->length = 0;
    *out = m_empty;
}

void ImageStreamReader::doConsume(uint32_t count)
{
    if (m_input)
        m_input->doConsume(count);
}

uint64_t ImageStreamReader::getStart()
{
    return m_start;
}
uint64_t ImageStreamReader::getLength()
{
    return m_length;
}
uint64_t ImageStreamReader::getBlockCount()
{
    return m_blockCount;
}
bool ImageStreamReader::isVolume()
{
    return m_volume;
}
uint64_t ImageStreamReader::getHighest()
{
    return m_highest;
}
bool ImageStreamReader::isPlain()
{
    return m_plain;
}
