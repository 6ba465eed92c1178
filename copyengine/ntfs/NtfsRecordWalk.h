#pragma once

#include "copyengine/CopyengineApi.h"
#include "copyengine/ntfs/NtfsBootInfo.h"
#include "copyengine/ntfs/NtfsClusterSpans.h"
#include "copyengine/ntfs/NtfsRecord.h"
#include "copyengine/ntfs/NtfsRun.h"
#include "copyengine/ntfs/NtfsStream.h"
#include "runtime/Ref.h"

#include <cstdint>

// One pass over the master file table, read in large pieces: the clusters of
// the boot sector and of every run of every record in use, and of every record
// that an attribute list of a record in use names, whatever that record's own
// in-use flag says (a file reads through its list). The runs of the bad-cluster
// list ("$Bad" of $BadClus and of its extension records) are left out: they are
// the bad clusters, not clusters in use.
class COPYENGINE_API NtfsRecordWalk : private NtfsRecord::AttributeVisitor {
public:
    // Bytes of the table read at once.
    static constexpr uint32_t pieceBytes = 0x10000;

    NtfsRecordWalk(Ref<NtfsBootInfo> const& boot, Ref<NtfsStream> const& table, uint64_t badClusRecord);
    ~NtfsRecordWalk();
    NtfsRecordWalk(NtfsRecordWalk const&) = delete;
    NtfsRecordWalk& operator=(NtfsRecordWalk const&) = delete;

    // Walks the first `records` records. False, logged naming the record, when a
    // record in use or one that a list names cannot be read, or its runs or its
    // attribute list cannot be decoded: the clusters in use are then not known.
    bool walk(uint64_t records);

    // The clusters claimed, after a walk that succeeded.
    Ref<NtfsClusterSpans> claimed() const { return m_claimed; }
    // Whether a walk failed for a damaged record (not for want of memory).
    bool damaged() const { return m_damaged; }

private:
    // The slot's bytes (checked and fixed in place when it is in use): its runs
    // and the records its list names noted. The attributes are read in place.
    bool claimSlot(uint64_t n, uint8_t* bytes, bool read);
    bool claimRecord(uint64_t n, uint8_t* bytes, char const* failure);
    // An attribute of the record being claimed: its runs, or where its list lies.
    bool visit(uint8_t const* attribute, uint32_t length) override;
    bool noteNamedRecords(uint64_t n);
    // The named records not in use, read one by one.
    bool claimNamedRecords();
    // Record n alone into the buffer; false when it cannot be read.
    bool readOne(uint64_t n, uint8_t* bytes);
    bool failed(char const* failure, uint64_t n);

    static bool bit(uint8_t const* bits, uint64_t n) { return (bits[n / 8] >> (n % 8) & 1) != 0; }
    static void setBit(uint8_t* bits, uint64_t n) { bits[n / 8] |= uint8_t(1u << (n % 8)); }

    Ref<NtfsBootInfo> m_boot;
    Ref<NtfsStream> m_table;
    uint64_t m_badClusRecord;
    uint64_t m_records = 0;
    Ref<NtfsRunList> m_runs;
    // One bit a record: in use; named by a list of a record in use.
    uint8_t* m_inUse = nullptr;
    uint8_t* m_named = nullptr;
    bool m_newNames = false;
    // Of the record being claimed: whether it is (or extends) $BadClus, and its
    // first attribute list.
    bool m_badClus = false;
    uint8_t const* m_list = nullptr;
    uint32_t m_listLength = 0;
    bool m_damaged = false;
    bool m_damageLogged = false;
    Ref<NtfsClusterSpans> m_claimed;
};
