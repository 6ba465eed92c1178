/*
 * Turns block device calls into requests over one connection and makes each transfer continue
 * until it is complete or a step moves nothing. Public operations take the lock and then use
 * helpers that expect it to be held, and these send through exchange. Ordinary transfers choose
 * between messages and the client's own shared memory. Shared transfers take the lock only to copy
 * what they need and count themselves in flight, then run without it. Attaching memory therefore
 * has to hold the lock and drain those transfers before it replaces the memory, token and handler
 * they depend on.
 */
#include "platform/osdisks/RemoteBlockDev.h"

#include "platform/hostcall/CopyCount.h"
#include "platform/osdisks/OsdisksApi.h"
#include "platform/osdisks/SharedMemoryTokens.h"
#include "runtime/Assert.h"
#include "runtime/Mem.h"
#include "runtime/OutMsg.h"
#include "runtime/Proc.h"

using namespace BlockDevChannel;

namespace {

uint32_t smaller(uint32_t a, uint32_t b)
{
    return a < b ? a : b;
}

// Ordinary transfers larger than this go through the client's own memory.
constexpr uint64_t ownMemoryThreshold = 4096;
// Aligned for the host's unbuffered transfers, which then need no copy of their own.
constexpr uint32_t ownMemoryAlignment = 4096;
// Large enough that a copy's chunk goes in one request, so the service can keep
// several transfers of it in flight.
constexpr uint32_t ownMemoryBytes = 4 << 20;

}

OSDISKS_DEFINITION Ref<BlockDev> BlockDev::create(Ref<String> name)
{
    return RemoteBlockDev::open(name);
}

Ref<BlockDev> RemoteBlockDev::open(Ref<String> const& name)
{
    if (!name || name->isEmpty())
        return Ref<BlockDev>();
    // One attempt: a name that nobody offers is answered at once.
    Ref<ChnLink> link = ChnLink::create(name, 0, admissionMilliseconds);
    Ref<Mon> lock = Mon::create();
    Ref<Sem> drained = Sem::create(0);
    if (!link || !lock || !drained)
        return Ref<BlockDev>();
    // No other thread can see the device yet, so the two questions below go through exchange
    // without the lock. The sizes are fixed here and never change afterwards, which is why
    // blockSize and blockCount read them without locking.
    Ref<RemoteBlockDev> device(new RemoteBlockDev(link, lock, drained));
    if (!device)
        return Ref<BlockDev>();
    // A service that does not answer its first questions is not offering a disk.
    Ref<InMsg> size = device->exchange(BlockDevRequest::GetBlockSize);
    Ref<InMsg> count = size ? device->exchange(BlockDevRequest::GetBlockCount) : Ref<InMsg>();
    if (!count)
        return Ref<BlockDev>();
    device->m_blockSize = size->code();
    device->m_blockCount = count->code();
    return Ref<BlockDev>(device);
}

RemoteBlockDev::RemoteBlockDev(Ref<ChnLink> const& link, Ref<Mon> const& lock, Ref<Sem> const& drained)
    : m_link(link)
    , m_lock(lock)
    , m_blockSize(0)
    , m_blockCount(0)
    , m_drained(drained)
{
}

// The caller's lock keeps new transfers from being counted, and those under way finish without
// needing it, so the count can only fall. The flag is raised before the count is read: a transfer
// that ends after a nonzero count was seen is then sure to signal. The loop checks the count again
// after each wake because a signal can be left over from an earlier drain that found zero without
// waiting.
void RemoteBlockDev::drain()
{
    m_draining.store(true);
    while (m_inFlight.load() != 0)
        m_drained->wait();
    m_draining.store(false);
}

RemoteBlockDev::~RemoteBlockDev()
{
    // The service forgets the memory when the connection goes.
    SharedMemoryTokens::leave(m_token);
}

// The message holds the encoded arguments first and the payload right behind them, and its size is
// fixed up front as the sum of both. A short write gives up before anything is sent, so the
// service never sees a truncated request.
Ref<InMsg> RemoteBlockDev::exchange(uint32_t code, uint32_t first, uint32_t second, uint32_t third, void const* payload,
                                    uint32_t payloadBytes)
{
    Arguments const arguments = encodeArguments(code, first, second, third);
    Ref<OutMsg> request = OutMsg::create(arguments.size + payloadBytes);
    if (!request)
        return Ref<InMsg>();
    request->setCode(code);
    if (arguments.size && request->write(arguments.bytes, arguments.size) != arguments.size)
        return Ref<InMsg>();
    if (payloadBytes && request->write(payload, payloadBytes) != payloadBytes)
        return Ref<InMsg>();
    return m_link->call(request);
}

