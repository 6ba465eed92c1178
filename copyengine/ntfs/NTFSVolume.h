#pragma once

#include "copyengine/CopyengineApi.h"
#include "copyengine/FsVolumeBase.h"
#include "copyengine/ntfs/NtfsAttribute.h"
#include "copyengine/ntfs/NtfsBitmap.h"
#include "copyengine/ntfs/NtfsBootInfo.h"
#include "copyengine/ntfs/NtfsClusterSpans.h"
#include "copyengine/ntfs/NtfsRecord.h"
#include "copyengine/ntfs/NtfsRun.h"
#include "copyengine/ntfs/NtfsStream.h"
#include "platform/blockdev/BlockDev.h"
#include "runtime/Ref.h"

#include <cstdint>

// An NTFS file system on a block device: its size, free space, serial number,
// label and size limits, and its used-area map. A cluster is in use when a record
// holds it in one of its runs (a record in use, or one that the attribute list of
// a record in use names), even where the bad-cluster list holds it too; and when
// the cluster bitmap marks it and the bad-cluster list does not hold it. So
// neither a bitmap nor a bad-cluster list that lies loses a file. Everything it
// needs is read when it is opened, the master file table in one pass. It writes
// the serial number and the boot geometry, and the records of $Bitmap and
// $BadClus when it is resized or its bad clusters are cleared.
class COPYENGINE_API NTFSVolume : public FsVolumeBase {
public:
    static constexpr uint64_t unknown = ~uint64_t(0);
    static constexpr uint32_t defaultMaxGap = 256;
    // The system files sit in the first records; a search by name goes no further.
    static constexpr uint32_t searchedRecords = 64;
    static constexpr uint64_t upperBlocks = uint64_t(1) << 39;

    // Pieces of the master file table's own data that its attribute list may
    // spread over further records; more is damage.
    static constexpr uint32_t maxTablePieces = 1024;

    // Opens the NTFS file system on the device; empty when block 0 holds none, or
    // when the master file table (with the pieces its attribute list names),
    // $Bitmap or $BadClus with its "$Bad" stream cannot be found or read, or when
    // $Bitmap is shorter than the volume or a record in use cannot be read
    // (damaged, or past what the master file table's runs reach): which clusters
    // are in use cannot then be known, and the probe copies the device whole.
    static Ref<NTFSVolume> create(Ref<BlockDev> device);
    // The same; damagedRecord tells whether a volume with an NTFS boot sector was
    // refused for a record that is damaged (not for want of memory).
    static Ref<NTFSVolume> create(Ref<BlockDev> device, bool* damagedRecord);

    ~NTFSVolume() override;

    // FsVolume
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
    // A growth to that size that resize() would make: more clusters, and room for
    // the grown bitmap in free clusters or in the new space.
    bool canGrowTo(uint64_t newSizeBlocks) override;

    // UsedExtents: the clusters to copy (those a record holds, and those the
    // bitmap marks that are not bad), free stretches up to the gap bound bridged
    // (never across a bad cluster), then the sectors after the last cluster up to
    // the backup boot sector; or the whole device as one run.
    bool next(uint32_t run[2]) override;
    void rewind(bool usedOnly) override;
    uint32_t getMaxGap() override;
    void setMaxGap(uint32_t blocks) override;
    uint32_t runInfo(uint64_t newSizeBlocks) override;

    // Record n of the master file table, checked and fixed; empty when it cannot
    // be read or is refused.
    Ref<NtfsRecord> readRecord(uint64_t n);
    // The first of the first records whose file name is the text (case counts).
    Ref<NtfsRecord> findRecordByName(char const* name);
    // Writes the record at n in the master file table and in its mirror (where the
    // mirror reaches), and dumps its bytes to the debug output; false for n all
    // ones, a record that does not fit, or a failed write to the table.
    bool writeRecord(uint64_t n, NtfsRecord& record);
    // Writes sectors per track and heads into the boot sector.
    bool setBootGeometry(uint32_t heads, uint32_t sectorsPerTrack);

