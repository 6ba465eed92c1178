#include "logwriter/LogWriter.h"

#include "copyengine/GuardedBlockDev.h"
#include "copyengine/fat/FileSystem.h"
#include "disk/Partition.h"
#include "logwriter/TargetMenu.h"
#include "platform/osfiles/Directory.h"
#include "platform/osfiles/File.h"
#include "runtime/HeapBuffer.h"
#include "runtime/Mem.h"
#include "runtime/textio/CharWriter.h"
#include "runtime/textio/StrConv.h"

namespace {

constexpr char const* leadIn = "\r\n\r\n**********\r\n";
constexpr char const* leadOut = "\r\n**********\r\n\r\n";
constexpr uint32_t leadBytes = 16;
constexpr char const* hostFileMark = "W32LOGFILE";
// The host will not write the drive: one in use on the machine, or an image file
// without write permission.
constexpr char const* readOnlyText = "The drive is read-only: nothing was written.";
constexpr uint32_t hostFileMarkBytes = 10;
constexpr uint32_t copyPiece = 512;
// FATVolume::open flags of the log writer: an existence test, and create-or-open for writing.
constexpr uint32_t existenceTest = 4;
constexpr uint32_t createForWriting = FileSystem::openWrite | FileSystem::openCreate;

// The part of a path after its last '/' or '\'.
Ref<String> lastComponent(Ref<String> const& path)
{
    uint32_t const last = path->length() ? path->length() - 1 : 0;
    int32_t const slash = path->findLast('/', last);
    int32_t const backslash = path->findLast('\\', last);
    int32_t const cut = slash > backslash ? slash : backslash;
    return cut < 0 ? path : path->sub(uint32_t(cut) + 1);
}

}

LogWriter::LogWriter(Ref<TerminalMan> const& terminal)
    : m_terminal(terminal)
    , m_screen(terminal->screen())
    , m_printer(CharPrinter::create(CharWriter::create(m_screen->output())))
{
}

Ref<String> LogWriter::logFileName(uint32_t n, bool dotted)
{
    Ref<String> name = String::create("KORVX");
    if (n < 10)
        name = name->append('0');
    if (n < 100)
        name = name->append('0');
    name = name->append(StrConv::str(n));
    return name->append(dotted ? ".LOG" : "LOG");
}

void LogWriter::run(Ref<String> const& firstArgument, bool hosted)
{
    m_printer << "logwriter main";
    m_printer->endl();
    bool const logMenu = firstArgument && firstArgument->equals(logMode);
    if (hosted && !logMenu)
        hostMode(firstArgument);
    else
        nativeMode(firstArgument, hosted);
}

void LogWriter::reportError(char const* text)
{
    m_printer << "Error:";
    m_printer->endl();
    m_error = true;
    if (text) {
        m_printer << text;
        m_printer->endl();
    }
}

template <class Write> bool LogWriter::forEachLogBlock(Write write)
{
    Ref<Directory> logs = Directory::open(String::create(logsDirectory), false);
    if (!logs) {
        m_printer << "Cannot read directory.";
        m_printer->endl();
        return true;
    }
    for (uint32_t i = 0; i < logs->count(); ++i) {
        Ref<DirectoryEntry> entry = logs->entry(i);
        Ref<String> name = entry ? entry->name() : Ref<String>();
        if (!name)
            continue;
        Ref<File> file = File::open(String::create(logsDirectory)->append(name), false);
        uint32_t const nameLength = name->length();
        uint32_t const size = file ? file->size() : 0;
        HeapBuffer block(file && size <= 0xFFFFFFFFu - nameLength - 2 * leadBytes ? size + nameLength + 2 * leadBytes
                                                                                  : 0);
        if (!file || !block) {
            m_printer << "Cannot open file " << name;
            m_printer->endl();
            continue;
        }
        uint8_t* bytes = block.bytes();
        Mem::copy(leadIn, bytes, leadBytes);
        name->copyTo(0, nameLength, reinterpret_cast<char*>(bytes + leadBytes));
        Mem::copy(leadOut, bytes + leadBytes + nameLength, leadBytes);
        uint32_t const header = nameLength + 2 * leadBytes;
        uint32_t got = 0;
        while (got < size) {
            uint32_t const piece = file->read(bytes + header + got, size - got);
            if (piece == 0)
                break;
            got += piece;
        }
        m_printer << "Writing contents of file " << name;
        m_printer->endl();
        if (!write(bytes, header + got))
            return false;
    }
    return true;
}

void LogWriter::reportHostFailure(char const* text, Ref<String> const& path)
{
    m_hostFailure = path ? String::create(text)->append(path) : String::create(text);
    m_printer << m_hostFailure;
    m_printer->endl();
}