// A missing answer and a true answer of 0 look the same to the caller; flags does not use this
// because it has to tell them apart.
uint32_t RemoteBlockDev::ask(uint32_t code)
{
    Mon::Hold locked(*m_lock);
    Ref<InMsg> answer = exchange(code);
    return answer ? answer->code() : 0;
}

uint32_t RemoteBlockDev::blockSize()
{
    return m_blockSize;
}

uint32_t RemoteBlockDev::blockCount()
{
    return m_blockCount;
}

uint32_t RemoteBlockDev::read(uint32_t start, uint32_t count, void* buffer)
{
    if (!buffer || count == 0)
        return 0;
    Mon::Hold locked(*m_lock);
    // The identify start is no block address: count is ignored, and the buffer must have room for
    // identifyBytes whatever the block size is.
    if (start == identifyStart)
        return readIdentify(static_cast<uint8_t*>(buffer));
    return readBlocks(start, count, static_cast<uint8_t*>(buffer));
}

uint32_t RemoteBlockDev::readIdentify(uint8_t* buffer)
{
    // One block is asked for and the result must be exactly 1. An answer shorter than
    // identifyBytes is refused, since the copy below would read beyond its data.
    Ref<InMsg> answer = exchange(BlockDevRequest::Read, identifyStart, 1);
    if (!answer || answer->code() != 1 || answer->size() < identifyBytes)
        return 0;
    Mem::copy(answer->data(), buffer, identifyBytes);
    return 1;
}

// Expects the lock to be held, since the first large transfer sets up the memory here. With
// 512-byte blocks, 8 blocks make 4096 bytes and still go in messages, while 9 make 4608 and go
// through the memory. Memory attached by the caller rules this path out, because the service would
// have to give it up for the client's own.
bool RemoteBlockDev::throughOwnMemory(uint32_t count)
{
    if (m_attached || m_blockSize == 0 || uint64_t(count) * m_blockSize <= ownMemoryThreshold)
        return false;
    if (m_own || m_ownTried)
        return bool(m_own);
    // Set before the attempt, so a failure is remembered too and later transfers go straight to
    // messages. Only a change of attached memory clears it.
    m_ownTried = true;
    // Tokens name memory only inside this process; a service elsewhere would take
    // one for a kernel id.
    if (m_link->peerValue() != Proc::id())
        return false;
    // Whole blocks only: 512-byte blocks give 4194304 / 512 = 8192. If one message could carry
    // more blocks than that, the message's count is used, so this path never works in smaller
    // pieces than messages would.
    uint32_t const blocks = ownMemoryBytes / m_blockSize > blocksPerMessage(m_blockSize)
        ? ownMemoryBytes / m_blockSize
        : blocksPerMessage(m_blockSize);
    Ref<PMem> memory = PMem::create(blocks * m_blockSize, false, ownMemoryAlignment);
    uint32_t const token = memory ? SharedMemoryTokens::enter(memory) : 0;
    if (!token)
        return false;
    Ref<InMsg> answer = exchange(BlockDevRequest::AttachShared, token);
    if (!answer || answer->code() != 1) {
        // The service cannot take it: the data goes in messages.
        exchange(BlockDevRequest::AttachShared, 0);
        SharedMemoryTokens::leave(token);
        return false;
    }
    // No token is lost by this assignment: with nothing attached and no memory of its own yet, the
    // client holds token 0.
    m_own = memory;
    m_token = token;
    m_direct = directFor(token, memory);
    return true;
}

uint32_t RemoteBlockDev::moveThroughOwnMemory(bool reading, uint32_t start, uint32_t count, uint8_t* buffer)
{
    // With room for 8192 blocks, a transfer of 10000 goes as 8192 and then 1808. Each piece starts
    // again at the front of the memory, hence the byte offset 0 passed to moveShared.
    uint32_t const piece = m_own->size() / m_blockSize;
    uint8_t* const place = m_own->address(0);
    uint32_t done = 0;
    while (done < count) {
        uint32_t const asked = smaller(count - done, piece);
        uint8_t* const data = buffer + uint64_t(done) * m_blockSize;
        // A write has to fill the memory before the service is asked, and a read can be copied out
        // only afterwards. After a short write, the next round copies again from the first block
        // not yet written.
        if (!reading) {
            Mem::copy(data, place, asked * m_blockSize);
            CopyCount::add(asked * m_blockSize);
        }
        uint32_t const moved = moveShared(m_direct, m_own, reading, start + done, asked, 0);
        if (moved == 0)
            break;
        if (reading) {
            // Copies only the blocks reported as moved, so the caller's buffer stays untouched
            // beyond the returned count.
            Mem::copy(place, data, moved * m_blockSize);
            CopyCount::add(moved * m_blockSize);
        }
        done += moved;
    }
    return done;
}

