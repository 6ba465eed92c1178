/*
 * Keeps an image's header in memory and moves it to and from a stream of tagged records. Storing
 * writes the magic and version, the header's own records, the planned stream count and a digest,
 * and then each stream descriptor behind an empty marker record. Loading reads records until the
 * input ends and hands the stream to a new descriptor at each marker. A successful load does not
 * compare the digest or the planned count, so recordsIntact and isUnfinished are to be asked
 * afterwards.
 */
#include "copyengine/image/ImageHeader.h"

#include "copyengine/LogLines.h"
#include "copyengine/image/ImageRecords.h"
#include "copyengine/image/RecordLoad.h"
#include "copyengine/image/StreamDigest.h"
#include "runtime/ByteOrder.h"
#include "runtime/Mem.h"

using namespace ImageRecords;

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
    // The members are allocated too, and later methods use the stream list without a check, so a
    // header with one missing is not handed out.
    if (!header || !header->creator || !header->comment || !header->streams)
        return Ref<ImageHeader>();
    return header;
}

Ref<ImageHeader> ImageHeader::create(Ref<String> name, Ref<String> creator, Ref<String> comment, ImageDate date)
{
    Ref<ImageHeader> header = create();
    if (!header)
        return header;
    // The strings are taken as given, so an empty Ref replaces the empty string set by the
    // constructor. The planned stream count stays 0 until the caller sets it.
    header->name = name;
    header->creator = creator;
    header->comment = comment;
    header->date = date;
    return header;
}

bool ImageHeader::isUnfinished() const
{
    // Catches a file cut off between two streams, which loads without error: with 4 planned and 2
    // loaded the image is unfinished. A planned count of 0 never triggers this.
    if (streams->count() < plannedStreams)
        return true;
    for (uint32_t i = 0; i < streams->count(); ++i) {
        if (streams->get(i)->unfinished)
            return true;
    }
    return false;
}

namespace {

// Numbers enter the digest as little-endian bytes, so the same header gives the same digest on a
// machine of either byte order.
void addU64(StreamDigest& digest, uint64_t value)
{
    uint8_t bytes[8];
    ByteOrder::writeLe64(bytes, value);
    digest.add(bytes, 8);
}

void addU32(StreamDigest& digest, uint32_t value)
{
    uint8_t bytes[4];
    ByteOrder::writeLe32(bytes, value);
    digest.add(bytes, 4);
}

}

// The order and width of the numbers added here are part of the file format. Changing them would
// make recordsIntact turn down headers stored before the change.
uint32_t ImageHeader::digestOfRecords() const
{
    StreamDigest digest;
    addU32(digest, plannedStreams);
    for (uint32_t i = 0; i < streams->count(); ++i) {
        StreamDescriptor const& stream = *streams->get(i);
        addU64(digest, stream.start);
        addU64(digest, stream.length);
        addU64(digest, stream.blockCount);
        addU32(digest, stream.streamType);
        addU64(digest, stream.highestBlock);
        addU64(digest, stream.sourceExtent);
        // What the descriptor stores: the digest and the unreadable ranges only
        // with the digest.
        uint8_t const flags = uint8_t((stream.hasDigest ? 1 : 0) | (stream.unfinished ? 2 : 0));
        digest.add(&flags, 1);
        addU32(digest, stream.hasDigest ? stream.digest : 0);
        uint32_t const ranges = stream.hasDigest ? stream.unreadable.count() : 0;
        // The count goes in ahead of the ranges, so the digest also covers where one stream's
        // ranges stop and the next stream's numbers begin.
        addU32(digest, ranges);
        for (uint32_t r = 0; r < ranges; ++r) {
            BadRangeList::Range const range = stream.unreadable.get(r);
            addU64(digest, range.first);
            addU64(digest, range.last);
        }
    }
    return digest.value();
}

bool ImageHeader::recordsIntact() const
{
    // The digest is computed from the descriptors as they are now, so adding, removing or changing
    // a stream after a load makes a loaded digest fail.
    return !hasRecordsDigest || recordsDigest == digestOfRecords();
}

void ImageHeader::addStream(Ref<StreamDescriptor> stream)
{
    // Appending keeps stream order, which is the order store writes and the digest follows.
    streams->ins(streams->count(), stream);
}

