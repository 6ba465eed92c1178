#include "copyengine/image/ImageWriter.h"

#include "copyengine/LogLines.h"
#include "copyengine/image/ImageName.h"
#include "copyengine/image/ImageStreamWriter.h"
#include "copyengine/image/StreamType.h"
#include "copyengine/image/ZlibFilter.h"
#include "platform/clock/RTC.h"
#include "runtime/EmbFile.h"
#include "runtime/textio/StrConv.h"

namespace {

Ref<String> text(char const* value)
{
    return String::create(value);
}

ImageDate now()
{
    ImageDate date {};
    Ref<RTC> clock = RTC::create();
    if (!clock)
        return date;
    uint32_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    clock->getDate(&year, &month, &day);
    clock->getTime(&hour, &minute, &second);
    date.day = uint8_t(day);
    date.month = uint8_t(month);
    date.year = uint16_t(year);
    date.hour = uint8_t(hour);
    date.minute = uint8_t(minute);
    date.second = uint8_t(second);
    return date;
}

}

ImageWriter::ImageWriter(Ref<ImageStore> const& store, Ref<Random> const& random, Ref<String> const& imageDirectory,
                         bool compression, uint32_t pieceLimit)
    : m_store(store)
    , m_compression(compression)
    , m_random(random)
    , m_imageDirectory(imageDirectory)
    , m_pieceLimit(pieceLimit)
{
}

ImageWriter::~ImageWriter() = default;

Ref<ImageWriter> ImageWriter::create(Ref<ImageStore> store, Ref<String> directory, Ref<String> name, bool compression,
                                     uint32_t seed, uint32_t pieceLimit)
{
    if (!store || !isStorableImageName(name))
        return Ref<ImageWriter>();
    Ref<Random> random = Random::create();
    Ref<String> withSuffix = name->append(".img");
    Ref<String> imageDirectory = withSuffix ? store->joinPath(directory, withSuffix) : Ref<String>();
    if (!random || !imageDirectory)
        return Ref<ImageWriter>();
    Ref<ImageWriter> writer(new ImageWriter(store, random, imageDirectory, compression, pieceLimit));
    if (!writer)
        return writer;
    if (compression)
        logText(LogLevel::Error, "ZLib support disabled");
    random->seed(seed);
    writer->m_header = ImageHeader::create(name, text("Korvane"), String::create(), now());
    if (!writer->m_header)
        return Ref<ImageWriter>();
    // The decoration makes the image directory and the images folder above it:
    // a place where they cannot be made takes no image.
    if (!writer->decorate("__desktop.ini", "desktop.ini") || !writer->decorate("__korvane.ico", "korvane.ico"))
        return Ref<ImageWriter>();
    writer->markDirectory();
    return writer;
}

bool ImageWriter::decorate(char const* embedded, char const* fileName)
{
    Ref<String> path = m_store->joinPath(m_imageDirectory, text(fileName));
    // Makes the directories of the path; the file itself only once written.
    Ref<OutFilterBase> out = path ? m_store->createFile(path, m_pieceLimit, 0) : Ref<OutFilterBase>();
    if (!out)
        return false;
    Ref<EmbFile> source = EmbFile::open(text(embedded));
    if (!source)
        return true;
    uint32_t const size = source->size();
    uint8_t bytes[256];
    for (uint32_t copied = 0; copied < size;) {
        uint32_t const want = size - copied < sizeof bytes ? size - copied : uint32_t(sizeof bytes);
        uint32_t const got = source->read(bytes, want);
        if (got == 0 || out->write(bytes, got) != got)
            break;
        copied += got;
    }
    out->eof();
    out.release();
    m_store->setAttribute(path, text("hidden"), text("true"));
    return true;
}

uint32_t ImageWriter::indexOf(Ref<String> const& name) const
{
    uint32_t const count = m_header->streams->count();
    for (uint32_t i = 0; i < count; ++i) {
        Ref<String> const own = m_header->streams->get(i)->name;
        if (own && name && own->equals(name))
            return i;
    }
    return count;
}