uint32_t RemoteBlockDev::readBlocks(uint32_t start, uint32_t count, uint8_t* buffer)
{
    if (m_blockSize == 0)
        return 0;
    if (throughOwnMemory(count))
        return moveThroughOwnMemory(true, start, count, buffer);
    uint32_t const piece = blocksPerMessage(m_blockSize);
    uint32_t done = 0;
    while (done < count) {
        uint32_t const asked = smaller(count - done, piece);
        Ref<InMsg> answer = exchange(BlockDevRequest::Read, start + done, asked);
        if (!answer)
            break;
        // The result is checked against both the blocks asked for and the bytes that came with the
        // answer, so that the copy below stays inside the message and the buffer.
        uint32_t const got = acceptedReadResult(answer->code(), asked, answer->size(), m_blockSize);
        if (got == 0)
            break;
        Mem::copy(answer->data(), buffer + uint64_t(done) * m_blockSize, got * m_blockSize);
        CopyCount::add(got * m_blockSize);
        done += got;
    }
    return done;
}

uint32_t RemoteBlockDev::write(uint32_t start, uint32_t count, void const* buffer)
{
    if (!buffer || count == 0)
        return 0;
    Mon::Hold locked(*m_lock);
    return writeBlocks(start, count, static_cast<uint8_t const*>(buffer));
}

uint32_t RemoteBlockDev::writeBlocks(uint32_t start, uint32_t count, uint8_t const* buffer)
{
    if (m_blockSize == 0)
        return 0;
    // The cast drops const only to share one function for both directions; with reading false, the
    // buffer is only read from.
    if (throughOwnMemory(count))
        return moveThroughOwnMemory(false, start, count, const_cast<uint8_t*>(buffer));
    uint32_t const piece = blocksPerMessage(m_blockSize);
    uint32_t done = 0;
    while (done < count) {
        uint32_t const asked = smaller(count - done, piece);
        // The data goes into the message.
        CopyCount::add(asked * m_blockSize);
        Ref<InMsg> answer = exchange(BlockDevRequest::Write, start + done, asked, 0,
                                     buffer + uint64_t(done) * m_blockSize, asked * m_blockSize);
        uint32_t const put = answer ? acceptedResult(answer->code(), asked) : 0;
        if (put == 0)
            break;
        done += put;
    }
    return done;
}

// Empty memory detaches: the handle stays 0, which is sent all the same so that the service hears
// of it, and 0 never counts as memory the service holds.
void RemoteBlockDev::attach(Ref<PMem> const& memory)
{
    Mon::Hold locked(*m_lock);
    drain();
    if (memory == m_attached)
        return;
    uint32_t const service = m_link->peerValue();
    bool const sameProcess = service == Proc::id();
    uint32_t token = 0;
    uint32_t handle = 0;
    bool granted = false;
    // Within one process the token is the handle. Across processes the block is first mapped to
    // the service, and a failed mapping sends 0, which leaves shared transfers to ordinary reads
    // and writes.
    if (sameProcess) {
        token = SharedMemoryTokens::enter(memory);
        handle = token;
    } else if (memory && memory->id() != PMem::noId) {
        granted = memory->map(service);
        handle = granted ? memory->id() : 0;
    }
    Ref<InMsg> answer = exchange(BlockDevRequest::AttachShared, handle);
    // The service keeps what it opened; the grant lasts only for the opening, so
    // that no other client can have the service open the block later.
    if (granted)
        memory->unmap(service);
    m_serviceHoldsMemory = handle && answer && answer->code() == 1;
    // A service of another process opens the whole block, in which this view
    // may start further on.
    m_sharedOffset = m_serviceHoldsMemory && !sameProcess ? memory->blockOffset() : 0;
    // The previous entry and memory are let go only after the service has answered about the new
    // handle. The new token is kept even when the service refused, so the next attach or the
    // destructor drops it.
    SharedMemoryTokens::leave(m_token);
    m_token = token;
    m_attached = memory;
    m_direct = sameProcess && m_serviceHoldsMemory ? directFor(token, memory) : Ref<BlockDevRequestHandler>();
    // The caller's memory takes the place of the client's own; that may come back
    // once the caller lets go.
    m_own.release();
    m_ownTried = false;
}

uint32_t RemoteBlockDev::readShared(uint32_t start, uint32_t count, uint32_t byteOffset)
{
    return transferShared(true, start, count, byteOffset);
}

