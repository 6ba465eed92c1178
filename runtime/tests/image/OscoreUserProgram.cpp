// A program image that uses oscore through its import library: objects, strings,
// and new/delete on the runtime heap through the start library's operators.
#include "runtime/Heap.h"
#include "runtime/String.h"
#include "runtime/WeakRef.h"
#include "runtime/imagestart/ImageEntry.h"

namespace {
struct Node {
    Node* next;
    int value;
};

// Kept where the compiler cannot see it, so the allocations stay real calls.
Node* volatile kept = nullptr;
}

extern "C" int imageMain(void*, unsigned, void*)
{
    Ref<String> greeting = String::create("korvane")->append('!');
    WeakRef<String> watcher(greeting);
    auto* node = new Node { nullptr, 3 };
    kept = node;
    auto* values = new int[16];
    values[15] = node->value + int(greeting->length());
    int result = values[15];
    delete[] values;
    delete kept;
    char* copy = greeting->cstr();
    Heap::free(copy);
    return watcher.isAlive() ? result : 0;
}
