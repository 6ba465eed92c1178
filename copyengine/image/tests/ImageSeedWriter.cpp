// korvane-image-seeds: writes what the image writer stores, in the input form of
// the image fuzz targets (a leading byte that sets how the bytes are handed out):
//
//   korvane-image-seeds headers|descriptors|streams|directories|restores DIRECTORY [DRIVE...]
//
// headers: image headers with names, texts, a date and stream descriptors;
// descriptors: descriptors alone; streams: block streams of small devices with
// runs of used blocks, in the block sizes the stream target reads (4 to 16 bytes);
// directories: whole image directories of the image writer, file by file (a u8
// name length, the name, a u32 size, the bytes), named "seed";
// restores: images that the image-creating task makes of the drives named after
// the directory, whole and damaged, in the restore target's form.
#include "copyengine/BadRangeList.h"
#include "copyengine/Log.h"
#include "copyengine/image/BlockStreamWriter.h"
#include "copyengine/image/FSImageAccessorFactory.h"
#include "copyengine/image/ImageCreateTask.h"
#include "copyengine/image/ImageHeader.h"
#include "copyengine/image/ImageStreamWriter.h"
#include "copyengine/image/ImageWriter.h"
#include "copyengine/image/RangeExtents.h"
#include "copyengine/image/StreamDescriptor.h"
#include "copyengine/image/StreamType.h"
#include "copyengine/image/ZlibFilter.h"
#include "copyengine/image/fuzz/support/RestoreFuzzInput.h"
#include "copyengine/image/tests/support/MemoryImageStore.h"
#include "copyengine/keenmove/tests/support/KeenmoveRuns.h"
#include "copyengine/sectorcopy/tests/support/FaultyBlockDev.h"
#include "disk/tests/support/FakeBlockDev.h"
#include "runtime/PMem.h"
#include "runtime/tests/support/FakeKernel.h"
#include "runtime/textio/tests/support/TestStreams.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace {

bool writeSeed(std::string const& path, char lead, std::string const& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out << lead << bytes;
    return bool(out);
}

std::string stored(Storable& storable)
{
    Ref<CaptureOutStrm> out = CaptureOutStrm::create();
    storable.store(Ref<OutStrm>(out));
    return out->text();
}

Ref<StreamDescriptor> descriptor(char const* name, uint32_t type, uint64_t blocks, bool unfinished, bool zlib)
{
    Ref<StreamDescriptor> made = StreamDescriptor::create(String::create(name));
    made->streamType = type;
    made->start = 0x800;
    made->length = blocks * 512 + 0x40;
    made->blockCount = blocks;
    made->highestBlock = blocks ? blocks * 2 - 1 : 0;
    made->unfinished = unfinished;
    if (zlib)
        made->addFilter(Ref<StreamFilter>(new ZlibFilter()));
    return made;
}

// A finished stream as new images record it: its source extent, its data's
// digest and the blocks its creation could not read.
Ref<StreamDescriptor> checkedDescriptor()
{
    Ref<StreamDescriptor> made = descriptor("3", StreamType::volume, 200, false, false);
    made->sourceExtent = 0x1000;
    made->hasDigest = true;
    made->digest = 0x6A5B4C3D;
    made->unreadable.insert(4, 6, 0);
    made->unreadable.insert(100, 100, 0);
    return made;
}

int headers(std::string const& directory)
{
    ImageDate const date { 14, 12, 2024, 17, 30, 5 };
    Ref<ImageHeader> plain = ImageHeader::create(String::create("Backup"), String::create("Korvane"),
                                                 String::create("A whole disk"), date);
    plain->addStream(descriptor("data", StreamType::plainData, 4096, false, false));
    Ref<ImageHeader> volumes = ImageHeader::create(String::create("Two volumes"), String::create("Korvane"),
                                                   String::create(""), date);
    volumes->addStream(descriptor("0", StreamType::volume, 20000, false, false));
    volumes->addStream(descriptor("1", StreamType::volume, 12, true, true));
    volumes->addStream(descriptor("2", StreamType::blockRange, 63, false, false));
    volumes->addStream(checkedDescriptor());
    Ref<ImageHeader> empty = ImageHeader::create(String::create(""), String::create(""), String::create(""), date);
    return writeSeed(directory + "/plain", 0, stored(*plain)) && writeSeed(directory + "/volumes", 5, stored(*volumes))
            && writeSeed(directory + "/empty", 15, stored(*empty))
        ? 0
        : 1;
}

