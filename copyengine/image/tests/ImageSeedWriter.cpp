// korvane-image-seeds: writes what the image writer stores, in the input form of
// the image fuzz targets (a leading byte that sets how the bytes are handed out):
//
//   korvane-image-seeds headers|descriptors|streams|directories DIRECTORY
//
// headers: image headers with names, texts, a date and stream descriptors;
// descriptors: descriptors alone; streams: block streams of small devices with
// runs of used blocks, in the block sizes the stream target reads (4 to 16 bytes);
// directories: whole image directories of the image writer, file by file (a u8
// name length, the name, a u32 size, the bytes), named "seed".
#include "copyengine/BadRangeList.h"
#include "copyengine/Log.h"
#include "copyengine/image/BlockStreamWriter.h"
#include "copyengine/image/ImageHeader.h"
#include "copyengine/image/ImageStreamWriter.h"
#include "copyengine/image/ImageWriter.h"
#include "copyengine/image/RangeExtents.h"
#include "copyengine/image/StreamDescriptor.h"
#include "copyengine/image/StreamType.h"
#include "copyengine/image/ZlibFilter.h"
#include "copyengine/image/tests/support/MemoryImageStore.h"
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
    Ref<ImageHeader> empty = ImageHeader::create(String::create(""), String::create(""), String::create(""), date);
    return writeSeed(directory + "/plain", 0, stored(*plain)) && writeSeed(directory + "/volumes", 5, stored(*volumes))
            && writeSeed(directory + "/empty", 15, stored(*empty))
        ? 0
        : 1;
}

int descriptors(std::string const& directory)
{
    bool written = true;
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
        std::string seed;
        for (auto const& [name, bytes] : store->files) {
            uint32_t const size = uint32_t(bytes.size());
            seed += char(name.size());
            seed += name;
            for (int i = 0; i < 4; ++i)
                seed += char(size >> (8 * i));
            seed += bytes;
        }
        std::ofstream out(directory + "/" + shape.name, std::ios::binary);
        out << seed;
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
    if (argc != 3) {
        std::fprintf(stderr, "usage: korvane-image-seeds headers|descriptors|streams|directories DIRECTORY\n");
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
    std::fprintf(stderr, "korvane-image-seeds: no seeds of kind %s\n", argv[1]);
    return 2;
}
