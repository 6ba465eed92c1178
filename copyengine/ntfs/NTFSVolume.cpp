#include "copyengine/ntfs/NTFSVolume.h"

#include "copyengine/LogLines.h"
#include "copyengine/ntfs/NtfsAttributeList.h"
#include "copyengine/ntfs/NtfsNonResidentStream.h"
#include "copyengine/ntfs/NtfsRecordWalk.h"
#include "runtime/ByteOrder.h"
#include "runtime/Debug.h"
#include "runtime/HeapBuffer.h"
#include "runtime/String.h"

namespace {

// File name attribute value: name length, then the UTF-16 name.
constexpr uint32_t fileNameLengthOffset = 0x40;
constexpr uint32_t fileNameOffset = 0x42;
// Volume information value: major, minor version, flags.
constexpr uint32_t versionMajorOffset = 8;
constexpr uint32_t versionMinorOffset = 9;
constexpr uint32_t volumeFlagsOffset = 10;
constexpr uint32_t volumeRecord = 3;

bool fileNameIs(NtfsRecord const& record, char const* name)
{
    Ref<NtfsAttribute> attribute = record.findAttribute(NtfsAttribute::fileNameType, nullptr);
    if (!attribute || !attribute->isResident() || attribute->valueLength() <= fileNameLengthOffset)
        return false;
    uint8_t const* value = attribute->value();
    uint32_t const length = value[fileNameLengthOffset];
    if (fileNameOffset + 2 * length > attribute->valueLength())
        return false;
    for (uint32_t i = 0; i < length; ++i) {
        if (name[i] == 0 || ByteOrder::readLe16(value + fileNameOffset + 2 * i) != uint8_t(name[i]))
            return false;
    }
    return name[length] == 0;
}

// Lines of 16 bytes, each after its offset.
void dumpBytes(uint8_t const* bytes, uint32_t size)
{
    Ref<OutStrm> out = Debug::out();
    if (!out)
        return;
    char const digits[] = "0123456789ABCDEF";
    char line[6 + 16 * 3 + 2];
    for (uint32_t offset = 0; offset < size; offset += 16) {
        uint32_t at = 0;
        for (int shift = 12; shift >= 0; shift -= 4)
            line[at++] = digits[offset >> shift & 0xF];
        line[at++] = ':';
        line[at++] = ' ';
        for (uint32_t i = offset; i < offset + 16 && i < size; ++i) {
            line[at++] = digits[bytes[i] >> 4];
            line[at++] = digits[bytes[i] & 0xF];
            line[at++] = ' ';
        }
        line[at - 1] = '\r';
        line[at++] = '\n';
        out->write(line, at);
    }
}

}

Ref<NTFSVolume> NTFSVolume::create(Ref<BlockDev> device)
{
    return create(device, nullptr);
}

Ref<NTFSVolume> NTFSVolume::create(Ref<BlockDev> device, bool* damagedRecord)
{
    if (damagedRecord)
        *damagedRecord = false;
    Ref<NtfsBootInfo> boot = NtfsBootInfo::create(device);
    if (!boot)
        return Ref<NTFSVolume>();
    Ref<NTFSVolume> volume(new NTFSVolume(boot));
    if (!volume)
        return Ref<NTFSVolume>();
    if (!volume->open()) {
        if (damagedRecord)
            *damagedRecord = volume->m_damagedRecord;
        return Ref<NTFSVolume>();
    }
    logHex(LogLevel::Info, "Sectors in volume: ", boot->totalSectors());
    logHex(LogLevel::Info, "First cluster of $MFT: ", boot->mftCluster());
    return volume;
}

NTFSVolume::NTFSVolume(Ref<NtfsBootInfo> const& boot)
    : m_boot(boot)
{
}

NTFSVolume::~NTFSVolume() = default;

