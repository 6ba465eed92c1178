#pragma once

#include "copyengine/CopyengineApi.h"
#include "copyengine/image/ImageReader.h"
#include "platform/blockdev/BlockDev.h"
#include "runtime/Ref.h"

#include <cstdint>

// The blocks of a stored block-stream image as a read-only device: a read decodes
// the stream whose area holds the block, to its end (a block stored twice reads as
// its last copy). A block that no stream stores cannot be read. Made for the few
// table sectors a partition-table walk reads; every read decodes a whole stream.
class COPYENGINE_API ImageBlockView : public BlockDev {
public:
    // Empty when memory is short or the image has no header.
    static Ref<ImageBlockView> create(Ref<ImageReader> image, uint32_t blockSize, uint32_t blockCount);

    ~ImageBlockView() override;

    uint32_t blockSize() override;
    uint32_t blockCount() override;
    uint32_t readShared(uint32_t start, uint32_t count, uint32_t byteOffset) override;
    uint32_t read(uint32_t start, uint32_t count, void* buffer) override;
    uint32_t writeShared(uint32_t start, uint32_t count, uint32_t byteOffset) override;
    uint32_t write(uint32_t start, uint32_t count, void const* buffer) override;
    void attach(Ref<PMem> const& memory) override;
    Ref<String> description0() override;
    Ref<String> description1() override;
    Ref<String> description2() override;
    Ref<String> description3() override;
    Ref<String> description4() override;
    Ref<String> description5() override;
    Ref<String> description6() override;
    Ref<String> description7() override;
    uint32_t flagMask() override;
    uint32_t flags() override;
    void setFlags(uint32_t flags) override;
    uint32_t cacheSize() override;
    uint32_t spare() override;

private:
    ImageBlockView(Ref<ImageReader> const& image, uint32_t blockSize, uint32_t blockCount);
    bool readBlock(uint32_t block, uint8_t* into);

    Ref<ImageReader> m_image;
    uint32_t m_blockSize;
    uint32_t m_blockCount;
};
