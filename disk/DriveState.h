#pragma once

#include "platform/blockdev/BlockDev.h"
#include "platform/blockdev/ForwardingBlockDev.h"

#include <cstdint>

// What a drive is apart from its partition list: the device, name, bus code,
// geometry and host description, and the drive's block-device face. A Disk and
// every Partition made from its table share one; partitions hold it rather than
// the Disk, so that the Disk's list and its partitions form no reference cycle and
// a partition still reaches its drive after the Disk is gone.
class DriveState : public ForwardingBlockDev<DriveState, VirtualBlockDev> {
public:
    // Which behaviour the drive follows: the application's, or the copy engine's
    // (bus code from the name alone, no made-up entries, no catalogue texts).
    enum class View { application, engine };

    static Ref<DriveState> create(Ref<BlockDev> device, Ref<String> name, View view);
    ~DriveState() override;

    static constexpr uint32_t hostTextCount = 8;
    static constexpr uint32_t noNumber = 0xFFFFFFFF;

    // The drive's fields.
    Ref<BlockDev> device;
    Ref<String> name;
    View view = View::application;
    uint32_t blockCountValue = 100;
    uint32_t blockSizeValue = 512;
    uint32_t sectorsPerTrack = 0;
    uint32_t cylinders = 0;
    uint32_t heads = 0;
    uint32_t busCode = 0;
    bool dynamic = false;
    // A host disk that a volume spanning several host disks lies on (set by the scan).
    bool holdsSpannedVolume = false;
    Ref<String> hostTexts[hostTextCount];
    uint32_t hostNumber1 = 0;
    uint32_t hostNumber2 = 0;
    uint32_t hostNumber3 = 0;
    // The host names the drive as given on its command line.
    bool hostGiven = false;
    uint32_t hostDiskNumber = 0;
    uint32_t extentCount = 0;
    uint32_t* extents = nullptr;
    // Of a listed host volume: the state of the host disk that its first extent
    // lies on, as the drive registry found it; empty when none is listed.
    Ref<DriveState> firstHostDrive;

    bool isEngineView() const { return view == View::engine; }

    // Construction steps of a drive.
    void detectBusType();
    void readGeometry();
    void readHostDescription();

    uint32_t busType();
    bool isHostVolume();
    uint32_t hostExtentDisk(uint32_t index) const;
    Ref<String> displayName();

    // The block-device face of the drive: the device's, but for the block size and
    // count (the fields), text 4 (the display name), text 7 under the host (the
    // first host text) and the last operation (0).
    uint32_t blockSize() override;
    uint32_t blockCount() override;
    Ref<String> description4() override;
    Ref<String> description7() override;
    uint32_t spare() override;

private:
    friend class ForwardingBlockDev<DriveState, VirtualBlockDev>;

    DriveState() = default;
    BlockDev* innerDevice() { return device.get(); }
    void readExtents(Ref<String> text);
};
