#pragma once

#include "copyengine/BlockCache.h"
#include "copyengine/ClusterRun.h"
#include "copyengine/CopyengineApi.h"
#include "copyengine/FsVolumeBase.h"
#include "copyengine/fat/FATDirBase.h"
#include "copyengine/fat/FatClaims.h"
#include "copyengine/fat/FatCodec.h"
#include "copyengine/fat/FatGrowthLayout.h"
#include "copyengine/fat/FatOpenFiles.h"
#include "copyengine/fat/FatWindow.h"
#include "copyengine/fat/FileSystem.h"
#include "disk/bootsector/FatBootSector.h"
#include "platform/blockdev/BlockDev.h"
#include "platform/clock/RTC.h"
#include "runtime/Mon.h"
#include "runtime/Ref.h"
#include "runtime/TList.h"

#include <cstdint>

// A FAT12, FAT16 or FAT32 file system on a block device: its geometry, its cluster
// tables and the operations on them (following chains, allocating and releasing
// clusters, counting free space, clearing bad marks), the used-area map and the
// identity items of the boot sector. FAT12Volume, FAT16Volume and FAT32Volume
// share all of it but the table width.
//
// Entries are read from the first FAT copy (a sector it cannot give from the next
// copy that reads) and written to every copy, each copy through a 16-sector
// window; cluster data moves through one 64 KiB block cache. Both are written
// back when the volume is destroyed. Every table operation and
// data transfer runs under the volume's lock.
//
// Its FileSystem face (the directory and file classes beside it) opens, creates,
// reads and writes files and directories by path; FATVolume::format writes a new
// FAT32 file system.
class COPYENGINE_API FATVolume : public FsVolumeBase, public FileSystem {
public:
    static constexpr uint32_t unknown = 0xFFFFFFFF;
    static constexpr uint32_t defaultMaxGap = 32;

    // Opens the FAT file system on the device; empty when block 0 holds none (or
    // one whose layout does not fit the device).
    static Ref<FATVolume> create(Ref<BlockDev> device);

    ~FATVolume() override;

    // FsVolume
    bool clearBadClusters() override;
    uint64_t getTotalBlocks() override;
    uint64_t getFreeBlocks() override;
    uint32_t getVolumeIdSize() override;
    bool getVolumeId(uint8_t* out, uint32_t size) override;
    bool setVolumeId(uint8_t const* data, uint32_t size) override;
    bool resize(uint64_t newSizeBlocks, uint32_t* progressDone, uint32_t* progressTotal) override;
    void getSizeLimits(uint64_t* minBlocks, uint64_t* upperBlocks, uint64_t* ceilingBlocks) override;
    Ref<String> getVolumeLabel() override;
    // A larger size whose grown layout the FAT growth can make (FAT12 and a FAT16
    // cluster size without a size row cannot grow).
    bool canGrowTo(uint64_t newSizeBlocks) override;

    // UsedExtents: the reserved area, each FAT copy, the FAT12/16 root directory,
    // then the data area (used clusters only, or all of it up to the device's end).
    // A cluster is used when any record claims it: any FAT copy holds it in use
    // (a chain that only a later copy still holds is copied too), a link of a
    // copy names it, or it is the root directory's or the first cluster of an
    // item of a directory reached from the root; so also when the table marks it
    // free or bad. Only a cluster that nothing but a bad mark names is left out.
    bool next(uint32_t run[2]) override;
    void rewind(bool usedOnly) override;
    uint32_t getMaxGap() override;
    void setMaxGap(uint32_t blocks) override;
    uint32_t runInfo(uint64_t newSizeBlocks) override;

    // Entry n of the first FAT copy, or of the next copy that reads where a sector
    // of the first cannot be read. An entry that no copy gives reads as the
    // end-of-chain mark, so that it is neither followed nor left out of the
    // used-area map.
    uint32_t getEntry(uint32_t n);
    // Writes entry n in every FAT copy; false for a number that is no cluster, a
    // value wider than the table, or an entry whose sector of the first copy cannot
    // be read (nothing is written then).
    bool setEntry(uint32_t n, uint32_t value);
    // kind: FatCodec::Free, EndOfChain, Bad.
    uint32_t markValue(uint32_t kind);