int descriptors(std::string const& directory)
{
    bool written = true;
    written &= writeSeed(directory + "/checked", 1, stored(*checkedDescriptor()));
    written &= writeSeed(directory + "/volume", 0, stored(*descriptor("0", StreamType::volume, 20000, false, false)));
    written &= writeSeed(directory + "/unfinished", 3, stored(*descriptor("1", StreamType::volume, 12, true, true)));
    written &= writeSeed(directory + "/range", 8, stored(*descriptor("2", StreamType::blockRange, 63, false, false)));
    return written ? 0 : 1;
}

// The block stream of a device of 512-byte blocks over the runs (first and last block).
std::string blockStream(std::vector<std::pair<uint32_t, uint32_t>> const& runs, uint32_t blockSize, uint32_t fill)
{
    Ref<MemoryBlockDev> device = MemoryBlockDev::create(512, blockSize);
    for (uint32_t block = 0; block < 512; ++block)
        std::memset(device->block(block), int(block * 7 + fill), blockSize);
    Ref<PMem> memory = PMem::create(16 * blockSize, false, 0);
    device->attach(memory);
    BadRangeList list;
    for (auto const& run : runs)
        list.insert(run.first, run.second, 0);
    Ref<BlockStreamWriter> writer = BlockStreamWriter::create(Ref<BlockDev>(device), RangeExtents::create(list), 0,
                                                              memory, BlockStreamWriter::recordBadRanges);
    std::string stream;
    char piece[4096];
    while (writer) {
        uint32_t const got = writer->read(piece, sizeof piece);
        if (got == 0)
            break;
        stream.append(piece, got);
    }
    return writer && writer->isDone() ? stream : std::string();
}

std::string le32(uint32_t value)
{
    std::string bytes;
    for (int i = 0; i < 4; ++i)
        bytes += char(value >> (8 * i));
    return bytes;
}

// The files of a store as the directory targets read them.
std::string fileRecords(imagetest::MemoryImageStore::Files const& files)
{
    std::string records;
    for (auto const& [name, bytes] : files)
        records += char(name.size()) + name + le32(uint32_t(bytes.size())) + bytes;
    return records;
}

int directories(std::string const& directory)
{
    struct Stream {
        uint64_t start;
        bool volume;
        std::vector<std::pair<uint32_t, uint32_t>> runs;
        bool finished;
    };
    struct Shape {
        char const* name;
        uint32_t pieceLimit;
        std::vector<Stream> streams;
    };
    std::vector<Shape> const shapes = {
        { "one-volume", ImageWriter::defaultPieceLimit, { { 63, true, { { 0, 40 }, { 100, 103 } }, true } } },
        { "pieces", 0x2000, { { 0, false, { { 0, 0 } }, true }, { 2048, true, { { 0, 60 } }, true } } },
        { "unfinished", 0x3000, { { 63, true, { { 5, 9 } }, true }, { 1000, true, { { 0, 3 } }, false } } },
    };
    for (Shape const& shape : shapes) {
        Ref<imagetest::MemoryImageStore> store(new imagetest::MemoryImageStore());
        {
            Ref<ImageWriter> image = ImageWriter::create(Ref<ImageStore>(store), String::create(""),
                                                         String::create("seed"), false, 7, shape.pieceLimit);
            if (!image)
                return 1;
            for (Stream const& plan : shape.streams) {
                std::string const bytes = blockStream(plan.runs, 512, uint32_t(plan.start));
                Ref<ImageStreamWriter> stream = image->addStream(plan.start, plan.volume);
                if (bytes.empty() || !stream)
                    return 1;
                for (size_t done = 0; done < bytes.size();) {
                    Ref<MemBufferStream> buffer;
                    stream->getBuffer(&buffer);
                    size_t const part = std::min<size_t>(bytes.size() - done, buffer ? buffer->capacity : 0);
                    if (part == 0)
                        return 1;
                    std::memcpy(buffer->data, bytes.data() + done, part);
                    if (stream->commit(uint32_t(part)) != part)
                        return 1;
                    done += part;
                }
                uint64_t blocks = 0;
                for (auto const& run : plan.runs)
                    blocks += run.second - run.first + 1;
                stream->setBlockCount(blocks);
                stream->setHighest(plan.runs.back().second);
                stream->eof();
                if (plan.finished)
                    stream->finish();
            }
        }
        std::ofstream out(directory + "/" + shape.name, std::ios::binary);
        out << fileRecords(store->files);
        if (!out)
            return 1;
    }
    return 0;
}

