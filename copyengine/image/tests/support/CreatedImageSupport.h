#pragma once

// What a created image holds, read back with the block stream reader: its
// streams' numbers and every block they deliver (a block delivered again, as
// the retry pass does, replaces the first copy), compared with the source.

#include "copyengine/fat/tests/support/FatTestSupport.h"
#include "copyengine/image/BlockStreamReader.h"
#include "copyengine/image/ImageReader.h"
#include "copyengine/image/ImageStreamReader.h"
#include "copyengine/image/tests/support/BlockMapSink.h"
#include "copyengine/image/tests/support/PlaceTestSupport.h"
#include "copyengine/image/tests/support/StoreTestSupport.h"
#include "copyengine/keenmove/tests/support/KeenmoveFixtures.h"

#include <map>
#include <string>
#include <vector>

namespace createdimage {

struct StreamInfo {
    uint64_t start;
    bool volume;
    uint64_t blockCount;
    uint64_t highest;
    bool endSeen;
};

struct Contents {
    std::vector<StreamInfo> streams;
    std::map<uint64_t, std::string> blocks; // absolute block number -> bytes
};

inline Contents decode(ImageReader& image)
{
    Contents contents;
    for (uint32_t k = 0;; ++k) {
        Ref<ImageStreamReader> stream = image.openStream(k);
        if (!stream)
            break;
        Ref<BlockStreamReader> reader = BlockStreamReader::create(
            stream->getStart(), Ref<BlockSink>(new imagetest::BlockMapSink(contents.blocks)));
        std::string const bytes = storetest::readAll(*stream);
        reader->write(bytes.data(), uint32_t(bytes.size()));
        contents.streams.push_back({ stream->getStart(), stream->isVolume(), stream->getBlockCount(),
                                     stream->getHighest(), reader->endSeen() });
    }
    return contents;
}

// The blocks of the runs that the image lacks or holds otherwise than the source
// file, as text (empty when all agree).
inline std::string mismatches(Contents const& contents, std::string const& sourceImage, fattest::Runs const& runs)
{
    std::string const source = fattest::readFile(sourceImage);
    std::string out;
    for (auto const& run : runs) {
        for (uint64_t b = run.first; b <= run.second && out.size() < 400; ++b) {
            auto found = contents.blocks.find(b);
            if (found == contents.blocks.end())
                out += "missing " + std::to_string(b) + "; ";
            else if (found->second != source.substr(size_t(b) * 512, 512))
                out += "differs " + std::to_string(b) + "; ";
        }
    }
    return out;
}

// Storage places large enough for the fixture drives' images, the drives, and
// what their images must hold.
class CreatedImageTest : public placetest::PlaceTest {
protected:
    void SetUp() override
    {
        placetest::PlaceTest::SetUp();
        if (!onFat())
            return;
        bool const fat32 = GetParam() == placetest::Place::fat32;
        image = scratch.path("storage.img");
        ASSERT_TRUE(fattest::makeImage(image, fat32 ? 140000 : 65536, fat32 ? "-F 32 -s 1" : "-F 16 -s 4"));
    }

    // Partitions at 63 and 28000 with free space between and after them.
    kmtest::BuiltDisk partitionedDisk()
    {
        kmtest::DiskSpec const spec {
            53576, { { 63, 24576, 0x06, kmtest::Fs::Fat16, false }, { 28000, 24576, 0x07, kmtest::Fs::Ntfs, false } }
        };
        return build("disk", spec);
    }

    kmtest::BuiltDisk build(std::string const& name, kmtest::DiskSpec const& spec)
    {
        kmtest::BuiltDisk disk;
        std::string message;
        EXPECT_TRUE(kmtest::buildDisk(scratch, name, spec, disk, message)) << message;
        return disk;
    }

    // The used runs of every volume, absolute, and every block outside them.
    static fattest::Runs expectedRuns(fattest::ScratchDir const& scratch, kmtest::BuiltDisk const& disk)
    {
        fattest::Runs runs;
        uint32_t next = 0;
        for (size_t v = 0; v < disk.volumes.size(); ++v) {
            kmtest::BuiltVolume const& volume = disk.volumes[v];
            if (next < volume.start)
                runs.push_back({ next, volume.start - 1 });
            std::string const part = scratch.path("part" + std::to_string(v) + ".img");
            EXPECT_TRUE(kmtest::extract(disk.image, volume.start, volume.sectors, part));
            for (auto const& run : kmtest::usedBlocks(scratch, part, volume.fs))
                runs.push_back({ run.first + volume.start, run.second + volume.start });
            next = volume.start + volume.sectors;
        }
        if (next < disk.sectors)
            runs.push_back({ next, disk.sectors - 1 });
        return fattest::merged(runs);
    }

    Contents readBack(char const* name = "backup")
    {
        Ref<ImageReader> image = accessor()->openImage(fatfiles::text(name));
        EXPECT_TRUE(image);
        return image ? decode(*image) : Contents();
    }
};

}