bool ImageWriter::hasStream(Ref<String> const& name) const
{
    return indexOf(name) < m_header->streams->count();
}

Ref<ImageStreamWriter> ImageWriter::addStream(uint64_t start, bool volume)
{
    // A drawn name that an earlier stream has is moved on, so that names differ.
    uint32_t value = m_random->next(0xFFFFFFFF);
    Ref<String> name = StrConv::str(value, 16);
    for (uint32_t tries = 0; name && hasStream(name) && tries < 0x10000; ++tries)
        name = StrConv::str(++value, 16);
    if (!name || hasStream(name))
        return Ref<ImageStreamWriter>();
    Ref<String> path = m_store->joinPath(m_imageDirectory, name);
    Ref<OutFilterBase> file = path ? m_store->createFile(path, m_pieceLimit, 0) : Ref<OutFilterBase>();
    Ref<StreamDescriptor> descriptor = file ? StreamDescriptor::create(name) : Ref<StreamDescriptor>();
    if (!descriptor)
        return Ref<ImageStreamWriter>();
    descriptor->start = start;
    descriptor->streamType = volume ? StreamType::volume : StreamType::blockRange;
    m_header->addStream(descriptor);
    if (!saveHeader()) {
        m_header->removeStream(name);
        return Ref<ImageStreamWriter>();
    }
    return Ref<ImageStreamWriter>(new ImageStreamWriter(file, Ref<ImageWriter>(this), name, start, volume));
}

uint64_t ImageWriter::getFreeBlocks()
{
    return m_store->getFreeBlocks();
}

bool ImageWriter::addStreamDescriptor(Ref<String> name, uint64_t start, bool volume, bool plain, uint64_t length,
                                      uint64_t blockCount, uint64_t highest, bool finished)
{
    Ref<StreamDescriptor> descriptor = StreamDescriptor::create(name);
    if (!descriptor)
        return false;
    descriptor->start = start;
    descriptor->length = length;
    descriptor->blockCount = blockCount;
    descriptor->highestBlock = highest;
    if (finished)
        descriptor->unfinished = false;
    descriptor->streamType = plain ? StreamType::plainData : volume ? StreamType::volume : StreamType::blockRange;
    return recordStream(descriptor);
}

bool ImageWriter::recordStream(Ref<StreamDescriptor> descriptor)
{
    if (!descriptor)
        return false;
    if (m_compression)
        descriptor->addFilter(Ref<StreamFilter>(new ZlibFilter()));
    Ref<String> const name = descriptor->name;
    // A recorded stream keeps its place among the others.
    uint32_t const place = indexOf(name);
    if (place < m_header->streams->count()) {
        m_header->streams->del(place);
        m_header->streams->ins(place, descriptor);
    } else {
        m_header->addStream(descriptor);
    }
    return saveHeader();
}

Ref<String> ImageWriter::getImageDirectory()
{
    return m_imageDirectory;
}

void ImageWriter::markDirectory()
{
    if (!m_directoryMarked)
        m_directoryMarked = m_store->setAttribute(m_imageDirectory, text("readonly"), text("true"));
}

bool ImageWriter::planStreams(uint32_t count)
{
    m_header->plannedStreams = count;
    return saveHeader();
}

bool ImageWriter::saveHeader()
{
    Ref<String> fileName = m_header->name ? m_header->name->append(".img") : Ref<String>();
    Ref<String> path = fileName ? m_store->joinPath(m_imageDirectory, fileName) : Ref<String>();
    Ref<OutFilterBase> out = path ? m_store->createFile(path, m_pieceLimit, 0) : Ref<OutFilterBase>();
    if (!out)
        return false;
    bool const stored = m_header->store(out);
    out->eof();
    // A store may show the directory only once a file in it is written: the mark
    // the creation could not set is tried again.
    markDirectory();
    return stored;
}
