/*
 * Presents an embedded file as a stream with an error code, passing reads, seeks and size queries
 * on to the EmbFile. create makes the object, lets open record a failure in it, and then hands out
 * either a working stream or an empty reference.
 */
#include "runtime/IniFileStream.h"

#include "runtime/KernelCall.h"
#include "runtime/String.h"

IniFileStream::IniFileStream() = default;

IniFileStream::~IniFileStream() = default;

Ref<IniFileStream> IniFileStream::create(Ref<String> name)
{
    Ref<IniFileStream> stream(new IniFileStream);
    if (stream.isEmpty()) {
        KernelCall::setLastError(KernelError::resourceFailure);
        return stream;
    }
    stream->open(modeRead, name);
    if (stream->error() != 0) {
        // The code must be saved before the return releases the stream that holds it.
        KernelCall::setLastError(stream->error());
        return Ref<IniFileStream>();
    }
    return stream;
}

void IniFileStream::open(uint32_t mode, Ref<String> const& name)
{
    if (mode == modeWrite) {
        setError(errorReadOnly);
        return;
    }
    if (mode != modeRead) {
        setError(errorBadMode);
        return;
    }
    Ref<String> fileName = name;
    // "/a.ini" opens "a.ini", but "//a.ini" still keeps one slash.
    if (fileName && fileName->at(0) == '/')
        fileName = fileName->sub(1);
    m_file = EmbFile::open(fileName);
    // Whatever the reason EmbFile::open failed for, the stream reports errorNotFound.
    if (m_file.isEmpty())
        setError(errorNotFound);
}

uint32_t IniFileStream::read(void* destination, uint32_t count)
{
    return m_file ? m_file->read(destination, count) : 0;
}

uint32_t IniFileStream::write(void const*, uint32_t)
{
    return 0;
}

uint32_t IniFileStream::position()
{
    return m_file ? m_file->position() : 0;
}

uint32_t IniFileStream::seek(uint32_t position)
{
    if (m_file.isEmpty())
        return 0;
    // Kept so that a failed seek can put the file back.
    uint32_t const previous = m_file->position();
    // The kernel's answer is not the position (it is 0 for a seek to the
    // start), so a zero answer counts as success when the file is where it
    // was asked to be.
    if (m_file->seek(position) != 0 || m_file->position() == position)
        return m_file->position();
    m_file->seek(previous);
    return 0;
}

uint32_t IniFileStream::size()
{
    return m_file ? m_file->size() : 0;
}

// With a count per face, releasing one face could destroy the object while the other is still
// held.
KORVANE_REFCOUNT_FORWARD(IniFileStream, InStrm);
