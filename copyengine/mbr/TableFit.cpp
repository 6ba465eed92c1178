#include "copyengine/mbr/TableFit.h"

#include "copyengine/FileSystemRoom.h"
#include "copyengine/LogLines.h"
#include "disk/PartitionEntry.h"
#include "runtime/HeapBuffer.h"

namespace Layout = PartitionTableLayout;

namespace {

enum class Fit { kept, cut, removed };

// Fits the entry of that slot, whose start counts from base, to a drive of
// blocks. Links to further records are fitted as well but not counted.
Fit fitSlot(BlockDev& drive, uint8_t* sector, uint32_t slot, uint64_t base, uint64_t blocks, TableFit::Outcome* counts)
{
    PartitionEntry entry = Layout::readEntry(sector, slot);
    if (entry.type() == 0 || entry.count() == 0)
        return Fit::kept;
    uint64_t const start = base + entry.start();
    if (start >= blocks) {
        Layout::writeEntry(sector, slot, PartitionEntry::zero());
        if (counts)
            ++counts->removed;
        return Fit::removed;
    }
    if (start + entry.count() <= blocks)
        return Fit::kept;
    entry.setCount(uint32_t(blocks - start));
    entry.setEndChsBytes(0xFE, 0xFF, 0xFF);
    Layout::writeEntry(sector, slot, entry);
    if (counts) {
        ++counts->cut;
        // The file system in it keeps its size: it now runs past its partition.
        if (!FileSystemRoom::fits(start, FileSystemRoom::ownBlocks(drive, start), blocks))
            ++counts->fileSystemsCut;
    }
    return Fit::cut;
}

// Removes the link of the record at that block.
bool unlink(BlockDev& drive, uint32_t record, uint8_t* sector)
{
    if (drive.read(record, 1, sector) != 1)
        return false;
    Layout::writeEntry(sector, 1, PartitionEntry::zero());
    return drive.write(record, 1, sector) == 1;
}

}

TableFit::Outcome TableFit::run(BlockDev& drive)
{
    Outcome outcome;
    uint32_t const blockSize = drive.blockSize();
    uint64_t const blocks = drive.blockCount();
    HeapBuffer sector(blockSize, HeapBuffer::Fill::zero);
    if (blockSize < Layout::sectorBytes || !sector || blocks == 0)
        return outcome;
    if (drive.read(0, 1, sector.bytes()) != 1) {
        outcome.failed = true;
        return outcome;
    }
    if (!Layout::hasSignature(sector.bytes()))
        return outcome;

    uint64_t extendedStart = 0;
    bool extended = false;
    bool changed = false;
    for (uint32_t slot = 0; slot < Layout::slotCount; ++slot) {
        PartitionEntry const entry = Layout::readEntry(sector.bytes(), slot);
        Fit const fit = fitSlot(drive, sector.bytes(), slot, 0, blocks, &outcome);
        changed = changed || fit != Fit::kept;
        if (fit != Fit::removed && entry.isExtendedType() && !extended && entry.count() != 0) {
            extended = true;
            extendedStart = entry.start();
        }
    }
    if (changed && drive.write(0, 1, sector.bytes()) != 1)
        outcome.failed = true;

    // The chain: each record's first slot is its logical partition (from the
    // record), its second the link to the next record (from the container). A
    // record whose partition goes is left out of the chain: every later one lies
    // further on, so the chain ends before it.
    uint64_t record = extendedStart;
    uint64_t previous = 0;
    bool hasPrevious = false;
    for (uint32_t step = 0; extended && step < chainLimit && record < blocks; ++step) {
        if (drive.read(uint32_t(record), 1, sector.bytes()) != 1) {
            outcome.failed = true;
            break;
        }
        if (!Layout::hasSignature(sector.bytes()))
            break;
        PartitionEntry const link = Layout::readEntry(sector.bytes(), 1);
        bool const linked = link.type() != 0 && link.count() != 0;
        Fit const logical = fitSlot(drive, sector.bytes(), 0, record, blocks, &outcome);
        if (logical == Fit::removed) {
            if (linked)
                Layout::writeEntry(sector.bytes(), 1, PartitionEntry::zero());
            if (drive.write(uint32_t(record), 1, sector.bytes()) != 1
                || (hasPrevious && !unlink(drive, uint32_t(previous), sector.bytes())))
                outcome.failed = true;
            break;
        }
        Fit const linkFit = linked ? fitSlot(drive, sector.bytes(), 1, extendedStart, blocks, nullptr) : Fit::kept;
        if ((logical != Fit::kept || linkFit != Fit::kept) && drive.write(uint32_t(record), 1, sector.bytes()) != 1) {
            outcome.failed = true;
            break;
        }
        uint64_t const next = extendedStart + link.start();
        // A link that leads back (or nowhere) ends the walk.
        if (!linked || linkFit == Fit::removed || next <= record)
            break;
        previous = record;
        hasPrevious = true;
        record = next;
    }
    if (outcome.cut != 0 || outcome.removed != 0) {
        logHex(LogLevel::Warning, "Partition entries past the end of the drive cut: ", outcome.cut);
        logHex(LogLevel::Warning, "Partition entries past the end of the drive removed: ", outcome.removed);
        if (outcome.fileSystemsCut != 0)
            logHex(LogLevel::Error, "Partitions cut below their file systems: ", outcome.fileSystemsCut);
    }
    return outcome;
}