Ref<NtfsRecord> NTFSVolume::readFirstRecord()
{
    uint32_t const size = m_boot->recordSize();
    uint32_t const clusterBytes = m_boot->clusterBytes();
    HeapBuffer record(size);
    if (!record.bytes())
        return Ref<NtfsRecord>();
    // A record may span several clusters, or fill part of one.
    for (uint32_t offset = 0; offset < size; offset += clusterBytes) {
        uint32_t const piece = size - offset < clusterBytes ? size - offset : clusterBytes;
        if (m_boot->readCluster(m_boot->mftCluster() + offset / clusterBytes, 0, record.bytes() + offset, piece)
            != piece)
            return Ref<NtfsRecord>();
    }
    return NtfsRecord::parse(record.bytes(), size);
}

bool NTFSVolume::open()
{
    // Whatever ends the opening from here is a record that does not hold together,
    // unless memory runs out.
    m_damagedRecord = true;
    Ref<NtfsRecord> mft = readFirstRecord();
    Ref<NtfsAttribute> mftData = mft ? mft->findAttribute(NtfsAttribute::dataType, nullptr) : Ref<NtfsAttribute>();
    if (!mftData || !openTable(*mft, mftData))
        return logFail("NTFS: no $MFT data");
    // The mirror serves writes only; a volume opens without it.
    Ref<NtfsRecord> mirror = readRecord(1);
    Ref<NtfsAttribute> mirrorData = mirror ? mirror->findAttribute(NtfsAttribute::dataType, nullptr)
                                           : Ref<NtfsAttribute>();
    if (mirrorData)
        m_mftMirrorStream = mirrorData->openStream(m_boot);

    readVersion();

    if (!findSystemRecord("$Bitmap", m_bitmapRecord, &m_bitmapRecordNumber))
        return false;
    m_bitmapAttribute = m_bitmapRecord->findAttribute(NtfsAttribute::dataType, nullptr);
    if (m_bitmapAttribute)
        m_bitmapStream = m_bitmapAttribute->openStream(m_boot);
    if (m_bitmapStream)
        m_bitmap = NtfsBitmap::create(m_bitmapStream, m_boot->clusterBytes());
    if (!m_bitmap)
        return logFail("NTFS: no $Bitmap data");

    if (!findSystemRecord("$BadClus", m_badClusRecord, &m_badClusRecordNumber))
        return false;
    m_badAttribute = m_badClusRecord->findAttribute(NtfsAttribute::dataType, "$Bad");
    Ref<NtfsRunList> badRuns = m_badAttribute ? m_badAttribute->runs(m_boot->totalClusters()) : Ref<NtfsRunList>();
    if (badRuns)
        m_badClusters = NtfsClusterSpans::create(*badRuns);
    if (!m_badClusters)
        return logFail("NTFS: no $BadClus:$Bad list");
    if (m_bitmapStream->size() < (m_boot->totalClusters() + 7) / 8)
        return logFail("NTFS: $Bitmap shorter than the volume; copying it whole");
    // Records past the initialized part of the table were never written.
    uint64_t const tableBytes = mftData->initializedSize() < mftData->dataSize() ? mftData->initializedSize()
                                                                                 : mftData->dataSize();
    NtfsRecordWalk walk(m_boot, m_mftStream, m_badClusRecordNumber);
    if (!walk.walk(tableBytes / m_boot->recordSize())) {
        m_damagedRecord = walk.damaged();
        return false;
    }
    m_claimed = walk.claimed();
    m_damagedRecord = false;
    rewind(true);
    return true;
}

