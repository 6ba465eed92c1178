#pragma once

#include "runtime/InStrm.h"
#include "runtime/OscoreApi.h"
#include "runtime/Ref.h"

#include <cstdint>

class String;

// A read-only file of the boot medium, opened by name and read like a stream.
class OSCORE_API EmbFile : public InStrm {
public:
    // The name is cut to 31 characters. Empty when the kernel does not know the
    // file (its error becomes the thread's last error) or no memory is left
    // (last error 0x8801).
    static Ref<EmbFile> open(Ref<String> name);
    // The whole file in a new heap block that the caller frees with Heap::free; null
    // when the file cannot be opened or read whole, is empty or larger than maxSize,
    // or memory is short.
    static uint8_t* readWhole(Ref<String> name, uint32_t maxSize, uint32_t* size);

    ~EmbFile() override;

    // Reads on from the current position, in pieces of at most 4096 bytes;
    // answers the bytes read, 0 at the end.
    uint32_t read(void* destination, uint32_t count) override = 0;

    virtual uint32_t size() = 0;
    // Answers the kernel's result word (not the position: the kernel answers 0
    // for a seek to the start).
    virtual uint32_t seek(uint32_t position) = 0;
    virtual uint32_t position() = 0;

protected:
    EmbFile() = default;
};