    Ref<NtfsBootInfo> boot() const { return m_boot; }
    // Major * 256 + minor; 0 when $Volume has no version.
    uint32_t version() const { return m_version; }
    Ref<NtfsClusterSpans> badClusters() const { return m_badClusters; }
    // The clusters the records hold in their runs: the records in use and those
    // their attribute lists name; kept from the one walk of the table.
    Ref<NtfsClusterSpans> claimedClusters() const { return m_claimed; }

private:
    explicit NTFSVolume(Ref<NtfsBootInfo> const& boot);

    bool open();
    // The stream of the master file table: the first record's unnamed data and,
    // when its attribute list spreads that over further records, their pieces in
    // order, each read through the pieces before it. False, logged, when a piece
    // is missing, out of order, cannot be read or decoded.
    bool openTable(NtfsRecord& first, Ref<NtfsAttribute> const& data);
    bool appendTablePiece(uint64_t record, uint64_t startVcn, NtfsRunList& runs, uint64_t* mapped);
    // The first of the first records named so; stoppedAt (when given) gets the
    // record that ended the search because it could not be read (unknown when
    // none did).
    Ref<NtfsRecord> findRecordByName(char const* name, uint64_t* number, uint64_t* stoppedAt);
    // A system file's record; false, logged, when it is not found (naming the
    // record that ended the search when one could not be read).
    bool findSystemRecord(char const* name, Ref<NtfsRecord>& record, uint64_t* number);
    bool grow(uint64_t clusters, uint32_t* progressDone, uint32_t* progressTotal);
    bool shrink(uint64_t clusters);
    // The $Bitmap data attribute replaced, its record written, the bitmap read
    // anew through it.
    bool replaceBitmapAttribute(Ref<NtfsAttribute> const& attribute);
    // The "$Bad" stream replaced by these runs for a volume of that many clusters.
    bool replaceBadRuns(NtfsRunList const& runs, uint64_t clusters);
    Ref<NtfsRecord> readFirstRecord();
    void readVersion();
    // Clusters that lie, wholly or in part, on the device and in the volume.
    uint64_t walkLimit();
    // The highest cluster in use; NtfsBitmap::none when there is none.
    uint64_t highestUsedCluster();
    // The first cluster to copy in [from, limit): one a record holds, or one the
    // bitmap marks that is not bad (limit when none); and the first after it that
    // is not to be copied.
    uint64_t nextUsed(uint64_t from, uint64_t limit);
    uint64_t endOfUsed(uint64_t from, uint64_t limit);
    // The first of `count` clusters in a row within [from, limit) that are not
    // in use; limit when there are none.
    uint64_t findFree(uint64_t count, uint64_t from, uint64_t limit);
    // Where a bitmap of `needed` clusters goes when the volume grows to `clusters`:
    // free clusters (inFreeClusters set) or the new space; unknown when neither
    // has room.
    uint64_t placeGrownBitmap(uint64_t clusters, uint64_t needed, bool* inFreeClusters);
    bool tailRun(uint32_t run[2]);

    Ref<NtfsBootInfo> m_boot;
    Ref<NtfsStream> m_mftStream;
    Ref<NtfsStream> m_mftMirrorStream;
    uint32_t m_version = 0;
    Ref<NtfsRecord> m_bitmapRecord;
    uint64_t m_bitmapRecordNumber = unknown;
    Ref<NtfsAttribute> m_bitmapAttribute;
    Ref<NtfsStream> m_bitmapStream;
    Ref<NtfsBitmap> m_bitmap;
    Ref<NtfsRecord> m_badClusRecord;
    uint64_t m_badClusRecordNumber = unknown;
    Ref<NtfsAttribute> m_badAttribute;
    Ref<NtfsClusterSpans> m_badClusters;
    Ref<NtfsClusterSpans> m_claimed;
    uint64_t m_freeBlocks = unknown;
    bool m_damagedRecord = false;

    uint64_t m_cursor = 0;
    bool m_usedOnly = true;
    bool m_wholePending = true;
    bool m_tailPending = true;
    uint32_t m_maxGap = defaultMaxGap;
};
