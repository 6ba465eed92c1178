#pragma once

#include "runtime/Object.h"
#include "runtime/OscoreApi.h"
#include "runtime/Ref.h"

#include <cstdint>

// A block of memory the kernel can map into other processes. The creator (or a
// process already granted it) grants it to a process by identifier; that
// process opens it by the block's id.
class OSCORE_API ShMem : public Object {
public:
    // Types 0 to 2 pass to the kernel; any other type gives an empty Ref. The
    // object is returned even when the kernel made no block (address null).
    static Ref<ShMem> create(uint32_t size);
    static Ref<ShMem> create(uint32_t size, uint32_t type);
    static Ref<ShMem> create(uint32_t size, uint32_t type, void* wantedAddress);
    // Empty when the kernel does not open it for this process.
    static Ref<ShMem> open(uint32_t id);

    static constexpr uint32_t typeCount = 3;

    ~ShMem() override;

    virtual uint32_t id() = 0;
    // Lets the process open the block / withdraws that.
    virtual void map(uint32_t process) = 0;
    virtual void unmap(uint32_t process) = 0;
    virtual void* addressAt(uint32_t offset) = 0;
    virtual void* address() = 0;
    virtual uint32_t size() = 0;
    virtual uint32_t type() = 0;

protected:
    ShMem() = default;
};
