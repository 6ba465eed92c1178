#include "hostkernel/objects/Message.h"

#include "hostkernel/devices/HostCounters.h"
#include "hostkernel/objects/Connection.h"
#include "hostkernel/objects/Process.h"
#include "hostkernel/objects/Thread.h"
#include "hostkernel/posix/HostSemaphore.h"
#include "hostkernel/posix/HostThread.h"
#include "hostkernel/posix/HostTls.h"
#include "hostkernel/posix/HostVirtualMemory.h"
#include "runtime/KernelInterface.h"

#include <atomic>
#include <cstring>
#include <new>
#include <utility>

namespace HostKernel {

namespace {

std::atomic<uint32_t> liveMessages { 0 };

// Frees what the data holds: a heap copy, or a region (out of its owner's records
// while the owner lives).
void freeData(MessageData& data)
{
    if (data.inRegion()) {
        uint32_t region = reinterpret_cast<uint32_t>(data.bytes);
        if (data.regionOwner && data.regionOwner->alive && data.regionOwner->process)
            data.regionOwner->process->regions.release(region);
        else
            hostRelease(region);
    } else {
        delete[] data.bytes;
    }
    if (data.regionOwner)
        data.regionOwner->release();
    data = MessageData();
}

// A fresh region of the process with a copy of the bytes; 0 when out of memory or
// when the bytes cannot be read (last error 0x8484 then).
uint32_t copyToFreshRegion(_Proc* process, uint8_t const* source, uint32_t size)
{
    // The source is only an address, which a program may have made up: it is
    // read with faults caught, so that a bad one fails the call and nothing else.
    if (!source || uint64_t(reinterpret_cast<uint32_t>(source)) + size > 0x100000000ull) {
        setTlsLastError(KernelError::outOfRange);
        return 0;
    }
    uint32_t region = process->regions.commit(0, size, false);
    if (region)
        countCopiedBytes(size);
    if (region && !copyGuarded(reinterpret_cast<void*>(region), source, size)) {
        process->regions.release(region);
        setTlsLastError(KernelError::outOfRange);
        region = 0;
    }
    return region;
}

}

uint32_t liveMessageCount()
{
    return liveMessages.load();
}

_Msg* _Msg::create(uint32_t code)
{
    auto* message = new (std::nothrow) _Msg;
    if (!message)
        return nullptr;
    ++liveMessages;
    message->content.code = code;
    message->msgSem = hostSemCreate(0);
    if (!message->msgSem) {
        message->release();
        return nullptr;
    }
    return message;
}

_Msg::~_Msg()
{
    freeData(content);
    if (connection)
        connection->release();
    if (msgSem)
        hostSemClose(msgSem);
    --liveMessages;
}

bool _Msg::takeData(_Proc* process, uint8_t const* source, uint32_t size)
{
    MessageData data;
    data.code = content.code;
    data.size = size;
    if (size == 0) {
        // Nothing to hold.
    } else if (size <= messageTransferLimit) {
        data.bytes = new (std::nothrow) uint8_t[size];
        if (!data.bytes)
            return false;
        std::memcpy(data.bytes, source, size);
        countCopiedBytes(size);
    } else {
        uint32_t region = copyToFreshRegion(process, source, size);
        if (!region)
            return false;
        data.bytes = reinterpret_cast<uint8_t*>(region);
        data.regionOwner = process->procRef;
        data.regionOwner->addRef();
        // The source pages are decommitted only where they are the sender's own:
        // an address the kernel does not know as the sender's is left alone.
        uint32_t sourceAddress = reinterpret_cast<uint32_t>(source);
        if (process->regions.holdsRange(sourceAddress, size))
            process->regions.decommit(sourceAddress, size);
    }
    freeData(content);
    content = data;
    return true;
}

void _Msg::signal()
{
    hostSemSignal(msgSem);
}

bool _Msg::answer(_Msg* reply)
{
    if (state != messageSent || reply->state != messageNew || reply == this)
        return false;
    swapData(reply);
    state = messageAnswered;
    reply->state = messageUsedAsAnswer;
    signal();
    return true;
}

void _Msg::swapData(_Msg* other)
{
    std::swap(content, other->content);
}

MsgRef::MsgRef(_Proc* owner, _Msg* target)
    : _Ref(kindMsgRef, owner)
    , message(target)
{
    message->addRef();
}

MsgRef::~MsgRef()
{
    message->release();
}

MsgRef* MsgRef::create(_Proc* owner, _Msg* message)
{
    return withHandles(new (std::nothrow) MsgRef(owner, message));
}

void MsgRef::close()
{
    if (!valid)
        return;
    invalidate();
    message->signal();
}

bool MsgRef::open(_Thd* thread, uint32_t& code, uint32_t& size, uint32_t& address)
{
    MessageData& data = message->content;
    code = data.code;
    size = data.size;
    address = 0;
    if (data.size == 0)
        return true;
    if (!data.inRegion()) {
        std::memcpy(thread->transfer, data.bytes, data.size);
        countCopiedBytes(data.size);
        address = reinterpret_cast<uint32_t>(thread->transfer);
        return true;
    }
    // Large data moves once; after that only decommitted pages are left here.
    if (data.moved)
        return false;
    uint32_t region = copyToFreshRegion(thread->process, data.bytes, data.size);
    if (!region)
        return false;
    hostDecommit(reinterpret_cast<uint32_t>(data.bytes), data.size);
    data.moved = true;
    address = region;
    return true;
}

}
