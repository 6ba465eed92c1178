#pragma once

#include "copyengine/CopyengineApi.h"
#include "copyengine/fat/FATDirBase.h"

#include <cstdint>

// The fixed root directory of FAT12 and FAT16: entryCount entries from a sector
// of the volume, read and written through the volume's block cache.
class COPYENGINE_API FatRootDirectory : public FATDirBase {
public:
    static Ref<FatRootDirectory> create(Ref<FATVolume> const& volume, uint32_t firstSector, uint32_t entryCount);
    ~FatRootDirectory() override;

    bool writeEntry(uint32_t index, uint8_t const* entry) override;
    bool readEntry(uint32_t index, uint8_t* entry) override;
    uint32_t firstCluster() override;
    bool isRoot() override;

private:
    FatRootDirectory(Ref<FATVolume> const& volume, uint32_t firstSector, uint32_t entryCount);

    uint32_t m_firstSector;
    uint32_t m_entryCount;
};
