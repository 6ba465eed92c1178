#pragma once

// A message (_Msg, kind 12) and a process's handle to it (MsgRef, kind 6). Data of
// up to 4096 bytes is a kernel heap copy that crosses through the threads'
// transfer buffers; larger data lies in a region of its own and moves by pages.

#include "hostkernel/base/KernelObject.h"

#include <cstdint>

namespace HostKernel {

class ProcRef;
class _Con;
class _Thd;

constexpr uint32_t messageTransferLimit = 4096;

enum MessageState : uint32_t {
    messageNew = 0,
    messageSent = 1,
    messageAnswered = 2,
    messageUsedAsAnswer = 3,
};

// What a message carries; a reply swaps it whole with the request's.
struct MessageData {
    uint32_t code = 0;
    uint8_t* bytes = nullptr;
    uint32_t size = 0;
    // Above the transfer limit: the region that holds the bytes, recorded in the
    // regions of this process (counted; the region outlives a dead process).
    ProcRef* regionOwner = nullptr;
    // The bytes went to an opener; only decommitted pages are left.
    bool moved = false;

    bool inRegion() const { return size > messageTransferLimit; }
};

class _Msg : public _RefObj {
public:
    // A new message (state 0) with its semaphore and no data; null on failure.
    static _Msg* create(uint32_t code);

    // Takes a copy of the bytes: up to the limit onto the kernel heap, above it into
    // a fresh region of the process, decommitting the source pages when they are
    // the process's own. False when memory runs out, or when the bytes above the
    // limit cannot be read (last error 0x8484; the message keeps what it had).
    bool takeData(_Proc* process, uint8_t const* source, uint32_t size);

    // Releases the semaphore once.
    void signal();
    // The reply to this received message: swaps the data, this message becomes
    // answered and the reply used; wakes the sender. False unless this message is
    // sent and the reply new.
    bool answer(_Msg* reply);
    void swapData(_Msg* other);

    MessageData content;
    uint32_t state = messageNew;
    _Con* connection = nullptr; // counted
    uint32_t msgSem = 0;

protected:
    ~_Msg() override;

private:
    _Msg()
        : _RefObj(kindMsg)
    {
    }
};

class MsgRef : public _Ref {
public:
    // Registered in the owner's tables, with a reference for the caller; null on
    // failure.
    static MsgRef* create(_Proc* owner, _Msg* message);

    // Invalidates and wakes whoever waits for the message.
    void close() override;
    // Places the data for the opening thread: up to the limit in its transfer
    // buffer, above it in a fresh region of its process. False when it cannot be
    // placed (no memory, large data that was moved out before, or a region that its
    // sender freed under it).
    virtual bool open(_Thd* thread, uint32_t& code, uint32_t& size, uint32_t& address);
    virtual bool answer(MsgRef* reply) { return message->answer(reply->message); }

    _Msg* const message;

protected:
    ~MsgRef() override;

private:
    MsgRef(_Proc* owner, _Msg* target);
};

// Messages that exist (for tests).
uint32_t liveMessageCount();

}
