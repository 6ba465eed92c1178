/*
 * Writes a log to a file on a FAT floppy one byte at a time, collecting bytes in a sector buffer
 * and passing them on when it is full. A caller opens the device, creates a file, puts bytes and
 * closes; a file that was merely found is read-only. Refused steps report a reason through fail.
 */
#include "logwriter/FloppyLogWriter.h"

#include "copyengine/GuardedBlockDev.h"
#include "copyengine/fat/FileSystem.h"

namespace {

bool nameCharacter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

}

// Turns a padded 8+3 name into a dotted one: "LOG" and five spaces, then "TXT", gives LOG.TXT. A
// blank extension gives no dot; a null or blank base gives a null name.
Ref<String> FloppyLogWriter::dottedName(char const* name11)
{
    if (!name11)
        return Ref<String>();
    uint32_t baseLength = 8;
    while (baseLength > 0 && name11[baseLength - 1] == ' ')
        --baseLength;
    uint32_t extensionLength = 3;
    while (extensionLength > 0 && name11[8 + extensionLength - 1] == ' ')
        --extensionLength;
    if (baseLength == 0)
        return Ref<String>();
    for (uint32_t i = 0; i < nameBytes; ++i) {
        bool const used = i < 8 ? i < baseLength : i - 8 < extensionLength;
        // A space inside a part, as in "A B", lies before the trimmed end and so counts as used,
        // which refuses the name. Lower case is refused too.
        if (used != nameCharacter(name11[i]) && !(!used && name11[i] == ' '))
            return Ref<String>();
    }
    Ref<String> name = String::create(name11, 0, baseLength);
    if (name && extensionLength > 0)
        name = name->append('.')->append(String::create(name11, 8, extensionLength));
    return name;
}

bool FloppyLogWriter::logFloppyOpen(Ref<String> const& deviceName)
{
    logFloppyFree();
    m_initialised = true;
    m_lastError = none;
    m_device = BlockDev::create(deviceName);
    if (!m_device)
        return false;
    Ref<GuardedBlockDev> guarded = GuardedBlockDev::create(m_device, true);
    m_volume = guarded ? FATVolume::create(Ref<BlockDev>(guarded)) : Ref<FATVolume>();
    // Without a volume the device stays set, so later calls can report noFileSystem.
    return bool(m_volume);
}

bool FloppyLogWriter::logFloppyFindName(char const* name11)
{
    if (!m_initialised)
        return fail(notInitialised);
    if (m_file)
        return fail(m_device ? alreadyOpen : notInitialised);
    if (!m_device)
        return fail(notInitialised);
    if (!m_volume)
        return fail(noFileSystem);
    Ref<String> name = dottedName(name11);
    Ref<FatFile> file = name ? m_volume->openFile(name, 0) : Ref<FatFile>();
    if (!file)
        return fail(nameNotFound);
    m_file = file;
    m_readOnly = true;
    m_position = 0;
    return true;
}

bool FloppyLogWriter::logFloppyCreate(char const* name11)
{
    if (!m_initialised)
        return fail(notInitialised);
    if (m_file || !m_device)
        return fail(alreadyOpen);
    if (!m_volume)
        return fail(noFileSystem);
    Ref<String> name = dottedName(name11);
    if (!name)
        return fail(rootDirectoryFull);
    Ref<FatFile> file = m_volume->openFile(name, FileSystem::openWrite | FileSystem::openCreate);
    if (!file)
        return fail(rootDirectoryFull);
    // A file of that name gives up what it held.
    file->seek(0, false);
    file->truncate();
    m_file = file;
    m_readOnly = false;
    m_position = 0;
    // Stores the empty file at once, so a disk that cannot be written shows before any byte is
    // accepted.
    if (!m_volume->writeBack()) {
        dropFile();
        return fail(writeFailed);
    }
    return true;
}

bool FloppyLogWriter::logFloppyPutByte(uint8_t byte)
{
    if (!m_file || m_readOnly)
        return fail(notOpenForWriting);
    m_sector[m_position++] = byte;
    if (m_position < sizeof m_sector)
        return true;
    if (flushSector())
        return true;
    // With the file gone, further bytes are refused as notOpenForWriting.
    dropFile();
    if (m_volume)
        m_volume->writeBack();
    return fail(noFreeCluster);
}

bool FloppyLogWriter::flushSector()
{
    uint32_t const count = m_position;
    // Reset before the write, so the buffer is empty even after a failure. A short write counts as
    // failed.
    m_position = 0;
    return count == 0 || m_file->write(m_sector, count) == count;
}

void FloppyLogWriter::dropFile()
{
    m_file.release();
    m_position = 0;
}

bool FloppyLogWriter::logFloppyClose()
{
    if (!m_file)
        return fail(notOpenForWriting);
    if (m_readOnly) {
        dropFile();
        return true;
    }
    // The result is held back so that the volume is still written when the last sector fails; that
    // failure is then reported first.
    bool const allWritten = flushSector();
    // The file stores its size in its entry as it goes.
    dropFile();
    bool const stored = m_volume->writeBack();
    if (!allWritten)
        return fail(noFreeCluster);
    return stored ? true : fail(writeFailed);
}

// Buffered bytes are discarded, so logFloppyClose must come first to keep them.
void FloppyLogWriter::logFloppyFree()
{
    dropFile();
    m_volume.release();
    m_device.release();
    m_initialised = false;
}
