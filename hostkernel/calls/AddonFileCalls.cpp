#include "hostkernel/calls/KernelCalls.h"
#include "hostkernel/machine/AddonPacket.h"
#include "hostkernel/machine/HostFormat.h"
#include "hostkernel/machine/KernelAddons.h"
#include "hostkernel/objects/File.h"
#include "hostkernel/objects/Process.h"
#include "hostkernel/objects/Thread.h"
#include "hostkernel/posix/HostTls.h"

#include <cstring>
#include <new>

namespace HostKernel {

namespace {

File* openFile(_Proc* process, KernelCallBlock* block)
{
    auto* file = dynamic_cast<File*>(process->table(kindFile).peek(block->embFileHandle));
    if (!file || !file->isValid()) {
        setTlsLastError(KernelError::noSuchObject);
        return nullptr;
    }
    return file;
}

}

uint32_t _File::size() const
{
    return addonDirectory().entry(index).size;
}

uint32_t _File::read(uint8_t* buffer, uint32_t count)
{
    uint32_t total = size();
    uint32_t available = position < total ? total - position : 0;
    uint32_t n = count < available ? count : available;
    if (n)
        std::memcpy(buffer, addonDirectory().data(index) + position, n);
    position += n;
    return n;
}

uint32_t _File::seek(uint32_t newPosition)
{
    uint32_t total = size();
    position = newPosition < total ? newPosition : total;
    return position;
}

uint32_t callOpenEmbFile(_Proc* process, _Thd*, KernelCallBlock* block)
{
    char name[32];
    blockName(name, block->embFileName);
    int32_t index = addonReady() ? addonDirectory().find(name) : -1;
    if (index < 0) {
        hostPrint("file not found: %t\n", name);
        setTlsLastError(KernelError::addonFileNotFound);
        return 0;
    }
    auto* opened = new (std::nothrow) _File(static_cast<uint32_t>(index));
    if (!opened)
        return 0;
    auto* file = new (std::nothrow) File(process, opened);
    if (!file) {
        delete opened;
        return 0;
    }
    uint32_t handle = file->registerHandles() ? file->localHandle : 0;
    file->release(); // the tables hold it
    return handle;
}

uint32_t callReadEmbFile(_Proc* process, _Thd* thread, KernelCallBlock* block)
{
    File* file = openFile(process, block);
    if (!file)
        return 0;
    uint32_t count = block->embFileCount;
    if (count > kernelTransferSize)
        return 0;
    return file->file->read(thread->transfer, count);
}

uint32_t callSeekEmbFile(_Proc* process, _Thd*, KernelCallBlock* block)
{
    File* file = openFile(process, block);
    if (!file)
        return 0;
    return file->file->seek(block->embFileCount) != 0 ? 1 : 0;
}

uint32_t callEmbFileSize(_Proc* process, _Thd*, KernelCallBlock* block)
{
    File* file = openFile(process, block);
    return file ? file->file->size() : 0;
}

uint32_t callEmbFilePosition(_Proc* process, _Thd*, KernelCallBlock* block)
{
    File* file = openFile(process, block);
    return file ? file->file->currentPosition() : 0;
}

uint32_t callHostDriveCount(_Proc*, _Thd*, KernelCallBlock*)
{
    return addonReady() ? addonDirectory().count() : 0;
}

uint32_t callHostDriveInfo(_Proc*, _Thd*, KernelCallBlock* block)
{
    uint32_t index = block->hostFileIndex;
    if (!addonReady() || index >= addonDirectory().count()) {
        setTlsLastError(KernelError::outOfRange);
        return 0;
    }
    AddonEntry const& entry = addonDirectory().entry(index);
    std::memset(block->hostFileName, 0, sizeof block->hostFileName);
    std::memcpy(block->hostFileName, entry.name, strnlen(entry.name, sizeof block->hostFileName - 1));
    block->hostFileInfo[0] = entry.size;
    block->hostFileInfo[1] = entry.attribute1;
    block->hostFileInfo[2] = entry.attribute2;
    block->hostFileInfo[3] = entry.attributeWord;
    block->hostFileInfo[4] = entry.attribute3;
    block->hostFileInfo[5] = entry.attribute4;
    block->hostFileInfo[6] = entry.attribute5;
    return 1;
}

}
