// Every test of the server runs with the fake kernel and its shared memory.
#include "gfxserver/server/tests/support/FakeSharedMemory.h"

#include <gtest/gtest.h>

namespace {

class KernelEnvironment final : public testing::Environment {
public:
    void SetUp() override { kernelWithSharedMemory(); }
};

testing::Environment* const environment = testing::AddGlobalTestEnvironment(new KernelEnvironment);

}
