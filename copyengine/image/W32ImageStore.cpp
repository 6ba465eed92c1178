/*
 * Serves image files on one host drive by putting the drive prefix in front of each relative path
 * and passing the full path to W32FileIn, W32FileOut or the host file system. Creating a file
 * first makes its missing directories, as W32FileOut opens the parent directory but does not make
 * it.
 */
#include "copyengine/image/W32ImageStore.h"

#include "copyengine/LogLines.h"
#include "copyengine/image/W32FileIn.h"
#include "copyengine/image/W32FileOut.h"
#include "platform/blockdev/TransferLimit.h"

W32ImageStore::W32ImageStore(Ref<W32FileSys> const& fs, Ref<String> const& prefix)
    : m_prefix(prefix)
    , m_fs(fs)
{
}

W32ImageStore::~W32ImageStore() = default;

Ref<W32ImageStore> W32ImageStore::create(Ref<W32FileSys> fs, uint32_t driveIndex)
{
    // The bound keeps the letter computed below within A to Z.
    if (!fs || driveIndex >= 26)
        return Ref<W32ImageStore>();
    char const prefix[3] = { char('A' + driveIndex), ':', 0 };
    Ref<String> text = String::create(prefix);
    if (!text)
        return Ref<W32ImageStore>();
    return Ref<W32ImageStore>(new W32ImageStore(fs, text));
}

Ref<InFilterBase> W32ImageStore::openFile(Ref<String> path)
{
    return W32FileIn::create(m_fs, joinPath(m_prefix, path), transferBytes());
}

Ref<OutFilterBase> W32ImageStore::createFile(Ref<String> path, uint32_t limit, uint32_t flags)
{
    Ref<String> full = joinPath(m_prefix, path);
    if (!full)
        return Ref<OutFilterBase>();
    uint32_t const length = full->length();
    // For "C:\a\b.dat" the first round opens "C:" and makes "a"; the second opens "C:\a" and makes
    // nothing, which still proves that the parent exists before the writer needs it. The file
    // itself is left to W32FileOut.
    for (uint32_t slash = full->find('\\', 0); slash < length;) {
        uint32_t const next = full->find('\\', slash + 1);
        uint32_t const directory = m_fs->open(full->sub(0, slash), W32FileSys::directoryKind, 1);
        if (!directory) {
            logText(LogLevel::Warning, "Couldn't create Korvane Images directory");
            return Ref<OutFilterBase>();
        }
        // Every component but the last is a directory.
        if (next < length)
            m_fs->createEntry(directory, full->sub(slash + 1, next - slash - 1), W32FileSys::directoryKind);
        m_fs->close(directory);
        slash = next;
    }
    return W32FileOut::create(m_fs, full, limit, transferBytes());
}

Ref<String> W32ImageStore::joinPath(Ref<String> directory, Ref<String> name)
{
    return joinWith(directory, name, '\\');
}

uint32_t W32ImageStore::largestTransfer()
{
    return TransferLimit::hostDriveBytes;
}

bool W32ImageStore::exists(Ref<String> path)
{
    // Existence is tested by opening the path as a file for reading, so a file that cannot be
    // opened counts as absent.
    uint32_t const file = m_fs->open(joinPath(m_prefix, path), W32FileSys::fileKind, 0);
    if (!file)
        return false;
    m_fs->close(file);
    return true;
}

uint64_t W32ImageStore::getFreeBlocks()
{
    uint64_t total = 0;
    uint64_t free = 0;
    // Bytes become whole 512-byte blocks, rounded down: 1300 free bytes give 2. A failed query
    // reports 0, the same as a full drive.
    return m_fs->freeSpace(m_prefix, &total, &free) ? free / 512 : 0;
}

bool W32ImageStore::setAttribute(Ref<String> path, Ref<String> key, Ref<String> value)
{
    Ref<String> full = m_prefix->append('\\');
    full = full && path ? full->append(path) : Ref<String>();
    if (!full)
        return false;
    bool isFile = true;
    uint32_t handle = m_fs->open(full, W32FileSys::fileKind, 1);
    // The path may name a directory, which needs the other open kind; isFile remembers which one
    // succeeded.
    if (!handle) {
        isFile = false;
        handle = m_fs->open(full, W32FileSys::directoryKind, 1);
    }
    if (!handle)
        return false;
    bool const on = value && value->equals("true");
    bool const readonly = key && key->equals("readonly") && on;
    bool const hidden = key && key->equals("hidden") && on;
    // Both flags are set in one call: "readonly" with "true" passes 1 and 0, and any value other
    // than "true" passes 0 and 0. For a directory, a "readonly" request is skipped but still
    // reported as done.
    if (isFile || !readonly)
        m_fs->setAttributes(handle, readonly ? 1 : 0, hidden ? 1 : 0);
    m_fs->close(handle);
    return true;
}
