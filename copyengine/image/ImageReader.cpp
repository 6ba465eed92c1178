#include "copyengine/image/ImageReader.h"

#include "copyengine/LogLines.h"
#include "copyengine/image/BlockSink.h"
#include "copyengine/image/BlockStreamReader.h"
#include "copyengine/image/ImageDescriptorImpl.h"
#include "copyengine/image/ImageName.h"
#include "copyengine/image/StreamType.h"
#include "disk/bootsector/FatBootSector.h"
#include "disk/bootsector/FileSystemSize.h"
#include "disk/bootsector/NtfsBootSector.h"
#include "platform/blockdev/Sector.h"

namespace {

// Keeps the first block of a stream and refuses every later one.
class FirstBlockSink final : public BlockSink {
public:
    bool put(uint64_t block, Ref<InStrm> data) override
    {
        if (m_have)
            return false;
        m_first = block;
        for (uint32_t got = 0; got < Sector::bytes;) {
            uint32_t const n = data->read(m_bytes + got, Sector::bytes - got);
            if (n == 0)
                return false;
            got += n;
        }
        m_have = true;
        return true;
    }
    uint32_t blockSize() override { return Sector::bytes; }

    bool have() const { return m_have; }
    uint64_t first() const { return m_first; }
    uint8_t const* bytes() const { return m_bytes; }

private:
    bool m_have = false;
    uint64_t m_first = 0;
    uint8_t m_bytes[Sector::bytes] = {};
};

bool holdsGrowableVolume(uint8_t const* block)
{
    FatBootSector fat;
    NtfsBootSector ntfs;
    return FatBootSector::decode(block, Sector::bytes, fat) == FatBootSector::Valid
        || NtfsBootSector::decode(block, Sector::bytes, ntfs) == NtfsBootSector::Valid;
}

}

ImageReader::ImageReader(Ref<ImageStore> const& store, Ref<String> const& imageDirectory)
    : m_store(store)
    , m_imageDirectory(imageDirectory)
{
}

ImageReader::~ImageReader() = default;

Ref<ImageReader> ImageReader::create(Ref<ImageStore> store, Ref<String> directory, Ref<String> name)
{
    if (!store)
        return Ref<ImageReader>();
    bool const storable = isStorableImageName(name);
    Ref<String> fileName = storable ? name->append(".img") : Ref<String>();
    Ref<String> imageDirectory = fileName ? store->joinPath(directory, fileName) : Ref<String>();
    Ref<ImageReader> reader(new ImageReader(store, imageDirectory));
    if (!reader || !imageDirectory)
        return reader;
    // An image that is not there has no header to read: no error of the log's.
    Ref<String> const headerPath = store->joinPath(imageDirectory, fileName);
    if (!headerPath || !store->exists(headerPath))
        return reader;
    Ref<InFilterBase> file = store->openFile(headerPath);
    Ref<ImageHeader> header = file ? ImageHeader::create() : Ref<ImageHeader>();
    if (header && header->load(file))
        reader->m_header = header;
    else if (file && header)
        reader->m_headerDamaged = true;
    return reader;
}

Ref<ImageStreamReader> ImageReader::openStream(uint32_t index)
{
    if (!m_header) {
        logText(LogLevel::Warning, "Opening non-existent file");
        return Ref<ImageStreamReader>();
    }
    if (index >= m_header->streams->count())
        return Ref<ImageStreamReader>();
    return ImageStreamReader::create(m_store, m_imageDirectory, m_header->streams->get(index));
}

Ref<String> ImageReader::getImageDirectory()
{
    return m_imageDirectory;
}

Ref<ImageDescriptor> ImageReader::getDescriptor()
{
    if (!m_header)
        return Ref<ImageDescriptor>();
    Ref<ImageDescriptorImpl> descriptor = ImageDescriptorImpl::create(m_header);
    if (!descriptor)
        return Ref<ImageDescriptor>();
    uint32_t index = m_header->streams->count();
    while (index > 0 && m_header->streams->get(index - 1)->streamType != StreamType::volume)
        --index;
    if (index == 0)
        return descriptor;
    Ref<ImageStreamReader> stream = openStream(index - 1);
    Ref<FirstBlockSink> sink(new FirstBlockSink());
    Ref<BlockStreamReader> blocks = stream && sink ? BlockStreamReader::create(0, sink) : Ref<BlockStreamReader>();
    while (blocks && !sink->have() && !blocks->stopped() && !blocks->endSeen()) {
        Ref<DataBuffer> data;
        stream->getData(&data, InFilterBase::anyAmount);
        uint32_t const taken = data && data->length ? blocks->feed(data) : 0;
        stream->consume(taken);
        if (taken == 0)
            break;
    }
    if (!sink || !sink->have())
        return descriptor;
    // The last volume's file system ends where its boot sector says, whatever a
    // used-area stream stores of it: a smaller target cannot take it.
    Ref<StreamDescriptor> const last = m_header->streams->get(index - 1);
    uint64_t const fileSystem = FileSystemSize::fromBootSector(sink->bytes(), Sector::bytes);
    if (fileSystem != 0 && sink->first() == 0 && last->start + fileSystem <= 0x100000000ull)
        descriptor->setVolumeEnd(last->start + fileSystem);
    if (holdsGrowableVolume(sink->bytes()))
        descriptor->setSizeLimits(true, descriptor->getSourceSize(), ~uint64_t(0), ~uint64_t(0));
    return descriptor;
}
