// Growing and shrinking an NTFS volume in place, and clearing its bad-cluster
// list: the data clusters stay where they are; $Bitmap, the "$Bad" stream of
// $BadClus and the boot sector follow the new cluster count.

#include "copyengine/ntfs/NTFSVolume.h"

#include "copyengine/LogLines.h"
#include "runtime/HeapBuffer.h"
#include "runtime/Mem.h"

namespace {

// Appends the run, merged with the last one when both are sparse or the clusters
// follow on.
bool appendRun(NtfsRunList& runs, NtfsRun const& run)
{
    uint32_t const count = runs.count();
    if (count > 0) {
        NtfsRun last = runs.get(count - 1);
        if (last.sparse == run.sparse && (run.sparse || last.lcn + last.length == run.lcn)) {
            last.length += run.length;
            runs.del(count - 1);
            return runs.ins(count - 1, last);
        }
    }
    return runs.ins(count, run);
}

// The bits of a bitmap for that many clusters: whole 64-bit groups.
uint64_t bitmapBits(uint64_t clusters)
{
    return (clusters + 63) & ~uint64_t(63);
}

// The clusters such a bitmap takes.
uint64_t bitmapClusters(uint64_t clusters, uint32_t clusterBytes)
{
    return (bitmapBits(clusters) / 8 + clusterBytes - 1) / clusterBytes;
}

}

bool NTFSVolume::resize(uint64_t newSizeBlocks, uint32_t* progressDone, uint32_t* progressTotal)
{
    uint32_t const perCluster = m_boot->sectorsPerCluster();
    // The highest used cluster stays inside, and the one after the last holds
    // the backup boot sector.
    uint64_t const highest = highestUsedCluster();
    uint64_t const minimum = highest == NtfsBitmap::none ? 0 : (highest + 2) * perCluster;
    if (newSizeBlocks < minimum)
        newSizeBlocks = minimum;
    uint64_t const oldClusters = m_boot->totalClusters();
    if (newSizeBlocks / perCluster == 0)
        return false;
    uint64_t const clusters = newSizeBlocks / perCluster - 1;
    if (clusters == oldClusters)
        return false;
    // More sectors than the volume has ask for a growth; a whole cluster less
    // would shrink what was copied.
    if (clusters < oldClusters && newSizeBlocks > m_boot->totalSectors())
        return false;
    if (newSizeBlocks > m_boot->device()->blockCount()) {
        logHex(LogLevel::Error, "NTFS resize beyond the device: ", newSizeBlocks);
        return false;
    }
    bool const resized = clusters > oldClusters ? grow(clusters, progressDone, progressTotal) : shrink(clusters);
    // The tools look for the backup in the last block of the volume's space.
    bool const recorded = resized && m_boot->setTotalSectors(clusters * perCluster, uint32_t(newSizeBlocks - 1));
    m_freeBlocks = unknown;
    return recorded;
}

uint64_t NTFSVolume::placeGrownBitmap(uint64_t clusters, uint64_t needed, bool* inFreeClusters)
{
    // Free clusters from the end of the present bitmap on, round to cluster 0
    // and up to where the search began; else the new space past the old backup
    // boot sector.
    Ref<NtfsRunList> oldRuns = m_bitmapAttribute->runs(m_boot->totalClusters());
    if (!oldRuns)
        return unknown;
    uint64_t searchFrom = 0;
    for (uint32_t i = 0; i < oldRuns->count(); ++i) {
        NtfsRun const run = oldRuns->get(i);
        if (!run.sparse)
            searchFrom = run.lcn + run.length;
    }
    uint64_t const limit = walkLimit();
    uint64_t place = searchFrom < limit ? findFree(needed, searchFrom, limit) : limit;
    if (place >= limit) {
        uint64_t const wrapLimit = searchFrom + needed - 1 < limit ? searchFrom + needed - 1 : limit;
        place = findFree(needed, 0, wrapLimit);
        if (place >= wrapLimit)
            place = limit;
    }
    *inFreeClusters = place < limit;
    if (*inFreeClusters)
        return place;
    uint64_t const oldClusters = m_boot->totalClusters();
    return oldClusters + needed + 1 < clusters ? oldClusters + 1 : unknown;
}