void LogWriter::hostMode(Ref<String> const& path)
{
    if (!path || path->isEmpty()) {
        reportHostFailure("error: filepath expected (e.g. A:\\TEST.LOG)", Ref<String>());
        return;
    }
    m_printer << "running under windows";
    m_printer->endl();
    Ref<W32FileSys> files = W32FileSys::create();
    if (!files) {
        reportHostFailure("error: could not create file: ", path);
        return;
    }
    uint32_t const present = files->open(path, W32FileSys::fileKind, 0);
    if (present) {
        files->close(present);
        reportHostFailure("error: could not create file, file already present: ", path);
        return;
    }
    Ref<String> name = lastComponent(path);
    Ref<String> directoryPath = path->sub(0, path->length() - name->length());
    if (directoryPath->length() > 1)
        directoryPath = directoryPath->sub(0, directoryPath->length() - 1);
    uint32_t const directory = files->open(directoryPath, W32FileSys::directoryKind, 1);
    bool const created = directory && !name->isEmpty()
        && files->createEntry(directory, name, W32FileSys::fileKind) == 1;
    if (directory)
        files->close(directory);
    uint32_t const file = created ? files->open(path, W32FileSys::fileKind, 1) : 0;
    if (!file) {
        reportHostFailure("error: could not create file: ", path);
        return;
    }
    uint64_t position = 0;
    auto write = [&](void const* bytes, uint32_t count) {
        uint32_t const written = files->write(file, position, count, bytes);
        position += written;
        if (written == count)
            return true;
        reportHostFailure("error: could not write file: ", path);
        m_error = true;
        return false;
    };
    if (write(hostFileMark, hostFileMarkBytes))
        forEachLogBlock(write);
    files->close(file);
}

void LogWriter::nativeMode(Ref<String> const& firstArgument, bool hosted)
{
    // Under the host the program's end closes its window: what it said stays
    // until a key is pressed, unless the user left the menu himself.
    if (menuRun(firstArgument, hosted) && hosted)
        holdResult();
}

bool LogWriter::menuRun(Ref<String> const& firstArgument, bool hosted)
{
    Ref<TargetMenu::TargetList> targets = TargetMenu::buildTargetList(hosted);
    if (!targets || targets->count() == 0) {
        m_printer << "No devices found...";
        m_printer->endl();
        return true;
    }
    TargetMenu menu(m_screen, m_printer, m_terminal->keyboard());
    int32_t const chosen = menu.runTargetMenu(*targets);
    if (chosen < 0) {
        m_printer << "Aborted by user.";
        m_printer->endl();
        return false;
    }
    Ref<String> target = targets->get(uint32_t(chosen));
    Ref<TargetMenu::TargetList> fields = TargetMenu::splitString(target, "::", 0);
    if (!fields || fields->count() < 3)
        return true;
    if (writeRefused(fields->get(2)))
        reportError(readOnlyText);
    else if (target->at(0) == 'f')
        floppyFlow(fields->get(2));
    else
        diskFlow(fields->get(1), fields->get(2), firstArgument);
    return true;
}

bool LogWriter::writeRefused(Ref<String> const& device)
{
    Ref<Disk> drive = Disk::create(device);
    return drive && drive->hostWriteRefused();
}

void LogWriter::holdResult()
{
    m_printer << "Press a key to end.";
    m_printer->endl();
    Ref<TerminalKeyboard> keyboard = m_terminal->keyboard();
    KeyEvent event {};
    while (keyboard && keyboard->readEvent(&event) && event.kind != KeyEvent::pressed) {}
}

void LogWriter::reportFloppyError(FloppyLogWriter const& floppy, bool afterClose)
{
    switch (floppy.logFloppyLastError()) {
    case FloppyLogWriter::noFreeCluster:
        reportError("No Space on floppy disk");
        break;
    case FloppyLogWriter::rootDirectoryFull:
        reportError("No Space left on filesystem");
        break;
    case FloppyLogWriter::writeFailed:
        reportError("Write to floppy disk failed");
        break;
    case FloppyLogWriter::readFailed:
        reportError(afterClose ? nullptr : "Read from floppy disk failed");
        break;
    case FloppyLogWriter::noFileSystem:
        reportError("No FAT filesystem on floppy disk");
        break;
    default:
        reportError(nullptr);
        break;
    }
}

void LogWriter::floppyFlow(Ref<String> const& device)
{
    FloppyLogWriter floppy;
    floppy.logFloppyOpen(device);
    m_printer << "Writing Data to Floppy";
    m_printer->endl();
    bool created = false;
    for (uint32_t n = 1; n <= lastLogNumber; ++n) {
        Ref<String> name = logFileName(n, false);
        char name11[FloppyLogWriter::nameBytes + 1] = {};
        name->copyTo(0, FloppyLogWriter::nameBytes, name11);
        m_printer << "Trying name " << name;
        m_printer->endl();
        if (floppy.logFloppyFindName(name11)) {
            floppy.logFloppyClose();
            continue;
        }
        if (!floppy.logFloppyCreate(name11)) {
            reportFloppyError(floppy, false);
            break;
        }
        m_printer << "Filename is: " << name->sub(0, 8) << "." << name->sub(8);
        m_printer->endl();
        created = true;
        break;
    }
    if (!created && !m_error)
        reportError("No free log file name");
    if (created) {
        bool const written = forEachLogBlock([&](uint8_t const* bytes, uint32_t count) {
            for (uint32_t i = 0; i < count; ++i) {
                if (!floppy.logFloppyPutByte(bytes[i])) {
                    reportFloppyError(floppy, true);
                    return false;
                }
            }
            return true;
        });
        if (written && !floppy.logFloppyClose())
            reportFloppyError(floppy, true);
    }
    floppy.logFloppyFree();
    if (!m_error) {
        m_printer << "Successfully finished";
        m_printer->endl();
    }
}

