#pragma once

#include "copyengine/CopyengineApi.h"
#include "copyengine/SettingsErrorHandler.h"
#include "platform/blockdev/BlockDev.h"
#include "runtime/Ref.h"
#include "runtime/String.h"
#include "runtime/WeakRef.h"

#include <cstdint>

// A data file split into pieces (see ImageStore) presented as a device of 512-byte
// blocks: block b lies in piece b / blocksPerPiece at byte (b mod blocksPerPiece)
// x 512. One piece is open at a time. A read answers short where a piece is
// missing or holds too few bytes, and never makes a piece. A write extends a
// short piece with zeros first; a piece that can be neither opened nor made is
// reported to the error handler as a storage failure, and a short write (a full
// volume) asks the handler whether to try again. The kinds (FAT, host) give the
// pieces' storage.
class COPYENGINE_API ImageFileBlockDevBase : public BlockDev {
public:
    static constexpr uint32_t bytesPerBlock = 512;
    static constexpr uint64_t noLimit = ~uint64_t(0);

    ~ImageFileBlockDevBase() override;

    uint32_t blockSize() override;
    // 0xFFFFFFFF until the image code sets the image's block count.
    uint32_t blockCount() override;
    uint32_t readShared(uint32_t start, uint32_t count, uint32_t byteOffset) override;
    uint32_t read(uint32_t start, uint32_t count, void* buffer) override;
    uint32_t writeShared(uint32_t start, uint32_t count, uint32_t byteOffset) override;
    uint32_t write(uint32_t start, uint32_t count, void const* buffer) override;
    void attach(Ref<PMem> const& memory) override;
    Ref<String> description0() override;
    Ref<String> description1() override;
    Ref<String> description2() override;
    Ref<String> description3() override;
    // The data file's name.
    Ref<String> description4() override;
    Ref<String> description5() override;
    Ref<String> description6() override;
    Ref<String> description7() override;
    uint32_t flagMask() override;
    uint32_t flags() override;
    void setFlags(uint32_t flags) override;
    uint32_t cacheSize() override;
    uint32_t spare() override;

    virtual void setBlockCount(uint32_t count);
    // Kept weakly: a handler that is gone hears nothing, and its answers count as false.
    virtual void setErrorHandler(Ref<SettingsErrorHandler> handler);

    uint64_t blocksPerPiece() const { return m_blocksPerPiece; }

protected:
    // pieceBytes below one block makes no device (see isUsable).
    ImageFileBlockDevBase(Ref<String> const& name, uint64_t pieceBytes, bool writable, uint64_t limitBlocks);

    bool isUsable() const { return m_blocksPerPiece != 0 && m_name; }
    Ref<String> const& name() const { return m_name; }

    // Makes piece p the open one: for reading it must exist; for writing it is
    // made when missing. False when it cannot be had.
    virtual bool openPiece(uint32_t piece, bool forWriting) = 0;
    // The open piece's size in bytes.
    virtual uint64_t pieceSize() = 0;
    // Transfers at a byte offset of the open piece; the bytes moved.
    virtual uint32_t readAt(uint64_t offset, uint8_t* destination, uint32_t bytes) = 0;
    virtual uint32_t writeAt(uint64_t offset, uint8_t const* source, uint32_t bytes) = 0;
    // Grows the open piece with zero bytes to size; false when it cannot.
    virtual bool extendTo(uint64_t size) = 0;

    // The open piece's number and whether it was opened for writing, kept by the kinds.
    uint32_t m_pieceIndex = 0xFFFFFFFF;
    bool m_pieceWritable = false;

private:
    // The blocks from one block on that lie in its piece, at most left of them.
    struct Stretch {
        uint32_t piece;
        uint64_t offset; // bytes into the piece
        uint32_t blocks;
    };
    Stretch stretchAt(uint64_t block, uint32_t left) const;
    // Blocks of the transfer at start that the device may move.
    uint32_t reachable(uint32_t start, uint32_t count) const;
    bool report(int32_t code);

    Ref<PMem> m_attached;
    Ref<String> m_name;
    uint64_t m_blocksPerPiece;
    bool m_writable;
    WeakRef<SettingsErrorHandler> m_errorHandler;
    uint64_t m_limitBlocks;
    uint32_t m_blockCount = 0xFFFFFFFF;
};