bool NTFSVolume::openTable(NtfsRecord& first, Ref<NtfsAttribute> const& data)
{
    Ref<NtfsAttribute> listAttribute = first.findAttribute(NtfsAttribute::attributeListType, nullptr);
    if (!listAttribute || data->isResident()) {
        m_mftStream = data->openStream(m_boot);
        return bool(m_mftStream);
    }
    Ref<NtfsAttributeList> list = NtfsAttributeList::read(*listAttribute, m_boot);
    Ref<NtfsRunList> firstRuns = data->runs(m_boot->totalClusters());
    // A copy: the first record's own runs stay as they are.
    Ref<NtfsRunList> runs = firstRuns ? firstRuns->copy() : Ref<NtfsRunList>();
    if (!list || !runs || data->lowestVcn() != 0)
        return false;
    m_mftStream = NtfsNonResidentStream::create(m_boot, data, runs);
    if (!m_mftStream)
        return false;
    // The table maps no more clusters than the volume has.
    uint64_t const clusters = m_boot->totalClusters();
    uint64_t mapped = 0;
    for (uint32_t i = 0; i < runs->count(); ++i) {
        if (runs->get(i).length > clusters - mapped)
            return false;
        mapped += runs->get(i).length;
    }
    uint32_t pieces = 0;
    for (uint32_t i = 0; i < list->count(); ++i) {
        NtfsAttributeList::Entry const entry = list->get(i);
        if (entry.type != NtfsAttribute::dataType || entry.nameLength != 0)
            continue;
        // The first piece is the first record's own; each further one starts where
        // the pieces before it end, in a record they reach.
        if (entry.record == 0 && entry.startVcn == 0)
            continue;
        if (entry.record == 0 || entry.startVcn != mapped || ++pieces > maxTablePieces) {
            logHex(LogLevel::Error, "NTFS: $MFT's attribute list does not hold together at entry ", i);
            return false;
        }
        if (!appendTablePiece(entry.record, entry.startVcn, *runs, &mapped)) {
            logHex(LogLevel::Error, "NTFS: $MFT's data piece that cannot be read, in record ", entry.record);
            return false;
        }
    }
    return true;
}

bool NTFSVolume::appendTablePiece(uint64_t record, uint64_t startVcn, NtfsRunList& runs, uint64_t* mapped)
{
    uint32_t const size = m_boot->recordSize();
    // Only what the pieces before it map can be read.
    if (record >= *mapped * m_boot->clusterBytes() / size)
        return false;
    Ref<NtfsRecord> piece = readRecord(record);
    // It extends $MFT (record 0, with a sequence number).
    uint64_t const base = piece ? piece->baseReference() : 0;
    if (!piece || base == 0 || (base & NtfsAttributeList::recordNumberMask) != 0)
        return false;
    for (uint32_t a = 0; a < piece->attributeCount(); ++a) {
        Ref<NtfsAttribute> attribute = piece->attribute(a);
        if (attribute->type() != NtfsAttribute::dataType || !attribute->nameEquals("") || attribute->isResident()
            || attribute->lowestVcn() != startVcn)
            continue;
        Ref<NtfsRunList> more = attribute->runs(m_boot->totalClusters());
        if (!more)
            return false;
        for (uint32_t r = 0; r < more->count(); ++r) {
            NtfsRun const run = more->get(r);
            if (run.length > m_boot->totalClusters() - *mapped || !runs.ins(runs.count(), run))
                return false;
            *mapped += run.length;
        }
        return true;
    }
    return false;
}

void NTFSVolume::readVersion()
{
    Ref<NtfsRecord> record = findRecordByName("$Volume");
    Ref<NtfsAttribute> information = record ? record->findAttribute(NtfsAttribute::volumeInformationType, nullptr)
                                            : Ref<NtfsAttribute>();
    if (!information || !information->isResident() || information->valueLength() < volumeFlagsOffset + 2)
        return;
    uint8_t const* value = information->value();
    uint32_t const major = value[versionMajorOffset];
    uint32_t const minor = value[versionMinorOffset];
    m_version = major * 256 + minor;
    auto line = logLine(LogLevel::Info);
    ((line << "NTFS version: ") << major << ".") << minor;
    line->endl();
    logHex(LogLevel::Info, "Flags: ", ByteOrder::readLe16(value + volumeFlagsOffset));
}

