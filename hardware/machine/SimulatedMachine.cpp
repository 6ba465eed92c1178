#include "hardware/machine/SimulatedMachine.h"

#include "hardware/device/ScsiExecutor.h"
#include "hardware/ieee1394/OhciModel.h"
#include "hardware/ieee1394/Sbp2Model.h"
#include "hardware/machine/MachineFirmware.h"
#include "hardware/machine/ModelFunction.h"
#include "hardware/machine/QemuArguments.h"
#include "hardware/qemu/QemuProcess.h"
#include "hardware/scsi/Chip78xxBoard.h"
#include "hardware/scsi/U160Model.h"
#include "hardware/scsi/U320Model.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace HostKernel {

namespace {

constexpr uint32_t mebibyte = 1024 * 1024;
// The mode a [scsi-u160] board of each variant runs: with on-chip slots, and without.
constexpr uint8_t u160BoardModes[U160::VariantCount] = { U160::Mode0, U160::Mode4, U160::Mode6 };
constexpr uint8_t u160BoardModesNoSlots[U160::VariantCount] = { U160::Mode3, U160::Mode5, U160::Mode7 };

U160Model::Setup u160Board(MachineDevice const& device)
{
    U160Model::Setup setup = U160Model::board(device.chipSlots ? u160BoardModes[device.variant]
                                                               : u160BoardModesNoSlots[device.variant]);
    setup.silent = device.silentChip;
    return setup;
}

// The model of a device of the file the host models itself; null for a device
// QEMU brings or one the host has no model of.
std::unique_ptr<DeviceModel> hostModel(MachineDevice const& device)
{
    switch (device.kind) {
    case MachineDeviceKind::scsiU320:
        return std::make_unique<U320Model>();
    case MachineDeviceKind::scsiU160:
        return std::make_unique<U160Model>(u160Board(device));
    case MachineDeviceKind::scsi78xx:
        return std::make_unique<Chip78xxBoard>();
    case MachineDeviceKind::ohci1394:
        return std::make_unique<OhciModel>(ieee1394Nodes(device));
    default:
        return nullptr;
    }
}

// Adds a placement for every device of the file the host models itself, at the
// slot the file gives it, with the disks of its bus; false (and why) for a device
// neither QEMU nor the host has.
bool addHostModels(MachineDescription const& description, std::vector<ModelPlacement>& models, std::string& error)
{
    for (MachineDevice const& device : description.devices) {
        if (isQemuDevice(device.kind))
            continue;
        ModelPlacement placement;
        placement.model = hostModel(device);
        if (!placement.model) {
            error = "machine: " + machineSection(device) + ": the host has no model of this device yet";
            return false;
        }
        placement.slot = device.slot;
        placement.targets = device.disks;
        models.push_back(std::move(placement));
    }
    return true;
}

// Configuration space as the firmware step reaches it: the models' slots answer
// from the models, the rest from QEMU (all ones without it).
class MachineConfig : public PciConfigAccess {
public:
    MachineConfig(QtestClient* qtest, std::vector<std::unique_ptr<ModelFunction>>& models)
        : m_qtest(qtest)
        , m_models(models)
    {
    }
    uint32_t configRead(uint32_t address) override
    {
        if (ModelFunction* model = modelOf(address))
            return model->configRead(address & 0xFC);
        return m_qtest ? m_qtest->indexedIn(PciPort::configIndex, address, PciPort::configData) : 0xFFFFFFFFu;
    }
    void configWrite(uint32_t address, uint32_t value) override
    {
        if (ModelFunction* model = modelOf(address))
            model->configWrite(address & 0xFC, value);
        else if (m_qtest)
            m_qtest->indexedOut(PciPort::configIndex, address, PciPort::configData, value);
    }

private:
    // Models are function 0 of their slot on bus 0.
    ModelFunction* modelOf(uint32_t address)
    {
        if ((address >> 16 & 0xFF) != 0 || (address >> 8 & 7) != 0)
            return nullptr;
        for (std::unique_ptr<ModelFunction>& model : m_models)
            if (model->slot() == (address >> 11 & 0x1F))
                return model.get();
        return nullptr;
    }

