#pragma once

// The drive scan's platform in tests: programs are not started but announced to
// the test, pauses are only noted, the hardware is gone when the record says so, and a wait for a device node lasts the
// time asked divided by `waitDivisor`. What it sees is kept in a record outside the platform object, which lives on the
// runtime heap and, with its never-ending thread, past the test.

#include "disk/HwScanPlatform.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

struct HwPlatformRecord {
    std::mutex mutex;
    std::vector<std::string> programs;
    std::vector<uint32_t> sleeps;
    std::vector<uint32_t> nodeWaits;
    std::vector<bool> nodeResults;
    int hostRestarts = 0;
    bool hardwareGone = false;
    uint32_t waitDivisor = 100;
    // Run on the scan thread, outside the record's lock.
    std::function<void(std::string const& program)> onStart;
    std::function<void()> onHostRestart;
};

class TestHwPlatform : public HwScanPlatform {
public:
    explicit TestHwPlatform(HwPlatformRecord* record);

    void startProgram(Ref<String> program) override;
    void sleep(uint32_t milliseconds) override;
    bool waitForNode(Ref<DeviceClient> const& node, uint32_t milliseconds) override;
    bool hardwareGone() override;
    void restartHostDrives() override;

private:
    HwPlatformRecord* m_record;
};