// What the image-creating task makes of a drive, on a store in memory.
struct Created {
    Ref<imagetest::MemoryImageStore> store;
    bool made = false;
};

Created createImage(Ref<BlockDev> const& source, bool compression, bool deferErrors)
{
    constexpr uint32_t bufferBytes = 0x8000;
    constexpr uint32_t pieceLimit = 0x4000;
    Created created { Ref<imagetest::MemoryImageStore>(new imagetest::MemoryImageStore()) };
    Ref<BackupSettings> settings = BackupSettings::create();
    Ref<PMem> memory = PMem::create(bufferBytes, false, 0);
    Ref<FSImageAccessorFactory> place = FSImageAccessorFactory::create(Ref<ImageStore>(created.store));
    Ref<TList<Ref<ImageAccessor>>> places = TList<Ref<ImageAccessor>>::create();
    if (!source || !settings || !memory || !place || !places || !places->ins(0, Ref<ImageAccessor>(place)))
        return created;
    settings->setName(String::create(imagetest::restoreImageName));
    settings->setBufferBytes(bufferBytes);
    settings->setUsedOnly(true);
    settings->setVerify(false);
    settings->setCompression(compression);
    settings->setDeferErrors(deferErrors);
    place->setPieceLimit(pieceLimit);
    source->attach(memory);
    Ref<ImageCreateTask> task = ImageCreateTask::create(source, Ref<PMemWindow>(new PMemWindow(memory, 0, bufferBytes)),
                                                        places, settings);
    created.made = task && kmtest::runToEnd(*task) && task->getErrorCode() == 0;
    return created;
}

std::string pieceOf(std::string const& name, uint32_t piece)
{
    return textOf(ImageStore::pieceName(String::create(name.c_str()), piece));
}

// The first piece of the largest block stream's data file.
std::string largestStream(imagetest::MemoryImageStore::Files const& files)
{
    std::string found;
    size_t largest = 0;
    for (auto const& [name, bytes] : files) {
        if (bytes.compare(0, 4, "BLOC") == 0 && bytes.size() > largest) {
            largest = bytes.size();
            found = name;
        }
    }
    return found;
}

enum class Damage {
    None,
    NoEndMark,
    MissingPiece,
    TruncatedPiece,
    StreamLeftOut,
    Unfinished,
    CountChanged,
    StartMoved,
    Overlapping,
    Old,
    DataFlipped
};