    // Takes only clusters whose entry reads as free in every FAT copy and that no
    // record claims, and extends a chain only when the entry of its end reads
    // from the first copy.
    Ref<ClusterRunList> allocate(uint32_t count, uint32_t previousCluster);
    // The chain from firstCluster (empty for 0). It ends at a link at or above the
    // end-of-chain mark (whatever entry 0 holds), a self-link or a link that is no
    // cluster (logged; the runs found stay); a chain longer than a 2 GiB file or
    // than the volume has clusters is a cycle (logged; the result is empty).
    Ref<ClusterRunList> readChain(uint32_t firstCluster);
    // Frees every cluster of the runs; a lastKeptCluster above 1 ends its chain
    // with the end-of-chain mark first, and when that end cannot be written
    // nothing is freed.
    void freeRuns(Ref<ClusterRunList> runs, uint32_t lastKeptCluster);

    // Transfers within one cluster through the block cache: nothing beyond the
    // cluster's bytes, the length cut at its end. Bytes moved.
    uint32_t readCluster(void* destination, uint32_t cluster, uint32_t byteOffset, uint32_t length);
    uint32_t writeCluster(void const* source, uint32_t cluster, uint32_t byteOffset, uint32_t length);

    // Writes sectors per track, heads and hidden sectors into the boot sector;
    // true when block 0 was read and written.
    bool setBootGeometry(uint32_t heads, uint32_t sectorsPerTrack, uint32_t hiddenSectors);

    // Writes the FSInfo counts, then the FAT windows and the block cache back;
    // true when nothing stays dirty.
    bool writeBack();

    // FileSystem (FATVolumeFiles.cpp).
    Ref<FatFile> openFile(Ref<String> path, uint32_t flags) override;
    void flush() override;
    Ref<FATDirBase> openDirectory(Ref<String> path, uint32_t flags) override;

    // Writes a new FAT32 file system over the first sizeBlocks blocks of the
    // device (all of it when it has fewer); refuses sizes that fit FAT16 unless
    // forceFat32 (FatFormat.cpp).
    static bool format(Ref<BlockDev> device, Ref<String> label, bool forceFat32, uint32_t sizeBlocks);

    // For the directory and file layer: byte transfers through the block cache
    // under the lock (the fixed root directory), the date and time stamps of a
    // directory entry from the volume's clock, the root directory (empty when
    // memory is short), the map of open files and the lock.
    uint32_t readCached(uint32_t block, uint32_t offset, void* destination, uint32_t length);
    uint32_t writeCached(uint32_t block, uint32_t offset, void const* source, uint32_t length);
    void stamp(uint16_t* date, uint16_t* time);
    Ref<FATDirBase> rootDirectory();
    FatOpenFiles* openFiles();
    Mon* monitor() const { return m_lock.get(); }

    FatBootSector const& geometry() const { return m_boot; }
    FatCodec::Width width() const { return m_boot.width; }
    Ref<BlockDev> device() const { return m_device; }

protected:
    FATVolume(Ref<BlockDev> const& device, FatBootSector const& boot);

private:
    bool open();
    void readFsInfo();
    void writeFsInfo();
    uint32_t serialOffset() const;
    uint32_t minClusters() const;
    uint32_t searchStart() const;