    QtestClient* m_qtest;
    std::vector<std::unique_ptr<ModelFunction>>& m_models;
};

// QEMU's text with each image it was given as a descriptor named by the image's
// path, which the user knows.
std::string imagesByPath(std::string text, MachineDescription const& description)
{
    for (MachineDevice const& device : description.devices) {
        for (MachineDisk const& disk : device.disks) {
            if (!disk.image)
                continue;
            std::string const held = "/proc/self/fd/" + std::to_string(disk.image->descriptor());
            for (size_t at = text.find(held); at != std::string::npos; at = text.find(held, at)) {
                size_t const end = at + held.size();
                if (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) {
                    at = end;
                    continue;
                }
                text.replace(at, held.size(), disk.path);
                at += disk.path.size();
            }
        }
    }
    return text;
}

std::string hex2(uint32_t value)
{
    char text[8];
    std::snprintf(text, sizeof text, "%02x", value & 0xFF);
    return text;
}

}

bool SimulatedMachine::placeModels(MachineDescription const& description, std::vector<ModelPlacement>& models,
                                   MachineLog log, std::string& error)
{
    bool taken[highestPciSlot + 1] = {};
    taken[0] = true;
    taken[chipsetSlot(description.machine)] = true;
    // The slots of QEMU's devices; the host's models of the file come as placements.
    for (MachineDevice const& device : description.devices)
        if (device.kind != MachineDeviceKind::ide && isQemuDevice(device.kind))
            taken[device.slot] = true;
    for (ModelPlacement const& placement : models) {
        if (placement.slot == 0)
            continue;
        if (placement.slot > highestPciSlot) {
            error = "machine: slot " + std::to_string(placement.slot) + " is not on the bus; no model placed there";
            return false;
        }
        if (taken[placement.slot]) {
            error = "machine: slot " + std::to_string(placement.slot) + " is taken; no model placed there";
            return false;
        }
        taken[placement.slot] = true;
    }
    for (ModelPlacement& placement : models) {
        uint32_t slot = placement.slot;
        for (uint32_t free = 1; slot == 0 && free <= highestPciSlot; ++free)
            if (!taken[free])
                slot = free;
        if (slot == 0 || !placement.model) {
            error = "machine: no free slot left for a model";
            return false;
        }
        taken[slot] = true;
        uint32_t const source = uint32_t(m_models.size()) + 1;
        if (source >= InterruptLines::sourceLimit) {
            error = "machine: too many models";
            return false;
        }
        m_models.push_back(std::make_unique<ModelFunction>(std::move(placement.model), uint8_t(slot), source, m_lines,
                                                           m_ram, m_ramSize, log));
        if (placement.targets.empty())
            continue;
        // Its SCSI bus takes the highest slot left.
        uint32_t hidden = highestPciSlot;
        while (hidden > 0 && taken[hidden])
            --hidden;
        if (hidden == 0 || m_scsiBuses.size() == ScsiExecutor::areaCount) {
            error = "machine: no room left for a model's SCSI bus";
            return false;
        }
        taken[hidden] = true;
        ScsiBus bus;
        bus.slot = hidden;
        bus.modelSlot = slot;
        bus.targets = placement.targets;
        m_scsiBuses.push_back(std::move(bus));
    }
    std::sort(m_models.begin(), m_models.end(),
              [](std::unique_ptr<ModelFunction> const& a, std::unique_ptr<ModelFunction> const& b) {
                  return a->slot() < b->slot();
              });
    return true;
}

namespace {

// The SBP-2 unit of the node with the index (Ieee1394NodeLimit::ownNode: the
// "sbp2" key's node): a LUN per disk on it, in LUN order.
std::shared_ptr<Ieee1394Node> sbp2Node(MachineDevice const& device, uint32_t index, uint64_t guid, uint8_t speed,
                                       bool refuseLogin)
{
    Sbp2NodeSetup setup;
    setup.guid = guid;
    setup.speed = speed;
    setup.vendorId = uint32_t(guid >> 40); // a GUID starts with its vendor's id
    setup.refuseLogin = refuseLogin;
    for (MachineDisk const& disk : device.disks)
        if (disk.node == index)
            setup.luns.push_back({ uint16_t(disk.lun), uint8_t(disk.unit) });
    std::sort(setup.luns.begin(), setup.luns.end(), [](Sbp2Lun const& a, Sbp2Lun const& b) { return a.lun < b.lun; });
    return std::make_shared<Sbp2Node>(setup);
}

}

