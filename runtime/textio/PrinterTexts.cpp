#include "runtime/textio/PrinterTexts.h"

#include "runtime/Heap.h"

#include <atomic>
#include <new>

namespace {
// Never freed: the texts live until the process ends, so no destructor of a
// global runs at exit.
std::atomic<PrinterTexts*> madeTexts { nullptr };
}

PrinterTexts const* PrinterTexts::get()
{
    PrinterTexts* texts = madeTexts.load(std::memory_order_acquire);
    if (texts)
        return texts;
    void* memory = Heap::alloc(sizeof(PrinterTexts));
    if (!memory)
        return nullptr;
    auto* made = new (memory) PrinterTexts {
        String::create("null"),  String::create("    null"), String::create("true"),
        String::create("false"), String::create("\r\n"),
    };
    if (!made->null || !made->nullPointer || !made->trueText || !made->falseText || !made->lineEnd) {
        made->~PrinterTexts();
        Heap::free(made);
        return nullptr;
    }
    // Two threads may both build them at first; the later one keeps the earlier's.
    PrinterTexts* expected = nullptr;
    if (!madeTexts.compare_exchange_strong(expected, made, std::memory_order_acq_rel)) {
        made->~PrinterTexts();
        Heap::free(made);
        return expected;
    }
    return made;
}
