#pragma once

class RefCount;

// One weak reference as the object's weak list links it; embedded by whoever holds
// the weak reference (see WeakRef). target is null when the object is gone or the
// entry is not linked.
struct WeakRefEntry {
    RefCount* target = nullptr;
    WeakRefEntry* prev = nullptr;
    WeakRefEntry* next = nullptr;
};
