#pragma once

#include "copyengine/CopyengineApi.h"
#include "copyengine/fat/FATDirBase.h"

#include <cstdint>

class FatFile;

// A directory held in a cluster chain (every subdirectory, and the FAT32 root):
// its entries are the contents of a FatFile. Entries past the end read as end
// entries; writing one first appends a cluster of zeros.
class COPYENGINE_API FatChainDirectory : public FATDirBase {
public:
    static Ref<FatChainDirectory> create(Ref<FATVolume> const& volume, Ref<FatFile> const& file, bool isRoot);
    ~FatChainDirectory() override;

    bool writeEntry(uint32_t index, uint8_t const* entry) override;
    bool readEntry(uint32_t index, uint8_t* entry) override;
    uint32_t firstCluster() override;
    bool isRoot() override;

    Ref<FatFile> file() const;

private:
    FatChainDirectory(Ref<FATVolume> const& volume, Ref<FatFile> const& file, bool isRoot);
    bool appendZeroCluster(uint32_t clusterBytes);

    Ref<FatFile> m_file;
    bool m_isRoot;
};
