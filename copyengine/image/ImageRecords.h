#pragma once

#include "runtime/InStrm.h"
#include "runtime/OutStrm.h"
#include "runtime/Ref.h"
#include "runtime/String.h"

#include <cstdint>

// The {u32 tag, u32 size, data} records of the image header file, and the loops
// around single stream calls: a filter stream moves at most one buffer's worth of
// bytes per call, so every caller goes on until the stream stops taking or giving.
namespace ImageRecords {

// Strings of a record are shorter than this.
constexpr uint32_t maxStringBytes = 4096;
// Unknown records are skipped in steps of at most this many bytes.
constexpr uint32_t skipStep = 256;

// Bytes moved; fewer than size only when the stream stopped.
uint32_t writeFully(OutStrm& out, void const* data, uint32_t size);
uint32_t readFully(InStrm& in, void* data, uint32_t size);

// Tag, size and data; false when the stream took fewer bytes than that.
bool writeRecord(uint32_t tag, void const* data, uint32_t size, OutStrm& out);
// An empty Ref stores as an empty string.
bool writeStringRecord(uint32_t tag, Ref<String> const& text, OutStrm& out);
bool writeU32Record(uint32_t tag, uint32_t value, OutStrm& out);
bool writeU64Record(uint32_t tag, uint64_t value, OutStrm& out);

enum class TagRead {
    record, // tag and size read
    end, // the input ended before the tag: a record boundary
    cutTag, // the input ended inside the tag
    cutSize // the input ended before the size was complete
};
TagRead readTagAndSize(InStrm& in, uint32_t* tag, uint32_t* size);

// Reads exactly size bytes; false when the input ends first.
bool readString(InStrm& in, uint32_t size, Ref<String>* text);
bool readU32(InStrm& in, uint32_t* value);
bool readU64(InStrm& in, uint64_t* value);
// Reads and drops size bytes; false when the input ends first.
bool skip(InStrm& in, uint32_t size);

}
