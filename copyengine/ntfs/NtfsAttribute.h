#pragma once

#include "copyengine/CopyengineApi.h"
#include "copyengine/ntfs/NtfsRun.h"
#include "runtime/Object.h"
#include "runtime/Ref.h"

#include <cstdint>

class NtfsBootInfo;
class NtfsStream;

// One attribute of a FILE record: a copy of its bytes (checked when it was made),
// and its run list once decoded.
class COPYENGINE_API NtfsAttribute : public Object {
public:
    static constexpr uint32_t endMarker = 0xFFFFFFFF;
    static constexpr uint32_t attributeListType = 0x20;
    static constexpr uint32_t fileNameType = 0x30;
    static constexpr uint32_t volumeNameType = 0x60;
    static constexpr uint32_t volumeInformationType = 0x70;
    static constexpr uint32_t dataType = 0x80;
    // The smallest headers that hold the fields read from them.
    static constexpr uint32_t residentHeaderBytes = 0x18;
    static constexpr uint32_t nonResidentHeaderBytes = 0x40;

    // A copy of the attribute at the start of bytes (at most `available` bytes);
    // empty when its length, name or value lies outside them.
    static Ref<NtfsAttribute> create(uint8_t const* bytes, uint32_t available);
    // The length of the attribute at the start of bytes when it lies within
    // `available` bytes with its name and its value or mapping pairs (as create
    // takes it); 0 otherwise.
    static uint32_t soundLength(uint8_t const* bytes, uint32_t available);
    // The same questions of an attribute's bytes that soundLength took, read in
    // place.
    static uint32_t typeOf(uint8_t const* bytes);
    static bool isResident(uint8_t const* bytes);
    static bool nameEquals(uint8_t const* bytes, char const* name);
    // Decodes the mapping pairs of a non-resident attribute's bytes onto the
    // list; false on the damage listed at runs().
    static bool appendRuns(uint8_t const* bytes, uint32_t length, uint64_t clusterLimit, NtfsRunList& runs);

    ~NtfsAttribute() override;

    uint32_t type() const;
    uint32_t length() const { return m_length; }
    uint8_t const* bytes() const { return m_bytes; }
    // The name in 16-bit units.
    uint32_t nameLength() const;
    uint16_t nameUnit(uint32_t index) const;
    // True when the name is the same 16-bit units as the text's characters.
    bool nameEquals(char const* name) const;
    bool isResident() const;

    // Resident value (null for a non-resident attribute); writable in the copy.
    uint8_t const* value() const;
    uint8_t* value();
    uint32_t valueLength() const;

    // Non-resident sizes in bytes (0 for a resident attribute).
    uint64_t dataSize() const;
    uint64_t initializedSize() const;
    // The first virtual cluster a non-resident attribute's runs map (0 for a
    // resident one): above 0 in the further pieces of an attribute that an
    // attribute list spreads over several records.
    uint64_t lowestVcn() const;

    // The decoded run list of a non-resident attribute (an empty list for a
    // resident one). Empty Ref, logged, when the mapping pairs are damaged: a run
    // without length, length or offset fields wider than 8 bytes, a pair that runs
    // past the attribute, or clusters outside [0, clusterLimit).
    Ref<NtfsRunList> runs(uint64_t clusterLimit);

    // A stream over the value: the resident bytes, or the clusters of the runs.
    // Empty when the run list cannot be decoded.
    Ref<NtfsStream> openStream(Ref<NtfsBootInfo> const& boot);

    // A copy of this non-resident attribute with the runs as its mapping pairs
    // (sparse runs without offset bytes), its highest cluster number and
    // allocated size following them, and the two sizes; its length stays a
    // multiple of 8; the copy keeps the runs as its decoded list. Empty for a
    // resident attribute, runs that cannot be encoded, or when memory runs out.
    Ref<NtfsAttribute> rebuilt(NtfsRunList const& runs, uint64_t dataSize, uint64_t initializedSize,
                               uint32_t clusterBytes) const;

    // Mapping pairs of the runs, ended by a 0 byte; 0 when they do not fit
    // `capacity` bytes (out may be null to measure).
    static uint32_t encodeRuns(NtfsRunList const& runs, uint8_t* out, uint32_t capacity);

    // Decodes mapping pairs; false on the damage listed at runs().
    static bool decodeRuns(uint8_t const* pairs, uint32_t available, uint64_t clusterLimit, NtfsRunList& runs);

private:
    NtfsAttribute(uint8_t* bytes, uint32_t length);

    uint8_t* m_bytes;
    uint32_t m_length;
    Ref<NtfsRunList> m_runs;
};