Ref<NtfsRecord> NTFSVolume::readRecord(uint64_t n)
{
    uint32_t const size = m_boot->recordSize();
    if (n > m_mftStream->size() / size)
        return Ref<NtfsRecord>();
    uint64_t const position = n * size;
    HeapBuffer record(size);
    if (!record.bytes() || m_mftStream->seek(position) != position || m_mftStream->read(record.bytes(), size) != size)
        return Ref<NtfsRecord>();
    return NtfsRecord::parse(record.bytes(), size);
}

Ref<NtfsRecord> NTFSVolume::findRecordByName(char const* name)
{
    return findRecordByName(name, nullptr, nullptr);
}

Ref<NtfsRecord> NTFSVolume::findRecordByName(char const* name, uint64_t* number, uint64_t* stoppedAt)
{
    uint32_t const size = m_boot->recordSize();
    for (uint32_t n = 0; n < searchedRecords; ++n) {
        Ref<NtfsRecord> record = readRecord(n);
        if (!record) {
            // A record within the table that cannot be read, not the table's end.
            if (stoppedAt && n < m_mftStream->size() / size)
                *stoppedAt = n;
            break;
        }
        if (fileNameIs(*record, name)) {
            if (number)
                *number = n;
            return record;
        }
    }
    return Ref<NtfsRecord>();
}

bool NTFSVolume::findSystemRecord(char const* name, Ref<NtfsRecord>& record, uint64_t* number)
{
    uint64_t stoppedAt = unknown;
    record = findRecordByName(name, number, &stoppedAt);
    if (record)
        return true;
    Ref<CharPrinter> line = logLine(LogLevel::Error);
    if (!line)
        return false;
    line << "NTFS: no " << name << " record";
    if (stoppedAt != unknown)
        (line << "; the search ended at a record that cannot be read: ")->hex() << stoppedAt;
    line->endl();
    return false;
}

bool NTFSVolume::writeRecord(uint64_t n, NtfsRecord& record)
{
    uint32_t const size = m_boot->recordSize();
    if (n == unknown || n > m_mftStream->size() / size)
        return false;
    HeapBuffer bytes(size);
    if (!bytes.bytes() || !record.serialize(bytes.bytes(), size))
        return false;
    uint64_t const position = n * size;
    bool const written = m_mftStream->seek(position) == position && m_mftStream->write(bytes.bytes(), size) == size;
    // The mirror holds the first records only; beyond its end nothing moves.
    if (m_mftMirrorStream && m_mftMirrorStream->seek(position) == position)
        m_mftMirrorStream->write(bytes.bytes(), size);
    dumpBytes(bytes.bytes(), size);
    return written;
}

bool NTFSVolume::setBootGeometry(uint32_t heads, uint32_t sectorsPerTrack)
{
    uint8_t field[2];
    ByteOrder::writeLe16(field, uint16_t(sectorsPerTrack));
    bool written = m_boot->writeCluster(0, NtfsBootInfo::sectorsPerTrackOffset, field, 2) == 2;
    ByteOrder::writeLe16(field, uint16_t(heads));
    written = m_boot->writeCluster(0, NtfsBootInfo::headsOffset, field, 2) == 2 && written;
    return written;
}

uint64_t NTFSVolume::getTotalBlocks()
{
    return m_boot->totalSectors();
}

uint64_t NTFSVolume::getFreeBlocks()
{
    if (m_freeBlocks != unknown)
        return m_freeBlocks;
    // Clusters off the device cannot be read and count as used.
    uint64_t const limit = walkLimit();
    uint64_t used = m_bitmap->countSet(limit) + (m_boot->totalClusters() - limit);
    // And the clusters records hold that the bitmap leaves clear.
    for (uint64_t held = m_claimed->nextIn(0); held < limit; held = m_claimed->nextIn(held)) {
        uint64_t const end = m_claimed->endOfSpan(held) < limit ? m_claimed->endOfSpan(held) : limit;
        for (uint64_t clear = m_bitmap->nextClear(held, end); clear < end;) {
            uint64_t const set = m_bitmap->nextSet(clear, end);
            used += set - clear;
            clear = m_bitmap->nextClear(set, end);
        }
        held = end;
    }
    m_freeBlocks = m_boot->totalSectors() - used * m_boot->sectorsPerCluster();
    return m_freeBlocks;
}

