#pragma once

#include "drivers/ata/IDEController.h"
#include "platform/osdisks/BlockDevice.h"
#include "platform/osdisks/BlockdevService.h"
#include "runtime/Ref.h"
#include "runtime/String.h"

#include <cstdint>

// The start-up of instance n of the ATA service: it claims the next PCI IDE
// function, has instance n + 1 started once it has one, and publishes the ATA
// disks of the function's channels. Instance 0 serves the legacy ports when no
// PCI IDE function is there; a later instance without one has nothing to serve.
namespace AtaStartup {

constexpr uint32_t channels = 2;
constexpr uint32_t devicesPerChannel = 2;

// What an instance asks of the system around it.
class Host {
public:
    virtual ~Host() = default;
    virtual void startInstance(uint32_t n) = 0;
    virtual Ref<BlockdevService> publish(Ref<String> const& name, Ref<BlockDevice> const& disk) = 0;
};

// What an instance keeps for the life of its process.
struct Instance {
    Ref<IDEController> controller;
    Ref<BlockdevService> disks[channels * devicesPerChannel]; // channel * 2 + device
};

// Controller search, start of the next instance and set-up; false when the
// instance found nothing to serve and its process ends.
bool run(uint32_t n, Host& host, Instance& instance);

}
