#include "runtime/Debug.h"

#include "runtime/KernelCall.h"
#include "runtime/Mem.h"

namespace {

constexpr uint32_t debugPiece = 80;

class DebugStream final : public OutStrm {
public:
    // Sends the bytes in pieces the kernel takes; answers all of them.
    uint32_t write(void const* source, uint32_t count) override
    {
        auto const* bytes = static_cast<uint8_t const*>(source);
        uint32_t left = count;
        while (left > 0) {
            uint32_t const piece = left < debugPiece ? left : debugPiece;
            KernelCallBlock* block = KernelCall::block();
            Mem::copy(bytes, block->transferBuffer, piece);
            block->debugLength = piece;
            KernelCall::invoke(block, KernelCall::debugWrite);
            bytes += piece;
            left -= piece;
        }
        return count;
    }
};

// Holds one count for the life of the process.
OutStrm* processStream = nullptr;

}

Ref<OutStrm> Debug::out()
{
    OutStrm* stream = __atomic_load_n(&processStream, __ATOMIC_ACQUIRE);
    if (stream)
        return Ref<OutStrm>(stream);
    Ref<OutStrm> made(new DebugStream);
    if (made.isEmpty())
        return made;
    OutStrm* expected = nullptr;
    if (__atomic_compare_exchange_n(&processStream, &expected, made.get(), false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
        made->incRef();
        return made;
    }
    // Another thread made it first.
    return Ref<OutStrm>(expected);
}