std::vector<std::shared_ptr<Ieee1394Node>> ieee1394Nodes(MachineDevice const& device)
{
    std::vector<std::shared_ptr<Ieee1394Node>> nodes;
    for (MachineNode const& node : device.nodes) {
        if (node.unitKind == Ieee1394UnitKind::sbp2) {
            nodes.push_back(sbp2Node(device, node.index, node.guid, node.speed, node.refuseLogin));
            continue;
        }
        Ieee1394NodeSetup setup;
        setup.guid = node.guid;
        setup.speed = node.speed;
        setup.vendorId = uint32_t(node.guid >> 40);
        if (node.unitKind == Ieee1394UnitKind::camera)
            setup.units.push_back({ Ieee1394::CameraUnitSpecId, Ieee1394::CameraUnitSwVersion, {} });
        nodes.push_back(std::make_shared<Ieee1394Node>(setup));
    }
    bool const own = std::any_of(device.disks.begin(), device.disks.end(),
                                 [](MachineDisk const& disk) { return disk.node == Ieee1394NodeLimit::ownNode; });
    if (own)
        nodes.push_back(sbp2Node(device, Ieee1394NodeLimit::ownNode, ownSbp2NodeGuid, Ieee1394::SpeedS400, false));
    return nodes;
}

std::unique_ptr<SimulatedMachine> SimulatedMachine::create(MachineDescription const& description,
                                                           std::string const& qemuPath, MachineLog log,
                                                           std::string& error, std::vector<ModelPlacement> models)
{
    if (!addHostModels(description, models, error))
        return nullptr;
    std::unique_ptr<SimulatedMachine> machine(new SimulatedMachine());
    if (!machine->mapRam(description, error) || !machine->placeModels(description, models, log, error))
        return nullptr;
    if (!description.hasQemuDevices() && machine->m_scsiBuses.empty())
        log("machine: no QEMU devices; the RAM is the host's own");
    else if (!machine->startQemu(description, qemuPath, log, error))
        return nullptr;
    if (!machine->m_qtest && machine->m_models.empty())
        return machine;
    if (!machine->runFirmware(description, log, error))
        return nullptr;
    machine->startModels();
    return machine;
}

bool SimulatedMachine::mapRam(MachineDescription const& description, std::string& error)
{
    m_ramSize = description.memoryMiB * mebibyte;
    m_ramFile = memfd_create("korvane-machine-ram", MFD_CLOEXEC);
    if (m_ramFile < 0 || ftruncate(m_ramFile, off_t(m_ramSize)) != 0) {
        error = "machine: no RAM of " + std::to_string(description.memoryMiB) + " MiB: " + std::strerror(errno);
        return false;
    }
    void* ram = mmap(nullptr, m_ramSize, PROT_READ | PROT_WRITE, MAP_SHARED, m_ramFile, 0);
    if (ram == MAP_FAILED) {
        error = "machine: the RAM of " + std::to_string(description.memoryMiB)
            + " MiB does not map: " + std::strerror(errno);
        return false;
    }
    m_ram = static_cast<uint8_t*>(ram);
    return true;
}

std::vector<std::string> SimulatedMachine::qemuCommandLine(MachineDescription const& description,
                                                           DriveFaults const& faults) const
{
    std::vector<std::string> arguments = qemuArguments(description, m_ramFile, faults);
    uint32_t drive = 0; // past every drive id the file's devices may have taken
    for (MachineDevice const& device : description.devices)
        drive += uint32_t(device.disks.size());
    for (ScsiBus const& bus : m_scsiBuses) {
        std::vector<std::string> const scsi = virtioScsiArguments("s" + std::to_string(bus.slot), bus.slot, bus.targets,
                                                                  drive, faults);
        arguments.insert(arguments.end(), scsi.begin(), scsi.end());
    }
    return arguments;
}

