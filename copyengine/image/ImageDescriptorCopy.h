/*
 * Declares an image descriptor that answers from values held in its own members instead of from a
 * loaded header. The constructor is private and takes the source by reference, so instances come
 * from create, and no member keeps the source itself. The getters share no state beyond these
 * members, which have fixed defaults.
 */
#pragma once

#include "copyengine/BadRangeList.h"
#include "copyengine/CopyengineApi.h"
#include "copyengine/image/ImageDescriptor.h"
#include "runtime/Ref.h"

#include <cstdint>

// A snapshot of another descriptor's answers that keeps no reference to the
// volume or file the image was read from.
class COPYENGINE_API ImageDescriptorCopy : public ImageDescriptor {
public:
    // Empty when the source is.
    static Ref<ImageDescriptorCopy> create(Ref<ImageDescriptor> source);

    ~ImageDescriptorCopy() override;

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
    uint64_t getFileSystemEnd() override { return m_fileSystemEnd; }

private:
    explicit ImageDescriptorCopy(ImageDescriptor& source);

    Ref<String> m_name;
    uint64_t m_dataSize = 0;
    uint32_t m_kind = 0;
    uint32_t m_compressed = 0;
    // Six numbers in the order of getDate: day, month, year, hour, minute, second.
    uint32_t m_date[6] = {};
    uint64_t m_sourceSize = 0;
    bool m_unfinished = false;
    // The yes or no of getSizeLimits, held apart from the sizes because a descriptor can give
    // sizes along with false.
    bool m_limitsResult = false;
    uint64_t m_sizes[3] = {}; // minBlocks, upperBlocks, ceilingBlocks
    bool m_plain = false;
    bool m_allBlocks = false;
    uint64_t m_unreadableBlocks = 0;
    BadRangeList m_unreadable; // source blocks
    bool m_checkable = false;
    uint64_t m_fileSystemEnd = 0;
};