// The image's header, changed in its second stream, stored back in its file.
bool changeHeader(imagetest::MemoryImageStore& store, Damage damage)
{
    Ref<ImageReader> image = ImageReader::create(Ref<ImageStore>(&store),
                                                 String::create(ImageAccessor::imagesDirectory),
                                                 String::create(imagetest::restoreImageName));
    if (!image || !image->hasHeader() || image->header()->streams->count() < 2)
        return false;
    Ref<ImageHeader> header = image->header();
    if (damage == Damage::StreamLeftOut) {
        header->streams->del(1);
    } else if (damage == Damage::Unfinished) {
        header->streams->get(1)->unfinished = true;
    } else if (damage == Damage::StartMoved) {
        header->streams->get(1)->start += 1;
    } else if (damage == Damage::Overlapping) {
        header->streams->get(1)->start -= 2;
        header->streams->get(1)->sourceExtent += 2;
    } else if (damage == Damage::Old) {
        // As an older writer stored it: no records of the checks.
        for (uint32_t k = 0; k < header->streams->count(); ++k) {
            header->streams->get(k)->sourceExtent = 0;
            header->streams->get(k)->hasDigest = false;
            header->streams->get(k)->unreadable = BadRangeList();
        }
    } else {
        header->streams->get(1)->blockCount -= 1;
    }
    Ref<CaptureOutStrm> bytes = CaptureOutStrm::create();
    std::string const path = imagetest::restoreHeaderPath();
    if (!header->store(Ref<OutStrm>(bytes)) || !store.files.count(path) || store.files.count(pieceOf(path, 1)))
        return false;
    store.files[path] = bytes->text();
    return true;
}

bool damageImage(imagetest::MemoryImageStore& store, Damage damage)
{
    std::string const data = largestStream(store.files);
    if (data.empty())
        return false;
    switch (damage) {
    case Damage::None:
        return true;
    case Damage::NoEndMark: {
        // The end mark is in the last piece.
        uint32_t last = 0;
        while (store.files.count(pieceOf(data, last + 1)))
            ++last;
        std::string& bytes = store.files[pieceOf(data, last)];
        size_t const mark = bytes.rfind("BLOC");
        if (mark == std::string::npos)
            return false;
        bytes.resize(mark);
        return true;
    }
    case Damage::DataFlipped: {
        std::string& bytes = store.files[data];
        if (bytes.size() < 600)
            return false;
        bytes[300] = char(bytes[300] ^ 0x04);
        return true;
    }
    case Damage::MissingPiece:
    case Damage::TruncatedPiece: {
        std::string const piece = pieceOf(data, 1);
        if (!store.files.count(piece))
            return false;
        if (damage == Damage::MissingPiece)
            store.files.erase(piece);
        else
            store.files[piece].resize(store.files[piece].size() / 2);
        return true;
    }
    default:
        return changeHeader(store, damage);
    }
}

