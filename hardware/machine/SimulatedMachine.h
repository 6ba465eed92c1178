#pragma once

// The machine of "choice --machine FILE" as the kernel's HardwareBus: its RAM (a
// memfd mapped into the host, which QEMU maps too), the host's own device models
// on free slots of bus 0 and, when the file names QEMU's devices, QEMU under
// qtest; the firmware step done over both.

#include "hardware/device/DeviceModel.h"
#include "hardware/device/HardwareBus.h"
#include "hardware/machine/MachineFile.h"
#include "hardware/machine/QemuArguments.h"
#include "hardware/qemu/InterruptLines.h"
#include "hardware/qemu/QtestClient.h"

#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace HostKernel {

class Ieee1394Node;
class ModelFunction;
class QemuProcess;
class ScsiExecutor;

// The remote nodes of an [ohci1394] section, in line order: an SBP-2 unit with a
// LUN per disk, a camera's unit or no unit, as the file says; the "sbp2" key's
// node last.
std::vector<std::shared_ptr<Ieee1394Node>> ieee1394Nodes(MachineDevice const& device);

// A device model to place on the machine.
struct ModelPlacement {
    std::unique_ptr<DeviceModel> model;
    uint32_t slot = 0; // its PCI device number; 0: the first one free
    // Its SCSI bus: the disks of QEMU's scsi-hd behind a virtio SCSI function the
    // host drives for the model (hidden from the programs' PCI table).
    std::vector<MachineDisk> targets;
};

class SimulatedMachine : public HardwareBus {
public:
    // qemuPath: QEMU's program (QemuProcess::find); unused without QEMU devices.
    // Null with a message in error when the machine does not come up.
    static std::unique_ptr<SimulatedMachine> create(MachineDescription const& machine, std::string const& qemuPath,
                                                    MachineLog log, std::string& error,
                                                    std::vector<ModelPlacement> models = {});
    // Stops QEMU and unmaps the RAM.
    ~SimulatedMachine() override;

    // QEMU's process id; 0 without QEMU.
    pid_t qemuPid() const;

    // Writes the configuration space of every function as "lspci -F" reads it. The
    // file is the user's: made when missing, refused when it is not a plain file.
    bool writePciDump(std::string const& path, std::string& error);
    // The same into a file already open for it (openHostOutput), emptied first; name
    // is its path for the message.
    bool writePciDump(int descriptor, std::string const& name, std::string& error);

    uint32_t portRead(uint16_t port, uint32_t width) override;
    void portWrite(uint16_t port, uint32_t width, uint32_t value) override;
    void portReadString(uint16_t port, uint32_t width, uint8_t* buffer, uint32_t count) override;
    void portWriteString(uint16_t port, uint32_t width, uint8_t const* buffer, uint32_t count) override;
    uint32_t registerRead(uint32_t address, uint32_t width) override;
    void registerWrite(uint32_t address, uint32_t width, uint32_t value) override;
    uint32_t functionCount() override;
    bool functionEntry(uint32_t index, PciFunctionEntry& entry) override;
    uint32_t configRead(uint32_t index, uint32_t offset) override;
    void configWrite(uint32_t index, uint32_t offset, uint32_t value) override;
    bool waitInterrupt(uint32_t line, uint32_t timeoutMs) override;
    void cancelWaits(uint32_t line) override;
    uint8_t* ram() override;
    uint32_t ramSize() override;
    // Once QEMU has ended the whole machine is gone, the host's models with it (their
    // disks and their RAM are QEMU's).
    bool gone() override;

private:
    SimulatedMachine();
    // The steps of create, in their order.
    bool mapRam(MachineDescription const& description, std::string& error);
    bool startQemu(MachineDescription const& description, std::string const& qemuPath, MachineLog log,
                   std::string& error);
    std::vector<std::string> qemuCommandLine(MachineDescription const& description, DriveFaults const& faults) const;
    // The firmware's PCI set-up, then the models' SCSI buses; logs the functions.
    bool runFirmware(MachineDescription const& description, MachineLog log, std::string& error);
    void startModels();
    bool validWidth(uint32_t width) const { return width == 1 || width == 2 || width == 4; }
    // The model in the slot, or null.
    ModelFunction* modelAt(uint32_t slot);
    bool modelPort(uint16_t port, uint32_t width);
    // True when the port belongs to a function the host drives itself.
    bool hiddenPort(uint16_t port, uint32_t width);
    bool startScsiBuses(MachineLog log, std::string& error);
    // QEMU's last report once it has ended (its images named by their paths), as an
    // addition to a reason; empty when it said nothing or still runs.
    std::string qemuSaid(MachineDescription const& description);
    // The blkdebug configuration of each disk with bad sectors, in a memory file QEMU reads.
    bool makeFaultFiles(MachineDescription const& description, DriveFaults& faults, MachineLog log, std::string& error);
    bool placeModels(MachineDescription const& description, std::vector<ModelPlacement>& models, MachineLog log,
                     std::string& error);

    int m_ramFile = -1;
    std::vector<int> m_faultFiles;
    uint8_t* m_ram = nullptr;
    uint32_t m_ramSize = 0;
    InterruptLines m_lines;
    std::unique_ptr<QemuProcess> m_qemu;
    std::unique_ptr<QtestClient> m_qtest;
    std::vector<PciFunctionEntry> m_functions;
    std::vector<std::unique_ptr<ModelFunction>> m_models;

    // A model's SCSI bus: the virtio SCSI function at slot and what drives it.
    struct ScsiBus {
        uint32_t slot = 0;
        uint32_t modelSlot = 0;
        std::vector<MachineDisk> targets;
        PciFunctionEntry function;
        std::unique_ptr<ScsiExecutor> executor;
    };
    std::vector<ScsiBus> m_scsiBuses;
};

}
