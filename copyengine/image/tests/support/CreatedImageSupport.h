#pragma once

// What a created image holds, read back with the block stream reader: its
// streams' numbers and every block they deliver (a block delivered again, as
// the retry pass does, replaces the first copy), compared with the source.

#include "copyengine/image/BlockSink.h"
#include "copyengine/image/BlockStreamReader.h"
#include "copyengine/image/ImageReader.h"
#include "copyengine/image/ImageStreamReader.h"
#include "copyengine/image/tests/support/StoreTestSupport.h"
#include "copyengine/fat/tests/support/FatTestSupport.h"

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

class MapSink final : public BlockSink {
public:
    explicit MapSink(std::map<uint64_t, std::string>& blocks)
        : m_blocks(blocks)
    {
    }
    bool put(uint64_t block, Ref<InStrm> data) override
    {
        std::string bytes(512, '\0');
        data->read(bytes.data(), 512);
        m_blocks[block] = bytes;
        return true;
    }
    uint32_t blockSize() override { return 512; }

private:
    std::map<uint64_t, std::string>& m_blocks;
};

inline Contents decode(ImageReader& image)
{
    Contents contents;
    for (uint32_t k = 0;; ++k) {
        Ref<ImageStreamReader> stream = image.openStream(k);
        if (!stream)
            break;
        Ref<BlockStreamReader> reader =
            BlockStreamReader::create(stream->getStart(), Ref<BlockSink>(new MapSink(contents.blocks)));
        std::string const bytes = storetest::readAll(*stream);
        reader->write(bytes.data(), uint32_t(bytes.size()));
        contents.streams.push_back(
            { stream->getStart(), stream->isVolume(), stream->getBlockCount(), stream->getHighest(), reader->endSeen() });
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

}
