/*
 * Moves blocks between a caller's buffer and the pieces of a data file. Each transfer is first cut
 * to what the device may reach, then split at piece borders; for each part the derived kind opens
 * the piece and moves the bytes. The open piece is shared state, so reads and writes both call
 * openPiece before touching storage. The shared variants turn an offset in the attached memory
 * into an address and take the same path. Transfers return whole blocks done, counted from the
 * start.
 */
#include "copyengine/image/ImageFileBlockDevBase.h"

#include "copyengine/SharedTransfer.h"

// The division drops a remainder: 1000 bytes make pieces of 1 block, and 511 make 0. stretchAt
// divides by this number, so a device that is not isUsable must not transfer.
ImageFileBlockDevBase::ImageFileBlockDevBase(Ref<String> const& name, uint64_t pieceBytes, bool writable,
                                             uint64_t limitBlocks)
    : m_name(name)
    , m_blocksPerPiece(pieceBytes / bytesPerBlock)
    , m_writable(writable)
    , m_limitBlocks(limitBlocks)
{
}

ImageFileBlockDevBase::~ImageFileBlockDevBase() = default;

// Cuts a transfer at the lower of the block count and the limit. With an end of 1000, 20 blocks
// from 990 become 10, and a start of 1000 gives 0. Comparing against the room left, in 64 bits,
// keeps start + count from wrapping.
uint32_t ImageFileBlockDevBase::reachable(uint32_t start, uint32_t count) const
{
    uint64_t end = uint64_t(m_blockCount) < m_limitBlocks ? uint64_t(m_blockCount) : m_limitBlocks;
    if (start >= end)
        return 0;
    return uint64_t(count) < end - start ? count : uint32_t(end - start);
}

// With 1000 blocks per piece, block 2500 with 800 left gives piece 2, byte offset 500 x 512 =
// 256000, and 500 blocks; the other 300 fall to the next round.
ImageFileBlockDevBase::Stretch ImageFileBlockDevBase::stretchAt(uint64_t block, uint32_t left) const
{
    uint64_t const inPiece = block % m_blocksPerPiece;
    uint64_t const toEnd = m_blocksPerPiece - inPiece;
    return Stretch { uint32_t(block / m_blocksPerPiece), inPiece * bytesPerBlock,
                     toEnd < left ? uint32_t(toEnd) : left };
}

bool ImageFileBlockDevBase::report(int32_t code)
{
    // The lock holds the handler for the length of the call, so it cannot go away in the middle of
    // it.
    Ref<SettingsErrorHandler> handler = m_errorHandler.lock();
    return handler && handler->onSettingsError(code);
}

uint32_t ImageFileBlockDevBase::read(uint32_t start, uint32_t count, void* buffer)
{
    uint8_t* out = static_cast<uint8_t*>(buffer);
    uint32_t const wanted = reachable(start, count);
    uint32_t done = 0;
    while (done < wanted) {
        Stretch const part = stretchAt(uint64_t(start) + done, wanted - done);
        uint32_t const n = part.blocks;
        if (!openPiece(part.piece, false))
            return done;
        // Blocks the piece holds from here; a piece too short is a read error.
        uint64_t const offset = part.offset;
        uint64_t const size = pieceSize();
        // Testing size against offset first keeps the unsigned subtraction from wrapping. A piece
        // of 2000 bytes read from offset 1024 has 976 left, which is 1 whole block.
        uint64_t const held = size > offset ? (size - offset) / bytesPerBlock : 0;
        uint32_t const m = held < n ? uint32_t(held) : n;
        uint32_t const got = m ? readAt(offset, out + uint64_t(done) * bytesPerBlock, m * bytesPerBlock) : 0;
        done += got / bytesPerBlock;
        // Compared with n and not m, so a piece that ends early stops the read after the blocks it
        // held, instead of going on to the next piece and leaving a gap in the buffer.
        if (got != n * bytesPerBlock)
            return done;
    }
    return done;
}

