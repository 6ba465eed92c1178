#include "copyengine/ntfs/NtfsResidentStream.h"

#include "runtime/Mem.h"

Ref<NtfsStream> NtfsResidentStream::create(Ref<NtfsAttribute> const& attribute)
{
    if (!attribute || !attribute->isResident())
        return Ref<NtfsStream>();
    return Ref<NtfsStream>(new NtfsResidentStream(attribute));
}

NtfsResidentStream::NtfsResidentStream(Ref<NtfsAttribute> const& attribute)
    : m_attribute(attribute)
{
}

NtfsResidentStream::~NtfsResidentStream() = default;

uint64_t NtfsResidentStream::size()
{
    return m_attribute->valueLength();
}

uint32_t NtfsResidentStream::read(void* destination, uint32_t count)
{
    count = remaining(count);
    Mem::copy(m_attribute->value() + m_position, destination, count);
    m_position += count;
    return count;
}

uint32_t NtfsResidentStream::write(void const* source, uint32_t count)
{
    count = remaining(count);
    Mem::copy(source, m_attribute->value() + m_position, count);
    m_position += count;
    return count;
}
