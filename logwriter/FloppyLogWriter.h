#pragma once

#include "copyengine/fat/FATVolume.h"
#include "copyengine/fat/FatFile.h"
#include "platform/blockdev/BlockDev.h"
#include "runtime/Ref.h"
#include "runtime/String.h"

#include <cstdint>

// Writes one new file at a time into the root directory of a FAT floppy, a byte
// at a time. The floppy's own boot sector gives the layout (FAT12 as formatted
// for 1.44 MB, or any other FAT layout); the bytes are gathered a sector at a
// time before they go to the volume. Every failure is told by the result and
// the code of logFloppyLastError.
class FloppyLogWriter {
public:
    enum Error : uint32_t {
        none = 0,
        writeFailed = 1,
        readFailed = 2,
        alreadyOpen = 3, // or, for create, no device
        notOpenForWriting = 4,
        notInitialised = 5, // or, for find, no device
        nameNotFound = 6,
        chainNotMarked = 7,
        noFreeCluster = 8,
        rootDirectoryFull = 9,
        noFileSystem = 10, // the device holds no FAT file system
    };
    // Names in the 11-byte directory form: base and extension, space-padded.
    static constexpr uint32_t nameBytes = 11;

    FloppyLogWriter() = default;
    ~FloppyLogWriter() { logFloppyFree(); }
    FloppyLogWriter(FloppyLogWriter const&) = delete;
    FloppyLogWriter& operator=(FloppyLogWriter const&) = delete;

    // Opens the device and its file system; true when both are there.
    bool logFloppyOpen(Ref<String> const& deviceName);
    // Opens an existing file of that name for reading; false (code 6) when absent.
    bool logFloppyFindName(char const* name11);
    // Makes the file (an existing one of that name is emptied) and opens it for
    // writing; the directory and FAT on the floppy show it at once.
    bool logFloppyCreate(char const* name11);
    // Appends a byte. When the floppy is full the file is closed with what it
    // holds (code 8).
    bool logFloppyPutByte(uint8_t byte);
    // Ends the open file and writes everything back to the floppy.
    bool logFloppyClose();
    void logFloppyFree();
    uint32_t logFloppyLastError() const { return m_lastError; }

    // The dotted name of an 11-byte name ("KORVX001LOG" -> "KORVX001.LOG"); empty
    // when it is not an 8.3 name of letters, digits and '_' or '-'.
    static Ref<String> dottedName(char const* name11);

private:
    bool fail(uint32_t code)
    {
        m_lastError = code;
        return false;
    }
    // Writes the gathered bytes to the file; false when not all went.
    bool flushSector();
    void dropFile();

    bool m_initialised = false;
    Ref<BlockDev> m_device;
    Ref<FATVolume> m_volume;
    Ref<FatFile> m_file;
    bool m_readOnly = false;
    uint8_t m_sector[512] = {};
    uint32_t m_position = 0;
    uint32_t m_lastError = none;
};