Ref<FATVolume> LogWriter::findVolume(Ref<Disk> const& disk)
{
    Ref<GuardedBlockDev> whole = disk ? GuardedBlockDev::create(Ref<BlockDev>(disk), true) : Ref<GuardedBlockDev>();
    Ref<FATVolume> volume = whole ? FATVolume::create(Ref<BlockDev>(whole)) : Ref<FATVolume>();
    if (volume) {
        m_printer << "Found a FAT filesystem on disk. (Superfloppy)";
        m_printer->endl();
        return volume;
    }
    // The first partition read from the table; the made-up entries for free
    // space and for a disk without a table are no partitions.
    Ref<Partition> first;
    for (uint32_t i = 0; disk && i < disk->partitionCount() && !first; ++i) {
        Ref<Partition> partition = disk->partition(i);
        if (partition && !partition->isVirtual() && !partition->isExtended() && !partition->isUnallocated())
            first = partition;
    }
    if (!first) {
        m_printer << "no FAT filesystem on disk, no partitions on disk.";
        m_printer->endl();
        return volume;
    }
    Ref<GuardedBlockDev> guarded = GuardedBlockDev::create(Ref<BlockDev>(first), true);
    volume = guarded ? FATVolume::create(Ref<BlockDev>(guarded)) : Ref<FATVolume>();
    if (volume) {
        m_printer << "Found a FAT filesystem on partition.";
        m_printer->endl();
    } else {
        m_printer << "no FAT filesystem on the first partition on disk.";
        m_printer->endl() << "not trying other partitions.";
        m_printer->endl();
    }
    return volume;
}

void LogWriter::diskFlow(Ref<String> const& label, Ref<String> const& device, Ref<String> const& firstArgument)
{
    m_printer << "Writing Data to " << label;
    m_printer->endl();
    Ref<Disk> disk = Disk::create(device);
    Ref<FATVolume> volume = findVolume(disk);
    if (!volume)
        return;
    if (!firstArgument || firstArgument->equals(logMode))
        writeLogFile(volume);
    else
        copyFile(volume, firstArgument);
    if (!volume->writeBack() && !m_error)
        reportError("Write to disk failed");
    if (!m_error) {
        m_printer << "Successfully finished";
        m_printer->endl();
    }
}

void LogWriter::writeLogFile(Ref<FATVolume> const& volume)
{
    m_printer << "Trying free filename...";
    m_printer->endl();
    Ref<FatFile> file;
    Ref<String> name;
    for (uint32_t n = 1; n <= lastLogNumber && !file; ++n) {
        name = logFileName(n, true);
        if (volume->openFile(name, existenceTest))
            continue;
        file = volume->openFile(name, createForWriting);
        if (!file) {
            reportError(nullptr);
            return;
        }
    }
    if (!file) {
        reportError("No free log file name");
        return;
    }
    m_printer << "Filename is: " << name;
    m_printer->endl();
    forEachLogBlock([&](uint8_t const* bytes, uint32_t count) {
        if (file->write(bytes, count) == count)
            return true;
        reportError("No Space left on filesystem");
        return false;
    });
}

void LogWriter::copyFile(Ref<FATVolume> const& volume, Ref<String> const& path)
{
    Ref<File> source = File::open(path, false);
    if (!source) {
        m_printer << "Cannot open file " << path;
        m_printer->endl();
        m_error = true;
        return;
    }
    Ref<FatFile> target = volume->openFile(lastComponent(path), createForWriting);
    if (!target) {
        reportError(nullptr);
        return;
    }
    uint8_t piece[copyPiece];
    uint32_t got = 0;
    uint32_t copied = 0;
    do {
        got = source->read(piece, copyPiece);
        if (got && target->write(piece, got) != got) {
            reportError("No Space left on filesystem");
            break;
        }
        copied += got;
    } while (got == copyPiece);
    // An older, longer file of that name keeps nothing past the copy.
    target->truncate();
    // A read that failed midway looks like the file's end: only the size tells.
    if (!m_error && copied < source->size()) {
        m_printer << "Cannot read file " << path;
        m_printer->endl();
        m_error = true;
    }
}