    // Table access without the lock (callers hold it).
    // Entry n, each of its sectors from the first copy in [firstCopy, endCopy)
    // that reads it; false when one of them none can give.
    bool readEntry(uint32_t n, uint32_t firstCopy, uint32_t endCopy, uint32_t* value);
    uint32_t entryAt(uint32_t n);
    // What the copies and the records together say of cluster n: used when any
    // copy that reads holds it in use (or none reads); claimed when every copy
    // marks it free or bad but a link or a directory entry claims it (in use as
    // well); else bad when one marks it bad, else free.
    enum class Use { Free, Used, Bad, Claimed };
    Use clusterUse(uint32_t n);
    static bool inUse(Use use) { return use == Use::Used || use == Use::Claimed; }
    bool freeInEveryCopy(uint32_t n);
    // Free in every copy and claimed by no record (freeInEveryCopy alone believes
    // a table that lies).
    bool takeable(uint32_t n);
    bool storeEntry(uint32_t n, uint32_t value);
    // readChain's walk, for callers that hold the lock (or open the volume).
    Ref<ClusterRunList> followChain(uint32_t firstCluster);
    uint32_t findFree(uint32_t from);
    uint32_t countFree();
    uint32_t lastUsedCluster();
    uint32_t clusterTransfer(void* data, uint32_t cluster, uint32_t byteOffset, uint32_t length, bool writing);

    // Growth (FatGrowth.cpp).
    bool growFat16(FatGrowthLayout const& layout, uint32_t* progressDone, uint32_t* progressTotal);
    bool growFat32(FatGrowthLayout const& layout, uint32_t* progressDone, uint32_t* progressTotal);
    bool convertToFat32(FatGrowthLayout const& layout);
    void takeGrownLayout(FatGrowthLayout const& layout);
    // Frees every entry from the byte tailByte on in each (grown) FAT copy.
    void clearGrownTables(uint8_t* buffer, uint32_t pieceBlocks, uint32_t tailByte, uint32_t* progressDone);

    // The clusters the records claim (FATVolumeClaims.cpp), found the first time
    // one is asked for. True for every cluster when they could not be found.
    bool claimedCluster(uint32_t n);
    // Walks the links of the table and the directory tree from the root;
    // savedRoot holds the entries of a root directory that is not on the volume
    // yet (a FAT16 volume becoming FAT32).
    void findClaims(uint8_t const* savedRoot, uint32_t savedRootBytes);
    void claimLinks(FatClaims& claims);
    struct ClaimWalk;
    enum class ClaimStep { More, End, NoMemory };
    ClaimStep claimEntries(ClaimWalk& walk, uint8_t const* entries, uint32_t bytes);
    ClaimStep claimBlocks(ClaimWalk& walk, uint32_t first, uint32_t count);
    bool claimDirectory(ClaimWalk& walk, uint32_t firstCluster);
    // The saved root directory's claims, found before the converted volume hands out a cluster.
    void claimSavedRoot(uint8_t const* entries, uint32_t bytes);

    // The used-area walk.
    bool regionRun(uint32_t region, uint32_t run[2]);
    bool dataRun(uint32_t run[2]);
    // Logs the clusters that only a record's claim brought into the walk.
    void endOfDataRuns();
    bool clipToDevice(uint32_t run[2]);

    Ref<BlockDev> m_device;
    FatBootSector m_boot;
    Ref<TList<Ref<FatWindow>>> m_fatWindows;
    Ref<BlockCache> m_blockCache;
    Ref<Mon> m_lock;
    uint32_t m_freeBlocks = unknown;
    uint32_t m_lastUsedCluster = unknown;
    uint32_t m_nextFreeHint = unknown;
    bool m_fsInfoValid = false;
    Ref<FatClaims> m_claims;
    bool m_claimsKnown = false;

    uint32_t m_region = 0;
    uint32_t m_lastRegion = 0; // of the run last handed out
    uint32_t m_cursor = 2;
    bool m_usedOnly = true;
    uint32_t m_maxGap = defaultMaxGap;
    // Clusters the walk found in use only because a record claims them.
    uint32_t m_claimedOnly = 0;

    // The file layer's state, made on first use.
    Ref<RTC> m_clock;
    Ref<FATDirBase> m_rootDirectory;
    Ref<FatOpenFiles> m_openFiles;
};