uint32_t NTFSVolume::getVolumeIdSize()
{
    return NtfsBootInfo::serialBytes;
}

bool NTFSVolume::getVolumeId(uint8_t* out, uint32_t size)
{
    if (size != NtfsBootInfo::serialBytes || !out)
        return false;
    return m_boot->readCluster(0, NtfsBootInfo::serialOffset, out, size) == size;
}

bool NTFSVolume::setVolumeId(uint8_t const* data, uint32_t size)
{
    if (size != NtfsBootInfo::serialBytes || !data)
        return false;
    return m_boot->writeCluster(0, NtfsBootInfo::serialOffset, data, size) == size;
}

int32_t NTFSVolume::getType()
{
    return FsType::Ntfs;
}

void NTFSVolume::getSizeLimits(uint64_t* minBlocks, uint64_t* upper, uint64_t* ceiling)
{
    if (minBlocks) {
        uint64_t const highest = highestUsedCluster();
        *minBlocks = highest == NtfsBitmap::none ? 0 : (highest + 1) * m_boot->sectorsPerCluster();
    }
    if (upper)
        *upper = upperBlocks;
    if (ceiling)
        *ceiling = ~uint64_t(0);
}

Ref<String> NTFSVolume::getVolumeLabel()
{
    Ref<NtfsRecord> record = readRecord(volumeRecord);
    Ref<NtfsAttribute> name = record ? record->findAttribute(NtfsAttribute::volumeNameType, nullptr)
                                     : Ref<NtfsAttribute>();
    if (!name || !name->isResident() || name->valueLength() < 2)
        return String::create();
    uint32_t const length = name->valueLength() / 2;
    HeapBuffer text(length);
    if (!text.bytes())
        return String::create();
    // Each character keeps its low byte.
    for (uint32_t i = 0; i < length; ++i)
        text.bytes()[i] = name->value()[2 * i];
    return String::create(reinterpret_cast<char const*>(text.bytes()), 0, length);
}

uint64_t NTFSVolume::highestUsedCluster()
{
    uint64_t const limit = walkLimit();
    uint64_t const total = m_boot->totalClusters();
    // Clusters off the device count as used.
    if (limit < total)
        return total - 1;
    uint64_t const marked = m_bitmap->highestSet(limit);
    uint64_t const held = m_claimed->highest();
    if (marked == NtfsBitmap::none)
        return held;
    return held != NtfsClusterSpans::none && held > marked ? held : marked;
}

uint64_t NTFSVolume::walkLimit()
{
    uint32_t const perCluster = m_boot->sectorsPerCluster();
    uint64_t const onDevice = (uint64_t(m_boot->device()->blockCount()) + perCluster - 1) / perCluster;
    uint64_t const total = m_boot->totalClusters();
    return onDevice < total ? onDevice : total;
}

uint64_t NTFSVolume::findFree(uint64_t count, uint64_t from, uint64_t limit)
{
    while (from < limit) {
        uint64_t const place = m_bitmap->findClear(count, from, limit);
        if (place >= limit)
            return limit;
        uint64_t const held = m_claimed->nextIn(place);
        if (held == NtfsClusterSpans::none || held - place >= count)
            return place;
        from = m_claimed->endOfSpan(held);
    }
    return limit;
}