// Images of the drives: small (two FAT12 partitions), mixed (FAT12 and NTFS) and
// a floppy without a table; the damaged ones as the restore must refuse them.
int restores(std::string const& directory, std::vector<std::string> const& drives)
{
    using namespace imagetest::RestoreOption;
    if (drives.size() != 3)
        return 2;
    struct Seed {
        char const* name;
        size_t drive;
        bool compression;
        bool deferErrors;
        Damage damage;
        uint8_t options;
        bool unreadable = false; // blocks that fail for ever
    };
    std::vector<Seed> const seeds = {
        { "small", 0, false, false, Damage::None, verify },
        { "small-resize", 0, false, false, Damage::None, resize | verify },
        { "small-two", 0, false, false, Damage::None, twoTargets | overlapIo },
        { "small-no-end-mark", 0, false, false, Damage::NoEndMark, verify },
        { "small-missing-piece", 0, false, false, Damage::MissingPiece, resize },
        { "small-truncated-piece", 0, false, false, Damage::TruncatedPiece, 0 },
        { "small-stream-left-out", 0, false, false, Damage::StreamLeftOut, verify },
        { "small-unfinished", 0, false, false, Damage::Unfinished, resize },
        { "small-count-changed", 0, false, false, Damage::CountChanged, 0 },
        { "small-deferred", 0, false, true, Damage::None, verify },
        { "small-unreadable", 0, false, true, Damage::None, verify, true },
        { "small-unreadable-halves", 0, false, false, Damage::None, 0, true },
        { "small-start-moved", 0, false, false, Damage::StartMoved, verify },
        { "small-overlapping", 0, false, false, Damage::Overlapping, 0 },
        { "small-old", 0, false, false, Damage::Old, verify },
        { "small-data-flipped", 0, false, false, Damage::DataFlipped, verify },
        { "mixed", 1, false, false, Damage::None, verify | resize },
        { "mixed-compressed", 1, true, false, Damage::None, verify },
        { "mixed-deferred", 1, true, true, Damage::None, resize | overlapIo },
        { "floppy", 2, false, false, Damage::None, resize | verify },
    };
    for (Seed const& seed : seeds) {
        Ref<ImageFileBlockDev> drive = ImageFileBlockDev::open(drives[seed.drive]);
        if (!drive)
            return 1;
        uint32_t const blocks = drive->blockCount();
        Ref<BlockDev> source(drive);
        if (seed.deferErrors || seed.unreadable) {
            // Blocks of the first volume's tables and first data fail in the copy
            // pass and read in the retry pass: they come twice in the stream. Or
            // they never read: the image holds them as zeros and lists them.
            Ref<FaultyBlockDev> faulty = FaultyBlockDev::create(source);
            if (!faulty)
                return 1;
            uint32_t const times = seed.unreadable ? FaultyBlockDev::always : 2;
            faulty->failReads(64, 2, times);
            faulty->failReads(80, 3, times);
            source = Ref<BlockDev>(faulty);
        }
        Created const created = createImage(source, seed.compression, seed.deferErrors);
        if (!created.made || !damageImage(*created.store, seed.damage)) {
            std::fprintf(stderr, "korvane-image-seeds: no seed %s\n", seed.name);
            return 1;
        }
        // Larger targets for the growth.
        uint32_t const targetBlocks = seed.options & resize ? blocks + blocks / 2 : blocks;
        std::ofstream out(directory + "/" + seed.name, std::ios::binary);
        out << char(seed.options) << le32(targetBlocks) << fileRecords(created.store->files);
        if (!out)
            return 1;
    }
    return 0;
}

int streams(std::string const& directory)
{
    struct Shape {
        char const* name;
        uint32_t blockSize;
        std::vector<std::pair<uint32_t, uint32_t>> runs; // first and last block
        uint32_t piece;
    };
    std::vector<Shape> const shapes = {
        { "one-run", 4, { { 0, 7 } }, 1 },
        { "gaps", 8, { { 1, 2 }, { 5, 5 }, { 9, 30 } }, 17 },
        { "large", 16, { { 0, 300 }, { 400, 401 } }, 39 },
        { "empty", 12, {}, 5 },
    };
    for (Shape const& shape : shapes) {
        std::string const bytes = blockStream(shape.runs, shape.blockSize, 1);
        if (bytes.empty()
            || !writeSeed(directory + "/" + shape.name, char(shape.blockSize / 4 - 1), char(shape.piece - 1) + bytes))
            return 1;
    }
    return 0;
}

}

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(
            stderr,
            "usage: korvane-image-seeds headers|descriptors|streams|directories|restores DIRECTORY [DRIVE...]\n");
        return 2;
    }
    FakeKernel::start().setRecording(false);
    Log::instance()->setLevel(0);
    std::string const kind = argv[1];
    if (kind == "headers")
        return headers(argv[2]);
    if (kind == "descriptors")
        return descriptors(argv[2]);
    if (kind == "streams")
        return streams(argv[2]);
    if (kind == "directories")
        return directories(argv[2]);
    if (kind == "restores")
        return restores(argv[2], std::vector<std::string>(argv + 3, argv + argc));
    std::fprintf(stderr, "korvane-image-seeds: no seeds of kind %s\n", argv[1]);
    return 2;
}
