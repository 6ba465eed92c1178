#pragma once

#include "copyengine/CopyengineApi.h"
#include "copyengine/FsVolumeBase.h"
#include "platform/blockdev/BlockDev.h"
#include "runtime/Ref.h"

#include <cstdint>

// A volume without a recognised file system: one closed block range, handed out
// as a single run whichever map is asked for. It cannot be grown, has no serial
// number, label or free space.
class COPYENGINE_API BlockRangeVolume : public FsVolumeBase {
public:
    // A volume over [first, last]; the device is not kept. A range whose last
    // block lies before its first is empty: it hands out no run.
    static Ref<FsVolume> create(Ref<BlockDev> device, uint32_t first, uint32_t last);

    ~BlockRangeVolume() override;

    bool clearBadClusters() override;
    uint64_t getTotalBlocks() override;
    uint64_t getFreeBlocks() override;
    uint32_t getVolumeIdSize() override;
    bool getVolumeId(uint8_t* out, uint32_t size) override;
    bool setVolumeId(uint8_t const* data, uint32_t size) override;
    bool resize(uint64_t newSizeBlocks, uint32_t* progressDone, uint32_t* progressTotal) override;
    int32_t getType() override;
    void getSizeLimits(uint64_t* minBlocks, uint64_t* upperBlocks, uint64_t* ceilingBlocks) override;
    Ref<String> getVolumeLabel() override;

    bool next(uint32_t run[2]) override;
    void rewind(bool usedOnly) override;
    uint32_t getMaxGap() override;
    void setMaxGap(uint32_t blocks) override;
    uint32_t runInfo(uint64_t newSizeBlocks) override;

protected:
    BlockRangeVolume(uint32_t first, uint32_t last, bool empty);

private:
    uint32_t m_first;
    uint32_t m_last;
    bool m_empty;
    bool m_pending;
};
