#pragma once

// What the partition-table adjustment tests share: drive images made by sfdisk
// with volumes made by mkfs.fat and mkntfs and the tools that read them back
// (VolumeImages.h, named here as well), a random-number source whose numbers the
// tests know, and a tick they set.

#include "disk/tests/support/DiskTestEnvironment.h"
#include "disk/tests/support/Sfdisk.h"
#include "disk/tests/support/VolumeImages.h"
#include "platform/random/Random.h"

#include <cstdint>
#include <vector>

namespace mbrtest {

using namespace volumetest;

// Draws numbers from a list known to the test, in order; remembers the seeds.
class ListRandom final : public Random {
public:
    void seed(uint32_t value) override;
    uint32_t next(uint32_t bound) override;
};
// Installs the list generator for the life of the object.
class ScopedListRandom {
public:
    explicit ScopedListRandom(std::vector<uint8_t> values);
    ~ScopedListRandom();
    static std::vector<uint32_t> const& seeds();
    static std::vector<uint32_t> const& bounds();

private:
    Random::Factory m_previous;
};

// Answers System information 0 (the tick) with this value from now on.
void setTick(uint32_t tick);

}
