#pragma once

#include "copyengine/CopyengineApi.h"
#include "copyengine/ntfs/NtfsAttribute.h"
#include "copyengine/ntfs/NtfsStream.h"
#include "runtime/Ref.h"

#include <cstdint>

// A stream over the value bytes of a resident attribute; writes change the
// attribute in memory, never its length.
class COPYENGINE_API NtfsResidentStream : public NtfsStream {
public:
    static Ref<NtfsStream> create(Ref<NtfsAttribute> const& attribute);

    ~NtfsResidentStream() override;

    uint32_t read(void* destination, uint32_t count) override;
    uint32_t write(void const* source, uint32_t count) override;
    uint64_t size() override;

private:
    explicit NtfsResidentStream(Ref<NtfsAttribute> const& attribute);

    Ref<NtfsAttribute> m_attribute;
};
