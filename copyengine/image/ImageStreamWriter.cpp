#include "copyengine/image/ImageStreamWriter.h"

#include "copyengine/image/StreamType.h"

ImageStreamWriter::ImageStreamWriter(Ref<OutFilterBase> file, Ref<ImageWriter> writer, Ref<String> name, uint64_t start,
                                     bool volume)
    : m_file(file)
    , m_writer(writer)
    , m_name(name)
    , m_start(start)
    , m_volume(volume)
{
}

ImageStreamWriter::~ImageStreamWriter()
{
    // The data file closes before its stream is recorded.
    m_file.release();
    m_lent.release();
    if (!m_writer)
        return;
    Ref<StreamDescriptor> descriptor = StreamDescriptor::create(m_name);
    if (!descriptor)
        return;
    descriptor->start = m_start;
    descriptor->length = m_length;
    descriptor->blockCount = m_blockCount;
    descriptor->highestBlock = m_highest;
    descriptor->unfinished = !m_finished;
    descriptor->streamType = m_volume ? StreamType::volume : StreamType::blockRange;
    descriptor->sourceExtent = m_sourceExtent;
    // Only a finished stream's data is whole: its digest and its unreadable
    // blocks are the stream's own.
    if (m_finished) {
        descriptor->hasDigest = true;
        descriptor->digest = m_digest.value();
        descriptor->unreadable = m_unreadable;
    }
    m_writer->recordStream(descriptor);
}

void ImageStreamWriter::doGetBuffer(Ref<MemBufferStream>* out)
{
    m_file->doGetBuffer(out);
    m_lent = out ? *out : Ref<MemBufferStream>();
}

uint32_t ImageStreamWriter::doCommit(uint32_t count)
{
    uint32_t accepted = m_file->doCommit(count);
    if (accepted > count)
        accepted = count;
    if (m_lent && m_lent->data && accepted <= m_lent->capacity)
        m_digest.add(m_lent->data, accepted);
    m_length += accepted;
    return accepted;
}

uint32_t ImageStreamWriter::plainWrite(void const* source, uint32_t count)
{
    if (count == 0) {
        doEof();
        return 0;
    }
    if (!source)
        return 0;
    uint32_t accepted = m_file->plainWrite(source, count);
    if (accepted > count)
        accepted = count;
    m_digest.add(static_cast<uint8_t const*>(source), accepted);
    m_length += accepted;
    return accepted;
}

void ImageStreamWriter::doEof()
{
    m_file->doEof();
}

void ImageStreamWriter::setBlockCount(uint64_t count)
{
    m_blockCount = count;
}
void ImageStreamWriter::setHighest(uint64_t highest)
{
    m_highest = highest;
}
void ImageStreamWriter::finish()
{
    m_finished = true;
}