bool SimulatedMachine::startQemu(MachineDescription const& description, std::string const& qemuPath, MachineLog log,
                                 std::string& error)
{
    DriveFaults faults;
    if (!makeFaultFiles(description, faults, log, error))
        return false;
    std::vector<int> kept = m_faultFiles;
    kept.push_back(m_ramFile);
    for (MachineDevice const& device : description.devices)
        for (MachineDisk const& disk : device.disks)
            if (disk.image)
                kept.push_back(disk.image->descriptor());
    m_qemu = QemuProcess::start(qemuPath, qemuCommandLine(description, faults), kept, log, error);
    if (!m_qemu) {
        error = imagesByPath(error, description);
        return false;
    }
    m_qtest = QtestClient::create(m_qemu->takeConnection(), m_lines, log);
    if (!m_qtest->interceptInterrupts()) {
        // The client's own reason: QEMU went, did not answer in time or refused.
        std::string const reason = m_qtest->failure();
        error = "machine: " + (reason.empty() ? "QEMU does not hand over the I/O APIC's interrupts" : reason)
            + qemuSaid(description);
        return false;
    }
    return true;
}

bool SimulatedMachine::runFirmware(MachineDescription const& description, MachineLog log, std::string& error)
{
    MachineConfig config(m_qtest.get(), m_models);
    m_functions = runMachineFirmware(config, description.machine);
    if (m_qtest && !m_qtest->alive()) {
        error = "machine: QEMU went away during the firmware step" + qemuSaid(description);
        return false;
    }
    if (!startScsiBuses(log, error))
        return false;
    for (PciFunctionEntry const& function : m_functions) {
        char line[112];
        std::snprintf(line, sizeof line, "machine: PCI %02x:%02x.%x %04x:%04x class %06x line %u%s", function.bus,
                      function.device, function.function, function.vendorId, function.deviceId, function.classCode,
                      function.interruptLine, modelAt(function.device) ? " (the host's model)" : "");
        log(line);
    }
    return true;
}

void SimulatedMachine::startModels()
{
    for (std::unique_ptr<ModelFunction>& model : m_models) {
        ScsiExecutor* scsi = nullptr;
        for (ScsiBus& bus : m_scsiBuses)
            if (bus.modelSlot == model->slot())
                scsi = bus.executor.get();
        model->start(scsi);
    }
}

std::string SimulatedMachine::qemuSaid(MachineDescription const& description)
{
    std::string const said = m_qemu ? m_qemu->lastError(QemuProcess::errorDrainMs) : std::string();
    return said.empty() ? said : "; QEMU said: " + imagesByPath(said, description);
}

bool SimulatedMachine::makeFaultFiles(MachineDescription const& description, DriveFaults& faults, MachineLog log,
                                      std::string& error)
{
    for (MachineDevice const& device : description.devices) {
        for (MachineDisk const& disk : device.disks) {
            if (disk.badSectors.empty())
                continue;
            std::string const text = blkdebugConfig(disk.badSectors);
            int const file = memfd_create("korvane-bad-sectors", MFD_CLOEXEC);
            if (file < 0) {
                error = "machine: no room for the bad sectors of " + disk.path + ": " + std::strerror(errno);
                return false;
            }
            m_faultFiles.push_back(file);
            if (::write(file, text.data(), text.size()) != ssize_t(text.size())) {
                error = "machine: the bad sectors of " + disk.path + " are not written: " + std::strerror(errno);
                return false;
            }
            faults[disk.path] = file;
            uint32_t sectors = 0;
            for (BlockRun const& run : disk.badSectors)
                sectors += run.count;
            log(("machine: " + machineSection(device) + " " + disk.key + " has " + std::to_string(sectors)
                 + " bad sectors in " + std::to_string(disk.badSectors.size()) + " runs")
                    .c_str());
        }
    }
    return true;
}

// Takes the models' virtio SCSI functions out of the programs' table and brings
// them up; their INTx stays off (the host polls their rings).
bool SimulatedMachine::startScsiBuses(MachineLog log, std::string& error)
{
    uint32_t area = 0;
    for (ScsiBus& bus : m_scsiBuses) {
        auto const at = std::find_if(m_functions.begin(), m_functions.end(),
                                     [&](PciFunctionEntry const& entry) { return entry.device == bus.slot; });
        if (at == m_functions.end() || at->vendorId != Virtio::VendorId || at->barKind[0] != BarKind::io) {
            error = "machine: the SCSI bus of the model in slot " + std::to_string(bus.modelSlot) + " is missing";
            return false;
        }
        bus.function = *at;
        m_functions.erase(at);
        uint32_t const command = pciConfigAddress(bus.function, PciConfig::command);
        m_qtest->indexedOut(PciPort::configIndex, command, PciPort::configData,
                            (m_qtest->indexedIn(PciPort::configIndex, command, PciPort::configData) & 0xFFFF)
                                | PciCommand::interruptDisable);
        char name[64];
        std::snprintf(name, sizeof name, "SCSI bus of model 00:%02x.0 (00:%02x.0)", bus.modelSlot, bus.slot);
        bus.executor = ScsiExecutor::create(*m_qtest, uint16_t(bus.function.barBase[0]), m_ram, m_ramSize, area++, log,
                                            name);
        if (!bus.executor) {
            error = std::string("machine: the ") + name + " does not come up";
            return false;
        }
        char line[128];
        std::snprintf(line, sizeof line, "machine: %s: virtio SCSI at ports 0x%x, the host's own", name,
                      bus.function.barBase[0]);
        log(line);
    }
    return true;
}

