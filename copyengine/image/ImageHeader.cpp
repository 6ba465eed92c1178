#include "copyengine/image/ImageHeader.h"

#include "copyengine/image/ImageLog.h"
#include "copyengine/image/ImageRecords.h"
#include "runtime/ByteOrder.h"
#include "runtime/Mem.h"

using namespace ImageRecords;


namespace {

bool fail(char const* message)
{
    ImageLog::write(ImageLog::error, message);
    return false;
}

}

ImageHeader::ImageHeader()
    : creator(String::create())
    , comment(String::create())
    , streams(TList<Ref<StreamDescriptor>>::create())
    , date {}
{
}

ImageHeader::~ImageHeader() = default;

Ref<ImageHeader> ImageHeader::create()
{
    Ref<ImageHeader> header(new ImageHeader());
    if (!header || !header->creator || !header->comment || !header->streams)
        return Ref<ImageHeader>();
    return header;
}

Ref<ImageHeader> ImageHeader::create(Ref<String> name, Ref<String> creator, Ref<String> comment, ImageDate date)
{
    Ref<ImageHeader> header = create();
    if (!header)
        return header;
    header->name = name;
    header->creator = creator;
    header->comment = comment;
    header->date = date;
    return header;
}

void ImageHeader::addStream(Ref<StreamDescriptor> stream)
{
    streams->ins(streams->count(), stream);
}

void ImageHeader::removeStream(Ref<String> streamName)
{
    for (uint32_t i = 0; i < streams->count(); ++i) {
        Ref<StreamDescriptor> stream = streams->get(i);
        if (stream->name && stream->name->equals(streamName)) {
            streams->del(i);
            return;
        }
    }
}

bool ImageHeader::store(Ref<OutStrm> out)
{
    if (!out)
        return false;
    OutStrm& stream = *out;
    uint8_t head[8];
    Mem::copy(magic, head, 4);
    ByteOrder::writeLe32(head + 4, version);
    // Every write is checked: a header cut short must not pass for written.
    uint8_t dateBytes[ImageDate::storedSize];
    date.encode(dateBytes);
    bool written = writeFully(stream, head, 8) == 8 && writeStringRecord(tagName, name, stream)
        && writeStringRecord(tagCreator, creator, stream) && writeStringRecord(tagComment, comment, stream)
        && writeRecord(tagDate, dateBytes, ImageDate::storedSize, stream);
    for (uint32_t i = 0; written && i < streams->count(); ++i)
        written = writeRecord(tagStream, nullptr, 0, stream) && streams->get(i)->store(out);
    return written;
}

bool ImageHeader::load(Ref<InStrm> in)
{
    if (!in)
        return false;
    return loadRecords(in);
}

bool ImageHeader::loadRecords(Ref<InStrm> const& stream)
{
    InStrm& in = *stream;
    uint8_t head[8];
    if (readFully(in, head, 8) < 8 || !Mem::equal(head, magic, 4) || ByteOrder::readLe32(head + 4) != version)
        return fail("Wrong image tag/version");

    while (streams->count() > 0)
        streams->del(streams->count() - 1);

    for (;;) {
        uint32_t tag = 0;
        uint32_t size = 0;
        switch (readTagAndSize(in, &tag, &size)) {
        case TagRead::end:
            return true;
        case TagRead::cutTag:
            return fail("Wrong format");
        case TagRead::cutSize:
            return fail("Couldn't read size!");
        case TagRead::record:
            break;
        }

        switch (tag) {
        case tagName:
            if (size >= maxStringBytes)
                return fail("Name too long!");
            if (!readString(in, size, &name))
                return fail("Wrong format");
            break;
        case tagCreator:
            if (size >= maxStringBytes)
                return fail("Creator too long!");
            if (!readString(in, size, &creator))
                return fail("Wrong format");
            break;
        case tagComment:
            if (size >= maxStringBytes)
                return fail("Comment too long!");
            if (!readString(in, size, &comment))
                return fail("Wrong format");
            break;
        case tagDate: {
            if (size != ImageDate::storedSize)
                return fail("Date has wrong format");
            uint8_t dateBytes[ImageDate::storedSize];
            if (readFully(in, dateBytes, ImageDate::storedSize) < ImageDate::storedSize)
                return fail("Wrong format");
            date = ImageDate::decode(dateBytes);
            break;
        }
        case tagStream: {
            // The descriptor's records follow directly; this record's size is not used.
            Ref<StreamDescriptor> descriptor = StreamDescriptor::create();
            if (!descriptor || !descriptor->load(stream))
                return fail("Unable to read stream descriptor");
            if (!streams->ins(streams->count(), descriptor))
                return fail("Unable to read stream descriptor");
            break;
        }
        default:
            if (!skip(in, size))
                return fail("Wrong format");
            break;
        }
    }
}
