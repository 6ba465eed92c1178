#pragma once

#include "copyengine/CopyengineApi.h"
#include "copyengine/ntfs/NtfsAttribute.h"
#include "runtime/Object.h"
#include "runtime/Ref.h"
#include "runtime/TList.h"

#include <cstdint>

// One FILE record of the master file table as read: its header, its update
// sequence number and its attributes in record order.
class COPYENGINE_API NtfsRecord : public Object {
public:
    static constexpr uint32_t headerBytes = 48;

    // What a slot of the master file table holds, by its header alone: a record
    // in use, one that is not (never written, or given back), or one the file
    // system itself marked as torn ("BAAD").
    enum class Slot { free, inUse, markedBad };
    static Slot slotOf(uint8_t const* bytes, uint32_t size);

    // Checks the record's update sequence and puts the saved bytes back into the
    // ends of its 512-byte strides (in place). False, logged, when it is no FILE
    // record, its update sequence array lies outside it, or a stride does not end
    // in the sequence number.
    static bool checkAndFix(uint8_t* bytes, uint32_t size);

    // Checks and fixes the bytes (in place), then parses the attributes. Empty,
    // logged, for a refused record or one whose attributes run past its bytes in
    // use or lack the end marker.
    static Ref<NtfsRecord> parse(uint8_t* bytes, uint32_t size);

    // Told each attribute of a record in place, in record order.
    class AttributeVisitor {
    public:
        // The attribute's bytes, checked by NtfsAttribute::soundLength; false
        // ends the walk.
        virtual bool visit(uint8_t const* attribute, uint32_t length) = 0;

    protected:
        ~AttributeVisitor() = default;
    };
    // The attributes of checked and fixed bytes handed to the visitor; false,
    // logged, where parse refuses the record, or when the visitor answers false.
    static bool visitAttributes(uint8_t const* bytes, uint32_t size, AttributeVisitor& visitor);

    ~NtfsRecord() override;

    uint8_t const* header() const { return m_header; }
    // The file reference of the base record this one extends; 0 for a base record.
    uint64_t baseReference() const;
    // The same of a record's bytes.
    static uint64_t baseReferenceOf(uint8_t const* bytes);
    uint16_t updateSequenceNumber() const { return m_updateSequenceNumber; }
    uint32_t attributeCount() const { return m_attributes->count(); }
    Ref<NtfsAttribute> attribute(uint32_t index) const { return m_attributes->get(index); }

    // The first attribute of the type whose name is the text (null or "" for the
    // unnamed one); empty when there is none.
    Ref<NtfsAttribute> findAttribute(uint32_t type, char const* name) const;

    // Puts the replacement in the place of the attribute; false when the record
    // does not hold it.
    bool replaceAttribute(Ref<NtfsAttribute> const& attribute, Ref<NtfsAttribute> const& replacement);

    // The record as it goes to disk, `size` bytes: the header, the attributes and
    // the end marker, bytes in use set, and, with an update sequence, the next
    // sequence number applied to the ends of the 512-byte strides (the record then
    // keeps that number). False when the attributes do not fit or the update
    // sequence array does not lie between the header and the attributes.
    bool serialize(uint8_t* out, uint32_t size);

private:
    NtfsRecord(uint8_t const* header, uint16_t updateSequenceNumber, Ref<TList<Ref<NtfsAttribute>>> const& attributes);

    uint8_t m_header[headerBytes];
    uint16_t m_updateSequenceNumber;
    Ref<TList<Ref<NtfsAttribute>>> m_attributes;
};