uint64_t NTFSVolume::nextUsed(uint64_t from, uint64_t limit)
{
    // The first cluster the bitmap marks that is not bad.
    uint64_t marked = from;
    for (;;) {
        marked = m_bitmap->nextSet(marked, limit);
        if (marked >= limit)
            break;
        uint64_t const afterBad = m_badClusters->endOfSpan(marked);
        if (afterBad == marked)
            break;
        marked = afterBad;
    }
    uint64_t const held = m_claimed->nextIn(from);
    uint64_t const first = held < marked ? held : marked;
    return first < limit ? first : limit;
}

uint64_t NTFSVolume::endOfUsed(uint64_t from, uint64_t limit)
{
    uint64_t at = from;
    while (at < limit) {
        // Past the span held from here, or past the marked clusters from here up
        // to the next bad one.
        uint64_t next = m_claimed->endOfSpan(at);
        if (next == at && m_badClusters->endOfSpan(at) == at) {
            uint64_t const clear = m_bitmap->nextClear(at, limit);
            uint64_t const bad = m_badClusters->nextIn(at);
            next = bad < clear ? bad : clear;
        }
        if (next == at)
            break;
        at = next;
    }
    return at < limit ? at : limit;
}

void NTFSVolume::rewind(bool usedOnly)
{
    m_usedOnly = usedOnly;
    m_cursor = 0;
    m_wholePending = true;
    m_tailPending = true;
}

bool NTFSVolume::next(uint32_t run[2])
{
    uint32_t const blockCount = m_boot->device()->blockCount();
    if (!m_usedOnly) {
        if (m_wholePending && blockCount > 0) {
            m_wholePending = false;
            run[0] = 0;
            run[1] = blockCount - 1;
            return true;
        }
        m_wholePending = false;
        run[0] = run[1] = noBlock;
        return false;
    }

    uint64_t const limit = walkLimit();
    uint64_t const first = m_cursor < limit ? nextUsed(m_cursor, limit) : limit;
    if (first >= limit) {
        m_cursor = limit;
        return tailRun(run);
    }
    uint64_t const allowedFree = m_maxGap / m_boot->sectorsPerCluster();
    uint64_t last = endOfUsed(first, limit) - 1;
    for (;;) {
        uint64_t const gapStart = last + 1;
        if (gapStart >= limit)
            break;
        uint64_t const used = nextUsed(gapStart, limit);
        // Too many free clusters, or a bad one, end the run.
        if (used >= limit || used - gapStart > allowedFree || m_badClusters->nextIn(gapStart) < used)
            break;
        last = endOfUsed(used, limit) - 1;
    }
    m_cursor = last + 1;

    uint64_t const perCluster = m_boot->sectorsPerCluster();
    uint64_t lastBlock = (last + 1) * perCluster - 1;
    if (last + 1 == m_boot->totalClusters()) {
        // The run reaches the last cluster: the tail joins it.
        uint32_t tail[2];
        if (tailRun(tail))
            lastBlock = tail[1];
    }
    run[0] = uint32_t(first * perCluster);
    run[1] = uint32_t(lastBlock < blockCount ? lastBlock : blockCount - 1);
    return true;
}

bool NTFSVolume::tailRun(uint32_t run[2])
{
    uint32_t const blockCount = m_boot->device()->blockCount();
    uint64_t const first = m_boot->totalClusters() * m_boot->sectorsPerCluster();
    // The backup boot sector lies in the block after the last sector of the volume.
    uint64_t last = m_boot->totalSectors();
    if (last >= blockCount)
        last = uint64_t(blockCount) - 1;
    bool const pending = m_tailPending;
    m_tailPending = false;
    if (!pending || blockCount == 0 || first > last) {
        run[0] = run[1] = noBlock;
        return false;
    }
    run[0] = uint32_t(first);
    run[1] = uint32_t(last);
    return true;
}

uint32_t NTFSVolume::getMaxGap()
{
    return m_maxGap;
}

void NTFSVolume::setMaxGap(uint32_t blocks)
{
    m_maxGap = blocks;
}

uint32_t NTFSVolume::runInfo(uint64_t)
{
    return 0;
}
