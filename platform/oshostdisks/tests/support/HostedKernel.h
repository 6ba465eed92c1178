#pragma once

// The kernel of tests that reach the host's drives: ports between the test's
// threads, the host function lookup answered by the host's own table, and "hosted"
// for information 40.

#include "runtime/tests/support/FakeKernel.h"
#include "runtime/tests/support/PortKernel.h"

#include <atomic>

class HostedKernel {
public:
    HostedKernel();
    ~HostedKernel();

    // Off: the lookup finds no host function, as off the host.
    static std::atomic<bool> functionsOffered;

    FakeKernel& kernel;
    PortKernel ports;
};