uint32_t ImageFileBlockDevBase::write(uint32_t start, uint32_t count, void const* buffer)
{
    // A read-only device moves nothing and does not tell the handler.
    if (!m_writable)
        return 0;
    uint8_t const* in = static_cast<uint8_t const*>(buffer);
    uint32_t const wanted = reachable(start, count);
    uint32_t done = 0;
    while (done < wanted) {
        Stretch const part = stretchAt(uint64_t(start) + done, wanted - done);
        uint32_t const n = part.blocks;
        if (!openPiece(part.piece, true)) {
            // The answer is not used: unlike a short write, a piece that cannot be opened is not
            // tried again.
            report(SettingsErrorHandler::storageFailed);
            return done;
        }
        uint64_t const offset = part.offset;
        // A write may start past the piece's present end. The gap is filled first, so that the
        // piece's bytes stay at the offsets stretchAt computes.
        if (pieceSize() < offset && !extendTo(offset))
            return done;
        uint8_t const* source = in + uint64_t(done) * bytesPerBlock;
        uint32_t const bytes = n * bytesPerBlock;
        uint32_t written = 0;
        // Each try goes on from the bytes already taken. It repeats as long as the handler says
        // yes; with no handler, report gives false and the first short write ends the transfer.
        while (written < bytes) {
            written += writeAt(offset + written, source + written, bytes - written);
            if (written == bytes)
                break;
            // Typically a full volume: the handler decides whether to try again.
            if (!report(SettingsErrorHandler::writeIncomplete))
                return done + written / bytesPerBlock;
            // Sent after the handler agreed and before the next try, so a second short write is
            // reported as a new problem.
            report(SettingsErrorHandler::problemOver);
        }
        done += n;
    }
    return done;
}

uint32_t ImageFileBlockDevBase::readShared(uint32_t start, uint32_t count, uint32_t byteOffset)
{
    // The range is resolved against the attached memory for the whole count, before the cut to the
    // reachable blocks. A null address means nothing is moved and 0 is returned.
    uint8_t* target = sharedTransferAddress(m_attached, byteOffset, count, bytesPerBlock);
    return target ? read(start, count, target) : 0;
}

uint32_t ImageFileBlockDevBase::writeShared(uint32_t start, uint32_t count, uint32_t byteOffset)
{
    uint8_t* source = sharedTransferAddress(m_attached, byteOffset, count, bytesPerBlock);
    return source ? write(start, count, source) : 0;
}

void ImageFileBlockDevBase::attach(Ref<PMem> const& memory)
{
    // Replaces the memory attached before; the Ref held here keeps it alive for later shared
    // transfers.
    m_attached = memory;
}
uint32_t ImageFileBlockDevBase::blockSize()
{
    return bytesPerBlock;
}
uint32_t ImageFileBlockDevBase::blockCount()
{
    return m_blockCount;
}
void ImageFileBlockDevBase::setBlockCount(uint32_t count)
{
    // Only the bound for later transfers changes; pieces are neither cut nor grown.
    m_blockCount = count;
}
void ImageFileBlockDevBase::setErrorHandler(Ref<SettingsErrorHandler> handler)
{
    m_errorHandler = handler;
}
Ref<String> ImageFileBlockDevBase::description0()
{
    return String::create("Virtual non-existing non-functional emulated loopback controller");
}
Ref<String> ImageFileBlockDevBase::description1()
{
    return String::create();
}
Ref<String> ImageFileBlockDevBase::description2()
{
    return String::create("Virtual non-existing non-functional emulated loopback device");
}
Ref<String> ImageFileBlockDevBase::description3()
{
    return String::create();
}
Ref<String> ImageFileBlockDevBase::description4()
{
    return m_name;
}
Ref<String> ImageFileBlockDevBase::description5()
{
    return String::create();
}
Ref<String> ImageFileBlockDevBase::description6()
{
    return String::create();
}
Ref<String> ImageFileBlockDevBase::description7()
{
    return String::create();
}
uint32_t ImageFileBlockDevBase::flagMask()
{
    return 0;
}
uint32_t ImageFileBlockDevBase::flags()
{
    return 0;
}
void ImageFileBlockDevBase::setFlags(uint32_t)
{
}
uint32_t ImageFileBlockDevBase::cacheSize()
{
    return 0;
}
uint32_t ImageFileBlockDevBase::spare()
{
    return 1;
}