bool SimulatedMachine::hiddenPort(uint16_t port, uint32_t width)
{
    for (ScsiBus const& bus : m_scsiBuses) {
        uint32_t const base = bus.function.barBase[0];
        if (base && port + width > base && port < base + bus.function.barSize[0])
            return true;
    }
    return false;
}

SimulatedMachine::SimulatedMachine() = default;

SimulatedMachine::~SimulatedMachine()
{
    // The models' threads first (they reach the RAM and QEMU), then their SCSI
    // buses; then the client: its reader ends when QEMU's end of the socket closes.
    for (std::unique_ptr<ModelFunction>& model : m_models)
        model->stop();
    m_scsiBuses.clear();
    m_qemu.reset();
    m_qtest.reset();
    m_models.clear();
    if (m_ram)
        munmap(m_ram, m_ramSize);
    if (m_ramFile >= 0)
        close(m_ramFile);
    for (int file : m_faultFiles)
        close(file);
}

bool SimulatedMachine::modelPort(uint16_t port, uint32_t width)
{
    for (std::unique_ptr<ModelFunction>& model : m_models)
        if (model->decodesPort(port, width))
            return true;
    return false;
}

ModelFunction* SimulatedMachine::modelAt(uint32_t slot)
{
    for (std::unique_ptr<ModelFunction>& model : m_models)
        if (model->slot() == slot)
            return model.get();
    return nullptr;
}

pid_t SimulatedMachine::qemuPid() const
{
    return m_qemu ? m_qemu->pid() : 0;
}

uint32_t SimulatedMachine::portRead(uint16_t port, uint32_t width)
{
    if (!validWidth(width))
        return 0xFFFFFFFFu;
    uint32_t value = 0;
    for (std::unique_ptr<ModelFunction>& model : m_models)
        if (model->portRead(port, width, value))
            return value;
    if (!m_qtest || hiddenPort(port, width))
        return width == 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1;
    return m_qtest->in(port, width);
}

void SimulatedMachine::portWrite(uint16_t port, uint32_t width, uint32_t value)
{
    for (std::unique_ptr<ModelFunction>& model : m_models)
        if (model->portWrite(port, width, value))
            return;
    if (m_qtest && validWidth(width) && !hiddenPort(port, width))
        m_qtest->out(port, width, value);
}

void SimulatedMachine::portReadString(uint16_t port, uint32_t width, uint8_t* buffer, uint32_t count)
{
    if (!validWidth(width))
        return;
    if (modelPort(port, width)) {
        for (uint32_t i = 0; i < count; ++i) {
            uint32_t const value = portRead(port, width);
            std::memcpy(buffer + size_t(i) * width, &value, width);
        }
        return;
    }
    if (!m_qtest || hiddenPort(port, width)) {
        std::memset(buffer, 0xFF, size_t(count) * width);
        return;
    }
    m_qtest->inString(port, width, buffer, count);
}

void SimulatedMachine::portWriteString(uint16_t port, uint32_t width, uint8_t const* buffer, uint32_t count)
{
    if (validWidth(width) && modelPort(port, width)) {
        for (uint32_t i = 0; i < count; ++i) {
            uint32_t value = 0;
            std::memcpy(&value, buffer + size_t(i) * width, width);
            portWrite(port, width, value);
        }
        return;
    }
    if (m_qtest && validWidth(width) && !hiddenPort(port, width))
        m_qtest->outString(port, width, buffer, count);
}

