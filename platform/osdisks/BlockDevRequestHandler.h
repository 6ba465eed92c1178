#pragma once

#include "platform/diskproto/BlockDevChannel.h"
#include "platform/osdisks/BlockDevice.h"
#include "runtime/Mon.h"
#include "runtime/Object.h"
#include "runtime/PMem.h"
#include "runtime/Ref.h"
#include "runtime/Sem.h"

#include <atomic>
#include <cstdint>

class OutStrm;

// Answers disk requests for one BlockDevice, from one or several threads. The
// memory a client attached is kept per connection by the caller and handed in with
// each request; the device holds at most one of them at a time and is switched over
// when a request of another connection needs its memory. Shared transfers through
// the memory the device holds run at once; every other request, and every switch
// of the device's memory, runs alone, after the shared transfers under way.
class BlockDevRequestHandler : public Object {
public:
    // Reads the device's block size and count once; empty when no memory or lock is left.
    static Ref<BlockDevRequestHandler> create(Ref<BlockDevice> device);

    // Where the requesting client runs: it decides what the handle of an
    // AttachShared names.
    enum class Client {
        // A token of this process's table (SharedMemoryTokens).
        sameProcess,
        // The kernel's id of a block the client granted to this process (PMem::open).
        otherProcess,
    };

    // The request's result (the reply's code word); its data goes to the reply.
    // attached is the requesting connection's memory, changed by AttachShared.
    uint32_t answer(BlockDevChannel::Request const& request, Ref<PMem>& attached, OutStrm& reply, Client client);

    // A shared transfer of a client of this process on the client's own thread:
    // answered as a ReadShared or WriteShared request of the connection whose
    // memory is attached. The handler offers itself for it when such a client
    // attaches memory by token.
    uint32_t transferDirect(bool reading, uint32_t start, uint32_t count, uint32_t byteOffset, Ref<PMem>& attached);

    // A connection's memory is no longer attached: the device lets go of it too.
    void forget(Ref<PMem>& attached);

    // Lets the device go (a withdrawn service answers nothing more).
    void release();

private:
    BlockDevRequestHandler(Ref<BlockDevice> const& device, Ref<Mon> const& lock, Ref<Sem> const& drained);

    uint32_t answerAlone(BlockDevChannel::Request const& request, Ref<PMem>& attached, OutStrm& reply, Client client);
    // With the lock held: waits until no shared transfer is under way.
    void drain();
    void letGo(PMem* memory);

    uint32_t readBlocks(uint32_t start, uint32_t count, OutStrm& reply);
    uint32_t writeBlocks(BlockDevChannel::Request const& request);
    uint32_t readIdentify(OutStrm& reply);
    uint32_t description(OutStrm& reply);
    uint32_t attach(uint32_t handle, Client client, Ref<PMem>& attached);
    uint32_t transferShared(BlockDevChannel::Request const& request, Ref<PMem>& attached);
    // The most blocks one Read or Write moves.
    uint32_t transferLimit();

    Ref<BlockDevice> m_device;
    uint32_t m_blockSize;
    uint32_t m_blockCount;
    // What the device holds now (it keeps its own reference).
    PMem* m_deviceMemory = nullptr;
    // The device refused attached memory: shared transfers go through read and write.
    bool m_deviceHoldsMemory = false;
    Ref<Mon> m_lock;
    // Shared transfers under way outside the lock; the last one signals drained
    // while someone waits for it.
    std::atomic<uint32_t> m_inFlight { 0 };
    std::atomic<bool> m_draining { false };
    Ref<Sem> m_drained;
};
