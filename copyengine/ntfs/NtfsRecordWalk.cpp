#include "copyengine/ntfs/NtfsRecordWalk.h"

#include "copyengine/LogLines.h"
#include "copyengine/ntfs/NtfsAttribute.h"
#include "copyengine/ntfs/NtfsAttributeList.h"
#include "runtime/Heap.h"
#include "runtime/HeapBuffer.h"
#include "runtime/Mem.h"

namespace {

uint8_t* zeroedBits(uint64_t count)
{
    uint64_t const bytes = count / 8 + 1;
    if (bytes > 0xFFFFFFFFu)
        return nullptr;
    uint8_t* bits = static_cast<uint8_t*>(Heap::alloc(uint32_t(bytes)));
    if (bits)
        Mem::fill8(bits, uint32_t(bytes), 0);
    return bits;
}

}

NtfsRecordWalk::NtfsRecordWalk(Ref<NtfsBootInfo> const& boot, Ref<NtfsStream> const& table, uint64_t badClusRecord)
    : m_boot(boot)
    , m_table(table)
    , m_badClusRecord(badClusRecord)
{
}

NtfsRecordWalk::~NtfsRecordWalk()
{
    Heap::free(m_inUse);
    Heap::free(m_named);
}

bool NtfsRecordWalk::walk(uint64_t records)
{
    uint32_t const size = m_boot->recordSize();
    m_records = records;
    m_runs = NtfsRunList::create();
    m_inUse = zeroedBits(records);
    m_named = zeroedBits(records);
    uint32_t const perPiece = pieceBytes / size > 0 ? pieceBytes / size : 1;
    HeapBuffer piece(size, perPiece);
    // The boot sector is in use whatever the records say.
    if (!m_runs || !m_inUse || !m_named || !piece || !m_runs->ins(0, NtfsRun { 0, 1, false }))
        return logFail("NTFS: no memory for the record walk");
    for (uint64_t n = 0; n < records;) {
        uint32_t const count = records - n < perPiece ? uint32_t(records - n) : perPiece;
        uint64_t const position = n * size;
        uint32_t const got = m_table->seek(position) == position ? m_table->read(piece.bytes(), count * size) : 0;
        for (uint32_t i = 0; i < count; ++i) {
            uint8_t* const bytes = piece.bytes() + i * size;
            // After a short piece the records it lacks are read one by one: the one
            // that cannot be read is named.
            bool const read = got >= (i + 1) * size || readOne(n + i, bytes);
            if (!claimSlot(n + i, bytes, read))
                return false;
        }
        n += count;
    }
    if (!claimNamedRecords())
        return false;
    m_claimed = NtfsClusterSpans::create(*m_runs);
    return m_claimed ? true : logFail("NTFS: no memory for the record walk");
}

bool NtfsRecordWalk::readOne(uint64_t n, uint8_t* bytes)
{
    uint32_t const size = m_boot->recordSize();
    uint64_t const position = n * size;
    return m_table->seek(position) == position && m_table->read(bytes, size) == size;
}

bool NtfsRecordWalk::claimSlot(uint64_t n, uint8_t* bytes, bool read)
{
    uint32_t const size = m_boot->recordSize();
    NtfsRecord::Slot const slot = read ? NtfsRecord::slotOf(bytes, size) : NtfsRecord::Slot::markedBad;
    if (slot == NtfsRecord::Slot::free)
        return true;
    setBit(m_inUse, n);
    if (slot != NtfsRecord::Slot::inUse)
        return failed("NTFS: record in use that cannot be read: ", n);
    return claimRecord(n, bytes, "NTFS: record in use that cannot be read: ");
}

bool NtfsRecordWalk::claimRecord(uint64_t n, uint8_t* bytes, char const* failure)
{
    uint32_t const size = m_boot->recordSize();
    if (!NtfsRecord::checkAndFix(bytes, size))
        return failed(failure, n);
    uint64_t const base = NtfsRecord::baseReferenceOf(bytes);
    m_badClus = n == m_badClusRecord || (base != 0 && (base & NtfsAttributeList::recordNumberMask) == m_badClusRecord);
    m_list = nullptr;
    if (!NtfsRecord::visitAttributes(bytes, size, *this) || !noteNamedRecords(n))
        return failed(failure, n);
    return true;
}

bool NtfsRecordWalk::visit(uint8_t const* attribute, uint32_t length)
{
    uint32_t const type = NtfsAttribute::typeOf(attribute);
    if (type == NtfsAttribute::attributeListType && !m_list && NtfsAttribute::nameEquals(attribute, "")) {
        m_list = attribute;
        m_listLength = length;
    }
    // The bad clusters are the bad-cluster list's, never in use.
    bool const badList = m_badClus && type == NtfsAttribute::dataType && NtfsAttribute::nameEquals(attribute, "$Bad");
    if (NtfsAttribute::isResident(attribute) || badList)
        return true;
    // Sparse runs too: they hold no cluster, and the spans leave them out.
    if (!NtfsAttribute::appendRuns(attribute, length, m_boot->totalClusters(), *m_runs)) {
        logHex(LogLevel::Error, "Damaged run list in NTFS attribute of type ", type);
        return false;
    }
    return true;
}

bool NtfsRecordWalk::noteNamedRecords(uint64_t n)
{
    if (!m_list)
        return true;
    Ref<NtfsAttribute> attribute = NtfsAttribute::create(m_list, m_listLength);
    Ref<NtfsAttributeList> list = attribute ? NtfsAttributeList::read(*attribute, m_boot) : Ref<NtfsAttributeList>();
    if (!list)
        return false;
    for (uint32_t i = 0; i < list->count(); ++i) {
        uint64_t const named = list->get(i).record;
        if (named == n)
            continue;
        if (named >= m_records) {
            logHex(LogLevel::Error, "NTFS: attribute list naming a record past the table: ", named);
            return false;
        }
        if (!bit(m_named, named)) {
            setBit(m_named, named);
            m_newNames = true;
        }
    }
    return true;
}

bool NtfsRecordWalk::claimNamedRecords()
{
    HeapBuffer bytes(m_boot->recordSize());
    if (!bytes)
        return logFail("NTFS: no memory for the record walk");
    // A record claimed here may name others in turn; each is claimed once.
    while (m_newNames) {
        m_newNames = false;
        for (uint64_t n = 0; n < m_records; ++n) {
            if (m_named[n / 8] == 0) {
                n |= 7;
                continue;
            }
            if (!bit(m_named, n) || bit(m_inUse, n))
                continue;
            setBit(m_inUse, n);
            if (!readOne(n, bytes.bytes())
                || !claimRecord(n, bytes.bytes(), "NTFS: extension record that cannot be read: "))
                return failed("NTFS: extension record that cannot be read: ", n);
        }
    }
    return true;
}

bool NtfsRecordWalk::failed(char const* failure, uint64_t n)
{
    if (!m_damageLogged) {
        logHex(LogLevel::Error, failure, n);
        logText(LogLevel::Error, "NTFS: the clusters in use are not known; copying it whole");
        m_damageLogged = true;
    }
    m_damaged = true;
    return false;
}