void ImageHeader::removeStream(Ref<String> streamName)
{
    for (uint32_t i = 0; i < streams->count(); ++i) {
        Ref<StreamDescriptor> stream = streams->get(i);
        // Streams without a name are passed over. Returning right after the deletion also spares
        // the loop from indexes that have shifted.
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
    // The chain stops at the first record that fails, and the tests on written below then keep
    // anything more from being written.
    bool written = writeFully(stream, head, 8) == 8 && writeStringRecord(tagName, name, stream)
        && writeStringRecord(tagCreator, creator, stream) && writeStringRecord(tagComment, comment, stream)
        && writeRecord(tagDate, dateBytes, ImageDate::storedSize, stream);
    // A count of 0 is left out, and load reads its absence back as 0.
    if (written && plannedStreams != 0) {
        uint8_t planned[4];
        ByteOrder::writeLe32(planned, plannedStreams);
        written = writeRecord(tagPlannedStreams, planned, 4, stream);
    }
    if (written)
        written = writeU32Record(tagRecordsDigest, digestOfRecords(), stream);
    // The empty record only announces a descriptor, whose own records come straight after it. Both
    // must succeed for the loop to go on.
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
    // This check comes before anything is reset, so input with a wrong head leaves the header as
    // it was. The version must match exactly.
    if (readFully(in, head, 8) < 8 || !Mem::equal(head, magic, 4) || ByteOrder::readLe32(head + 4) != version)
        return logFail("Wrong image tag/version");

    // Streams, planned count and digest from an earlier load are dropped, as the records may not
    // mention them. Name, creator, comment and date keep their old values unless a record replaces
    // them.
    while (streams->count() > 0)
        streams->del(streams->count() - 1);
    plannedStreams = 0;
    hasRecordsDigest = false;
    recordsDigest = 0;

    // Records are taken in whatever order they come, and a repeated one replaces the value read
    // before, except that each stream record adds a stream.
    for (;;) {
        uint32_t tag = 0;
        uint32_t size = 0;
        RecordLoad::Head const next = RecordLoad::readHead(in, &tag, &size);
        // The one successful way out: the input ended where a new record would begin.
        if (next == RecordLoad::Head::end)
            return true;
        if (next == RecordLoad::Head::broken)
            return false;

        switch (tag) {
        case tagName:
            if (!RecordLoad::loadString(in, size, &name, "Name too long!"))
                return false;
            break;
        case tagCreator:
            if (!RecordLoad::loadString(in, size, &creator, "Creator too long!"))
                return false;
            break;
        case tagComment:
            if (!RecordLoad::loadString(in, size, &comment, "Comment too long!"))
                return false;
            break;
        case tagDate: {
            // The size has to match exactly, since exactly that many bytes are read and the next
            // record head is expected right behind them.
            if (size != ImageDate::storedSize)
                return logFail("Date has wrong format");
            uint8_t dateBytes[ImageDate::storedSize];
            if (readFully(in, dateBytes, ImageDate::storedSize) < ImageDate::storedSize)
                return logFail("Wrong format");
            date = ImageDate::decode(dateBytes);
            break;
        }
        case tagPlannedStreams: {
            uint8_t planned[4];
            if (size != 4 || readFully(in, planned, 4) < 4)
                return logFail("Wrong format");
            plannedStreams = ByteOrder::readLe32(planned);
            break;
        }
        case tagRecordsDigest:
            if (size != 4 || !readU32(in, &recordsDigest))
                return logFail("Wrong format");
            hasRecordsDigest = true;
            break;
        case tagStream: {
            // The descriptor's records follow directly; this record's size is not used.
            Ref<StreamDescriptor> descriptor = StreamDescriptor::create();
            // The descriptor reads from the same stream, so the next record head is read from
            // wherever its load stopped.
            if (!descriptor || !descriptor->load(stream))
                return logFail("Unable to read stream descriptor");
            if (!streams->ins(streams->count(), descriptor))
                return logFail("Unable to read stream descriptor");
            break;
        }
        default:
            // An unknown tag is stepped over by its size, so a header with additional kinds of
            // records still loads.
            if (!skip(in, size))
                return logFail("Wrong format");
            break;
        }
    }
}
