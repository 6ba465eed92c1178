#pragma once

#include "copyengine/CopyengineApi.h"
#include "copyengine/image/ImageDescriptor.h"
#include "copyengine/image/ImageHeader.h"
#include "runtime/Ref.h"

#include <cstdint>

// The descriptor of an image, answered from its loaded header.
class COPYENGINE_API ImageDescriptorImpl : public ImageDescriptor {
public:
    // Empty when the header is.
    static Ref<ImageDescriptorImpl> create(Ref<ImageHeader> header);

    ~ImageDescriptorImpl() override;

    Ref<String> getName() override;
    uint64_t getDataSize() override;
    uint32_t getKind() override;
    uint32_t isCompressed() override;
    uint32_t* getDate(uint32_t* out) override;
    uint64_t getSourceSize() override;
    bool isUnfinished() override;
    bool getSizeLimits(uint64_t* minBlocks, uint64_t* upperBlocks, uint64_t* ceilingBlocks) override;
    bool isPlainImage() override;
    bool hasAllBlocks() override;
    uint64_t getUnreadableBlocks() override;
    bool getUnreadableRange(uint32_t index, uint64_t* first, uint64_t* last) override;
    bool isCheckable() override;
    uint64_t getFileSystemEnd() override { return m_volumeEnd; }

    // Set by the image reader once it knows whether the image can grow.
    virtual void setSizeLimits(bool resizable, uint64_t minBlocks, uint64_t upperBlocks, uint64_t ceilingBlocks);
    // Set by the image reader: where the last volume's file system ends, as its
    // boot sector gives its size (source blocks; 0 when unknown).
    void setVolumeEnd(uint64_t end) { m_volumeEnd = end; }

private:
    explicit ImageDescriptorImpl(Ref<ImageHeader> const& header);
    Ref<StreamDescriptor> stream(uint32_t index) const;
    uint32_t streamCount() const;

    Ref<ImageHeader> m_header;
    bool m_resizable = false;
    uint64_t m_sizes[3] = {}; // minBlocks, upperBlocks, ceilingBlocks
    uint64_t m_volumeEnd = 0;
};
