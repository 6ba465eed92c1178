#pragma once

#include "disk/BlockDev.h"

#include <cstdint>

// What a drive is apart from its partition list: the device, name, bus code,
// geometry and host description, and the drive's block-device face. A Disk and
// every Partition made from its table share one; partitions hold it rather than
// the Disk, so that the Disk's list and its partitions form no reference cycle and
// a partition still reaches its drive after the Disk is gone.
class DriveState : public virtual BlockDev {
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

    // The block-device face of the drive.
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
    DriveState() = default;
    void readExtents(Ref<String> text);
};
