#pragma once

#include <cstdint>

// The one reference lock of the process: guards every count, lock count and weak
// list. Before refLockInit the lock operations do nothing (only the starting
// thread exists then).
extern uint8_t refLockReady;
// Set only while Object::lockWeakRef holds the lock and calls incRef.
extern uint8_t refLockHeldByWeak;

bool refLockInit();
void refLockAcquire();
void refLockRelease();