bool NTFSVolume::canGrowTo(uint64_t newSizeBlocks)
{
    uint32_t const perCluster = m_boot->sectorsPerCluster();
    uint64_t const clusters = newSizeBlocks / perCluster;
    if (clusters == 0 || clusters - 1 <= m_boot->totalClusters())
        return false;
    bool inFreeClusters = false;
    return placeGrownBitmap(clusters - 1, bitmapClusters(clusters - 1, m_boot->clusterBytes()), &inFreeClusters)
        != unknown;
}

bool NTFSVolume::grow(uint64_t clusters, uint32_t* progressDone, uint32_t* progressTotal)
{
    uint64_t const oldClusters = m_boot->totalClusters();
    uint32_t const clusterBytes = m_boot->clusterBytes();
    uint64_t const bits = bitmapBits(clusters);
    uint64_t const bytes = bits / 8;
    uint64_t const newClusters = bitmapClusters(clusters, clusterBytes);
    Ref<NtfsRunList> oldRuns = m_bitmapAttribute->runs(oldClusters);
    if (!oldRuns)
        return false;
    bool inFreeClusters = false;
    uint64_t const place = placeGrownBitmap(clusters, newClusters, &inFreeClusters);
    if (place == unknown) {
        logText(LogLevel::Error, "No room for the grown NTFS bitmap");
        return false;
    }
    if (inFreeClusters && !m_bitmap->setBits(place, place + newClusters, true))
        return false;

    Ref<NtfsRunList> newRuns = NtfsRunList::create();
    Ref<NtfsAttribute> attribute;
    if (newRuns && newRuns->ins(0, NtfsRun { place, newClusters, false }))
        attribute = m_bitmapAttribute->rebuilt(*newRuns, bytes, bytes, clusterBytes);
    Ref<NtfsStream> stream = attribute ? attribute->openStream(m_boot) : Ref<NtfsStream>();
    Ref<NtfsBitmap> bitmap = stream ? NtfsBitmap::create(stream, clusterBytes) : Ref<NtfsBitmap>();
    HeapBuffer piece(clusterBytes);
    if (!bitmap || !piece.bytes()) {
        // Nothing but the claim on the free clusters was written: give them back.
        if (inFreeClusters)
            m_bitmap->setBits(place, place + newClusters, false);
        return false;
    }
    bool const reporting = progressDone && progressTotal;
    if (reporting) {
        *progressTotal = uint32_t(clusters);
        *progressDone = 0;
    }

    // The old bitmap's bytes, then zeros up to the new size.
    uint64_t const oldBytes = m_bitmapStream->size();
    bool copied = true;
    for (uint64_t offset = 0; offset < bytes && copied; offset += clusterBytes) {
        uint32_t const length = bytes - offset < clusterBytes ? uint32_t(bytes - offset) : clusterBytes;
        Mem::fill8(piece.bytes(), length, 0);
        if (offset < oldBytes) {
            uint32_t const wanted = oldBytes - offset < length ? uint32_t(oldBytes - offset) : length;
            if (m_bitmapStream->seek(offset) != offset || m_bitmapStream->read(piece.bytes(), wanted) != wanted) {
                logHex(LogLevel::Error, "Couldn't read $Bitmap at byte ", offset);
                copied = false;
            }
        }
        if (copied && (stream->seek(offset) != offset || stream->write(piece.bytes(), length) != length)) {
            logHex(LogLevel::Error, "Couldn't write $Bitmap at byte ", offset);
            copied = false;
        }
        if (reporting)
            *progressDone += 8 * length;
    }

    // Clusters past the old bitmap's end counted as used while copying and stay so.
    if (oldBytes < (oldClusters + 7) / 8)
        copied = copied && bitmap->setBits(oldBytes * 8, oldClusters, true);
    // The new space is free, the rest of the last group counts as used, and so
    // do the bitmap's own clusters; the old bitmap's clusters are free again.
    copied = copied && bitmap->setBits(oldClusters, clusters, false);
    if (reporting)
        *progressDone = uint32_t(uint64_t(*progressTotal) * 9 / 10);
    copied = copied && bitmap->setBits(clusters, bits, true) && bitmap->setBits(place, place + newClusters, true);
    for (uint32_t i = 0; i < oldRuns->count() && copied; ++i) {
        NtfsRun const run = oldRuns->get(i);
        if (!run.sparse)
            copied = bitmap->setBits(run.lcn, run.lcn + run.length, false);
    }
    if (!copied) {
        // The records still name the old bitmap: give the claimed clusters back.
        if (inFreeClusters)
            m_bitmap->setBits(place, place + newClusters, false);
        return false;
    }
    if (reporting)
        *progressDone = *progressTotal;

    if (!replaceBitmapAttribute(attribute))
        return false;
    Ref<NtfsRunList> badRuns = m_badAttribute->runs(oldClusters);
    Ref<NtfsRunList> grownBad = badRuns ? badRuns->copy() : Ref<NtfsRunList>();
    return grownBad && appendRun(*grownBad, NtfsRun { 0, clusters - oldClusters, true })
        && replaceBadRuns(*grownBad, clusters);
}