uint32_t RemoteBlockDev::writeShared(uint32_t start, uint32_t count, uint32_t byteOffset)
{
    return transferShared(false, start, count, byteOffset);
}

// May come back empty when the service took the memory without offering a handler; moveShared then
// sends requests instead.
Ref<BlockDevRequestHandler> RemoteBlockDev::directFor(uint32_t token, Ref<PMem> const& memory)
{
    KORVANE_ASSERT(m_link->peerValue() == Proc::id() && SharedMemoryTokens::find(token) == memory);
    return SharedMemoryTokens::handlerOf(token);
}

uint32_t RemoteBlockDev::moveShared(Ref<BlockDevRequestHandler> const& direct, Ref<PMem>& memory, bool reading,
                                    uint32_t start, uint32_t count, uint32_t byteOffset)
{
    if (direct)
        return acceptedResult(direct->transferDirect(reading, start, count, byteOffset, memory), count);
    uint32_t const code = reading ? BlockDevRequest::ReadShared : BlockDevRequest::WriteShared;
    Ref<InMsg> answer = exchange(code, start, count, byteOffset);
    return answer ? acceptedResult(answer->code(), count) : 0;
}

// The locked part settles the count, offset, handler and memory, and the loop then works only with
// those copies. Returns the blocks moved, which can be fewer than asked.
uint32_t RemoteBlockDev::transferShared(bool reading, uint32_t start, uint32_t count, uint32_t byteOffset)
{
    uint32_t offset = 0;
    Ref<BlockDevRequestHandler> direct;
    Ref<PMem> memory;
    {
        Mon::Hold locked(*m_lock);
        if (!m_attached)
            return 0;
        // Never past the end of the attached memory, whoever carries the transfer.
        count = clampToMemory(count, m_attached->size(), byteOffset, m_blockSize);
        if (count == 0)
            return 0;
        if (!m_serviceHoldsMemory) {
            drain();
            uint8_t* place = m_attached->address(byteOffset);
            if (!place)
                return 0;
            // As memory is attached, throughOwnMemory declines and the data travels in messages to
            // or from this place.
            return reading ? readBlocks(start, count, place) : writeBlocks(start, count, place);
        }
        // Counted under the lock: the memory stays attached until this transfer is done.
        m_inFlight.fetch_add(1);
        offset = m_sharedOffset + byteOffset;
        direct = m_direct;
        memory = m_attached;
    }
    // Each transfer carries its own place, so several go at once.
    uint32_t done = 0;
    while (done < count) {
        // All that remains is asked for at once, as the data does not travel in the message. With
        // a shared offset of 4096, a byte offset of 1024 and 512-byte blocks, the first request
        // uses 5120; if it moves 3 blocks, the next uses 6656.
        uint32_t const asked = count - done;
        uint32_t const moved = moveShared(direct, memory, reading, start + done, asked, offset + done * m_blockSize);
        if (moved == 0)
            break;
        done += moved;
    }
    // Counting down comes before the flag is read, the mirror image of drain, which raises the
    // flag before it reads the count. In any other order both sides could miss each other and
    // drain would wait for a signal that never comes.
    if (m_inFlight.fetch_sub(1) == 1 && m_draining.load())
        m_drained->signal();
    return done;
}

Ref<String> RemoteBlockDev::text(uint32_t index)
{
    Mon::Hold locked(*m_lock);
    // The texts are fetched once, on the first call for any of them. Without an answer, or with
    // one that does not decode, m_described stays false and the next call asks again.
    if (!m_described) {
        Ref<InMsg> answer = exchange(BlockDevRequest::GetDescription);
        if (answer)
            m_described = decodeDescription(static_cast<uint8_t const*>(answer->data()), answer->size(), m_texts);
    }
    return index < descriptionCount ? m_texts[index] : Ref<String>();
}

uint32_t RemoteBlockDev::flagMask()
{
    return ask(BlockDevRequest::GetOptionMask);
}

uint32_t RemoteBlockDev::flags()
{
    // A service that no longer answers has gone, its disk with it.
    Mon::Hold locked(*m_lock);
    Ref<InMsg> answer = exchange(BlockDevRequest::GetOptions);
    return answer ? answer->code() : BlockDevFlags::gone;
}

void RemoteBlockDev::setFlags(uint32_t flags)
{
    Mon::Hold locked(*m_lock);
    exchange(BlockDevRequest::SetOptions, flags);
}

uint32_t RemoteBlockDev::cacheSize()
{
    return ask(BlockDevRequest::GetCacheSize);
}
