#pragma once

#include "platform/blockdev/BlockDev.h"
#include "platform/diskproto/BlockDevChannel.h"
#include "platform/osdisks/BlockDevRequestHandler.h"
#include "runtime/ChnLink.h"
#include "runtime/InMsg.h"
#include "runtime/Mon.h"
#include "runtime/PMem.h"
#include "runtime/Ref.h"
#include "runtime/Sem.h"
#include "runtime/String.h"

#include <atomic>
#include <cstdint>

// The client of a disk offered under a name (BlockDev::create): every operation is
// one or more requests of the disk request protocol over its own connection. Large
// transfers go in pieces of at most one message; a piece that comes back short is
// asked for again from where it stopped, and one that comes back empty ends the
// transfer. Memory attached for the shared transfers is handed to the service: by
// token when it is in this process, by the kernel's id of the block (granted to the
// service's process) when it is in another. When the service cannot take it, the
// shared transfers go through ordinary reads and writes into that memory. While the
// caller has no memory attached, ordinary transfers of more than a page go through
// transfer memory of the client's own that the service holds (a short request for
// each piece instead of the data in messages), when a service in this process takes
// it. Safe to use from several threads: shared transfers through memory the
// service holds go at once, each its own request, or, to a service of this
// process, done on the caller's thread without request messages; the other
// operations go one at a time, and attaching memory waits for the shared
// transfers under way.
class RemoteBlockDev final : public virtual BlockDev {
public:
    // Empty when no service answers under the name.
    static Ref<BlockDev> open(Ref<String> const& name);

    ~RemoteBlockDev() override;

    uint32_t blockSize() override;
    uint32_t blockCount() override;
    uint32_t readShared(uint32_t start, uint32_t count, uint32_t byteOffset) override;
    uint32_t read(uint32_t start, uint32_t count, void* buffer) override;
    uint32_t writeShared(uint32_t start, uint32_t count, uint32_t byteOffset) override;
    uint32_t write(uint32_t start, uint32_t count, void const* buffer) override;
    void attach(Ref<PMem> const& memory) override;
    Ref<String> description0() override { return text(0); }
    Ref<String> description1() override { return text(1); }
    Ref<String> description2() override { return text(2); }
    Ref<String> description3() override { return text(3); }
    Ref<String> description4() override { return text(4); }
    Ref<String> description5() override { return text(5); }
    Ref<String> description6() override { return text(6); }
    Ref<String> description7() override { return text(7); }
    uint32_t flagMask() override;
    uint32_t flags() override;
    void setFlags(uint32_t flags) override;
    uint32_t cacheSize() override;
    uint32_t spare() override { return 0; }

    // How long a new client waits for the service to admit it.
    static constexpr uint32_t admissionMilliseconds = 30000;

private:
    RemoteBlockDev(Ref<ChnLink> const& link, Ref<Mon> const& lock, Ref<Sem> const& drained);

    // One request and its answer; empty when it could not be sent or answered.
    Ref<InMsg> exchange(uint32_t code, uint32_t first = 0, uint32_t second = 0, uint32_t third = 0,
                        void const* payload = nullptr, uint32_t payloadBytes = 0);
    // The result word of a request without arguments, 0 when there is no answer.
    uint32_t ask(uint32_t code);
    uint32_t readBlocks(uint32_t start, uint32_t count, uint8_t* buffer);
    uint32_t writeBlocks(uint32_t start, uint32_t count, uint8_t const* buffer);
    // Whether an ordinary transfer of that many blocks goes through the client's own
    // memory; attaches it at the first one.
    bool throughOwnMemory(uint32_t count);
    // An ordinary transfer through the client's own memory, piece by piece.
    uint32_t moveThroughOwnMemory(bool reading, uint32_t start, uint32_t count, uint8_t* buffer);
    uint32_t readIdentify(uint8_t* buffer);
    uint32_t transferShared(bool reading, uint32_t start, uint32_t count, uint32_t byteOffset);
    // One shared transfer through memory the service holds: directly to a service
    // of this process, else by request. The blocks moved, 0 when none were.
    uint32_t moveShared(Ref<BlockDevRequestHandler> const& direct, Ref<PMem>& memory, bool reading, uint32_t start,
                        uint32_t count, uint32_t byteOffset);
    // The service of this process that took the memory entered under the token.
    Ref<BlockDevRequestHandler> directFor(uint32_t token, Ref<PMem> const& memory);
    // With the lock held: waits until no shared transfer is under way.
    void drain();
    Ref<String> text(uint32_t index);

    Ref<ChnLink> m_link;
    Ref<Mon> m_lock;
    uint32_t m_blockSize;
    uint32_t m_blockCount;
    Ref<PMem> m_attached;
    uint32_t m_token = 0;
    bool m_serviceHoldsMemory = false;
    // Added to the byte offsets of the shared transfers that the service carries.
    uint32_t m_sharedOffset = 0;
    // The client's own memory while attached in place of the caller's; tried once.
    Ref<PMem> m_own;
    bool m_ownTried = false;
    // The service of this process that holds the memory attached (the caller's or
    // the client's own): shared transfers go to it directly.
    Ref<BlockDevRequestHandler> m_direct;
    Ref<String> m_texts[BlockDevChannel::descriptionCount];
    bool m_described = false;
    // Shared transfers under way outside the lock; the last one signals drained
    // while someone waits for it.
    std::atomic<uint32_t> m_inFlight { 0 };
    std::atomic<bool> m_draining { false };
    Ref<Sem> m_drained;
};
