#pragma once

// A small model of the kernel's ports, connections and messages (calls 1 to 10,
// and closing their handles) installed on the FakeKernel, so that threads of one
// test program can play a server and its clients. It follows the host kernel's
// rules: events in the order connection requests, disconnections, messages;
// one port-semaphore release per queued item; a reply swaps the data of the two
// messages; data above 4096 bytes is handed to the opener as committed pages.
//
//     FakeKernel& kernel = FakeKernel::start();
//     PortKernel ports(kernel);   // installs its answers; the destructor removes them
//     ... Chn, ChnLink, OutMsg, InMsg on several threads ...
//     EXPECT_EQ(ports.openHandles(), 0u);

#include "runtime/tests/support/FakeKernel.h"

#include <cstddef>
#include <cstdint>
#include <memory>

class PortKernel {
public:
    explicit PortKernel(FakeKernel& kernel);
    ~PortKernel();

    // Port, connection and message handles not yet closed.
    size_t openHandles() const;
    // Messages created and not yet gone (their last handle closed).
    size_t liveMessages() const;

    PortKernel(PortKernel const&) = delete;
    PortKernel& operator=(PortKernel const&) = delete;

    struct State;

private:
    FakeKernel& m_kernel;
    std::shared_ptr<State> m_state;
};