uint32_t SimulatedMachine::registerRead(uint32_t address, uint32_t width)
{
    uint32_t value = 0;
    for (std::unique_ptr<ModelFunction>& model : m_models)
        if (model->registerRead(address, width, value))
            return value;
    if (!m_qtest || !validWidth(width))
        return 0;
    return m_qtest->read(address, width);
}

void SimulatedMachine::registerWrite(uint32_t address, uint32_t width, uint32_t value)
{
    for (std::unique_ptr<ModelFunction>& model : m_models)
        if (model->registerWrite(address, width, value))
            return;
    if (m_qtest && validWidth(width))
        m_qtest->write(address, width, value);
}

uint32_t SimulatedMachine::functionCount()
{
    return uint32_t(m_functions.size());
}

bool SimulatedMachine::functionEntry(uint32_t index, PciFunctionEntry& entry)
{
    if (index >= m_functions.size())
        return false;
    entry = m_functions[index];
    return true;
}

uint32_t SimulatedMachine::configRead(uint32_t index, uint32_t offset)
{
    if (index >= m_functions.size() || offset >= PciConfig::spaceBytes || offset % 4)
        return 0xFFFFFFFFu;
    if (ModelFunction* model = modelAt(m_functions[index].device))
        return model->configRead(offset);
    if (!m_qtest)
        return 0xFFFFFFFFu;
    return m_qtest->indexedIn(PciPort::configIndex, pciConfigAddress(m_functions[index], offset), PciPort::configData);
}

void SimulatedMachine::configWrite(uint32_t index, uint32_t offset, uint32_t value)
{
    if (index >= m_functions.size() || offset >= PciConfig::spaceBytes || offset % 4)
        return;
    if (ModelFunction* model = modelAt(m_functions[index].device)) {
        model->configWrite(offset, value);
        return;
    }
    if (!m_qtest)
        return;
    m_qtest->indexedOut(PciPort::configIndex, pciConfigAddress(m_functions[index], offset), PciPort::configData, value);
}

bool SimulatedMachine::waitInterrupt(uint32_t line, uint32_t timeoutMs)
{
    return m_lines.wait(line, timeoutMs);
}

void SimulatedMachine::cancelWaits(uint32_t line)
{
    m_lines.cancel(line);
}

uint8_t* SimulatedMachine::ram()
{
    return m_ram;
}

uint32_t SimulatedMachine::ramSize()
{
    return m_ramSize;
}

bool SimulatedMachine::gone()
{
    return m_qtest && !m_qtest->alive();
}

bool SimulatedMachine::writePciDump(std::string const& path, std::string& error)
{
    bool made = false;
    std::shared_ptr<HeldFile> const file = openHostOutput(path, {}, made, error);
    if (!file) {
        error = "--pci-dump " + path + ": " + error;
        return false;
    }
    return writePciDump(file->descriptor(), path, error);
}

bool SimulatedMachine::writePciDump(int descriptor, std::string const& name, std::string& error)
{
    std::string text;
    for (uint32_t index = 0; index < m_functions.size(); ++index) {
        PciFunctionEntry const& function = m_functions[index];
        // lspci takes a heading only with words after the slot.
        char heading[64];
        std::snprintf(heading, sizeof heading, "%02x:%02x.%x Class %04x: Device %04x:%04x\n", function.bus,
                      function.device, function.function, function.classCode >> 8, function.vendorId,
                      function.deviceId);
        text += heading;
        for (uint32_t row = 0; row < PciConfig::spaceBytes; row += 16) {
            text += hex2(row) + ":";
            for (uint32_t offset = row; offset < row + 16; offset += 4) {
                uint32_t const value = configRead(index, offset);
                for (uint32_t byte = 0; byte < 4; ++byte)
                    text += " " + hex2(value >> (8 * byte));
            }
            text += "\n";
        }
        text += "\n";
    }
    if (ftruncate(descriptor, 0) != 0) {
        error = "--pci-dump " + name + ": not written: " + std::strerror(errno);
        return false;
    }
    for (size_t done = 0; done < text.size();) {
        ssize_t const wrote = pwrite(descriptor, text.data() + done, text.size() - done, off_t(done));
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0) {
            error = "--pci-dump " + name + ": not written: " + std::strerror(wrote < 0 ? errno : ENOSPC);
            return false;
        }
        done += size_t(wrote);
    }
    return true;
}

}
