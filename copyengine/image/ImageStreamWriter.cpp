#include "copyengine/image/ImageStreamWriter.h"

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
    if (m_writer)
        m_writer->addStreamDescriptor(m_name, m_start, m_volume, false, m_length, m_blockCount, m_highest, m_finished);
}

void ImageStreamWriter::doGetBuffer(Ref<MemBufferStream>* out)
{
    m_file->doGetBuffer(out);
}

uint32_t ImageStreamWriter::doCommit(uint32_t count)
{
    uint32_t const accepted = m_file->doCommit(count);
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
