/*
 * Reads embedded files through kernel calls. open turns a name into a handle and wraps it in an
 * EmbeddedFile, which closes the handle when it is destroyed. File data passes through the call
 * block's transfer buffer, so longer reads are split into pieces. readWhole builds on open, size
 * and read to load a complete file into one heap block.
 */
#include "runtime/EmbFile.h"

#include "runtime/Heap.h"
#include "runtime/KernelCall.h"
#include "runtime/Mem.h"
#include "runtime/String.h"

namespace {

class EmbeddedFile final : public EmbFile {
public:
    explicit EmbeddedFile(uint32_t handle)
        : m_handle(handle)
    {
    }

    ~EmbeddedFile() override
    {
        if (m_handle)
            KernelCall::close(KernelHandleKind::embeddedFile, m_handle);
    }

    uint32_t read(void* destination, uint32_t count) override
    {
        auto* bytes = static_cast<uint8_t*>(destination);
        uint32_t total = 0;
        while (count > 0) {
            // A read of two full transfers plus 10 bytes takes three calls, the last for 10. A
            // short piece ends the loop early, and total counts only the bytes received.
            uint32_t const piece = count < kernelTransferSize ? count : kernelTransferSize;
            uint32_t const got = readPiece(bytes + total, piece);
            total += got;
            count -= piece;
            if (got < piece)
                break; // the end of the file
        }
        return total;
    }

    uint32_t size() override { return fileCall(KernelCall::embFileSize, 0); }
    uint32_t seek(uint32_t position) override { return fileCall(KernelCall::seekEmbFile, position); }
    uint32_t position() override { return fileCall(KernelCall::embFilePosition, 0); }

private:
    uint32_t readPiece(uint8_t* destination, uint32_t count)
    {
        KernelCallBlock* block = KernelCall::block();
        block->embFileHandle = m_handle;
        block->embFileCount = count;
        uint32_t got = KernelCall::invoke(block, KernelCall::readEmbFile);
        // Never more than was asked for, whatever the kernel answers.
        if (got > count)
            got = count;
        Mem::copy(block->transferBuffer, destination, got);
        return got;
    }

    uint32_t fileCall(uint32_t number, uint32_t argument)
    {
        KernelCallBlock* block = KernelCall::block();
        block->embFileHandle = m_handle;
        // The count field carries the argument of every call: a position for seek, 0 where none is
        // needed.
        block->embFileCount = argument;
        return KernelCall::invoke(block, number);
    }

    uint32_t m_handle;
};

}

EmbFile::~EmbFile() = default;

Ref<EmbFile> EmbFile::open(Ref<String> name)
{
    char* text = name ? name->cstr() : nullptr;
    // No text for a non-empty name means the copy could not be made. A missing or empty name still
    // goes to the kernel, which decides.
    if (name && !name->isEmpty() && !text) {
        KernelCall::setLastError(KernelError::resourceFailure);
        return Ref<EmbFile>();
    }
    KernelCallBlock* block = KernelCall::block();
    KernelCall::copyName(block->embFileName, text);
    Heap::free(text);
    uint32_t const handle = KernelCall::invoke(block, KernelCall::openEmbFile);
    if (handle == 0) {
        KernelCall::keepError(block);
        return Ref<EmbFile>();
    }
    Ref<EmbFile> file(new EmbeddedFile(handle));
    // No object took over the handle, so it has to be closed here.
    if (file.isEmpty()) {
        KernelCall::close(KernelHandleKind::embeddedFile, handle);
        KernelCall::setLastError(KernelError::resourceFailure);
    }
    return file;
}

// The caller owns the returned block and releases it with Heap::free. The size stays 0 unless the
// whole file was read.
uint8_t* EmbFile::readWhole(Ref<String> name, uint32_t maxSize, uint32_t* size)
{
    *size = 0;
    if (!name)
        return nullptr;
    Ref<EmbFile> const file = open(name);
    if (!file)
        return nullptr;
    uint32_t const length = file->size();
    // With a maxSize of 4096, a file of 4096 bytes is loaded and one of 4097 is refused, as is an
    // empty one.
    if (length == 0 || length > maxSize)
        return nullptr;
    auto* const bytes = static_cast<uint8_t*>(Heap::alloc(length));
    if (!bytes)
        return nullptr;
    for (uint32_t done = 0; done < length;) {
        uint32_t const got = file->read(bytes + done, length - done);
        // Zero means the file ended before its stated length. More than was asked for would push
        // done past length and make the unsigned difference wrap.
        if (got == 0 || got > length - done) {
            Heap::free(bytes);
            return nullptr;
        }
        done += got;
    }
    *size = length;
    return bytes;
}