bool NTFSVolume::shrink(uint64_t clusters)
{
    uint64_t const oldClusters = m_boot->totalClusters();
    uint32_t const clusterBytes = m_boot->clusterBytes();
    uint64_t const bits = bitmapBits(clusters);
    Ref<NtfsRunList> bitmapRuns = m_bitmapAttribute->runs(oldClusters);
    Ref<NtfsRunList> badRuns = m_badAttribute->runs(oldClusters);
    Ref<NtfsRunList> keptBad = NtfsRunList::create();
    if (!bitmapRuns || !badRuns || !keptBad)
        return false;
    Ref<NtfsAttribute> attribute = m_bitmapAttribute->rebuilt(*bitmapRuns, bits / 8, bits / 8, clusterBytes);
    if (!attribute)
        return false;

    // The bad-cluster stream ends at the new last cluster.
    uint64_t vcn = 0;
    for (uint32_t i = 0; i < badRuns->count() && vcn < clusters; ++i) {
        NtfsRun run = badRuns->get(i);
        if (run.length > clusters - vcn)
            run.length = clusters - vcn;
        vcn += run.length;
        if (!appendRun(*keptBad, run))
            return false;
    }
    if (vcn < clusters && !appendRun(*keptBad, NtfsRun { 0, clusters - vcn, true }))
        return false;

    // The clusters past the end and the rest of the last group count as used.
    return replaceBitmapAttribute(attribute) && m_bitmap->setBits(clusters, bits, true)
        && replaceBadRuns(*keptBad, clusters);
}

bool NTFSVolume::replaceBitmapAttribute(Ref<NtfsAttribute> const& attribute)
{
    Ref<NtfsStream> stream = attribute->openStream(m_boot);
    Ref<NtfsBitmap> bitmap = stream ? NtfsBitmap::create(stream, m_boot->clusterBytes()) : Ref<NtfsBitmap>();
    if (!bitmap || !m_bitmapRecord->replaceAttribute(m_bitmapAttribute, attribute))
        return false;
    m_bitmapAttribute = attribute;
    m_bitmapStream = stream;
    m_bitmap = bitmap;
    if (!writeRecord(m_bitmapRecordNumber, *m_bitmapRecord)) {
        logText(LogLevel::Error, "Couldn't write the $Bitmap record");
        return false;
    }
    return true;
}

bool NTFSVolume::replaceBadRuns(NtfsRunList const& runs, uint64_t clusters)
{
    uint32_t const clusterBytes = m_boot->clusterBytes();
    Ref<NtfsAttribute> attribute = m_badAttribute->rebuilt(runs, clusters * clusterBytes, 0, clusterBytes);
    Ref<NtfsClusterSpans> bad = NtfsClusterSpans::create(runs);
    if (!attribute || !bad || !m_badClusRecord->replaceAttribute(m_badAttribute, attribute))
        return false;
    m_badAttribute = attribute;
    m_badClusters = bad;
    if (!writeRecord(m_badClusRecordNumber, *m_badClusRecord)) {
        logText(LogLevel::Error, "Couldn't write the $BadClus record");
        return false;
    }
    return true;
}

bool NTFSVolume::clearBadClusters()
{
    uint64_t const clusters = m_boot->totalClusters();
    Ref<NtfsRunList> badRuns = m_badAttribute->runs(clusters);
    Ref<NtfsRunList> cleared = NtfsRunList::create();
    if (!badRuns || !cleared || clusters == 0)
        return true;
    // The list goes first: clusters it still names must not be free.
    if (!cleared->ins(0, NtfsRun { 0, clusters, true }) || !replaceBadRuns(*cleared, clusters))
        return false;
    bool freed = true;
    for (uint32_t i = 0; i < badRuns->count(); ++i) {
        NtfsRun const run = badRuns->get(i);
        if (!run.sparse)
            freed = m_bitmap->setBits(run.lcn, run.lcn + run.length, false) && freed;
    }
    m_freeBlocks = unknown;
    return freed;
}
