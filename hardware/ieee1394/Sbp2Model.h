#pragma once

// An SBP-2 disk unit on the simulated IEEE 1394 bus: a remote node whose
// configuration ROM holds an SBP-2 unit directory (SCSI command set, one logical
// unit entry per disk), with the management agent (login, query logins,
// reconnect, logout) and one command block agent per logical unit. The agents
// fetch ORBs and page tables from the initiator's memory with read requests to
// the host, write login responses and status blocks with write requests, and run
// each command on QEMU's scsi-hd through the SCSI bus the machine gives the node;
// the data moves between the disk and the initiator's RAM directly wherever the
// host's controller serves physical requests of this node for those bytes.
//
// One login per logical unit. A bus reset drops the command in progress (no
// status) and holds the logins for a reconnect; the initiator may also log in
// afresh, which ends its held login. Like a bridge in front of its disk, the
// unit takes the disk's power-on unit attention itself at the first login.
//
// Register accesses arrive on whichever thread sends the request; the agents'
// work runs on the node's own thread (threaded) or in runPending (tests).

#include "hardware/device/SequencerThread.h"
#include "hardware/ieee1394/Ieee1394Bus.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace HostKernel {

// A logical unit: its LUN and the scsi-hd target on the node's SCSI bus.
struct Sbp2Lun {
    uint16_t lun = 0;
    uint8_t scsiTarget = 0;
};

struct Sbp2NodeSetup {
    uint64_t guid = 0;
    uint8_t speed = 2;
    uint32_t vendorId = 0;
    std::vector<Sbp2Lun> luns;
    bool refuseLogin = false; // every login is answered with access denied
};

class Sbp2Node : public Ieee1394Node {
public:
    // CSR offsets of the agents (offset bits 47-0; the upper 16 bits are 0xFFFF).
    static constexpr uint32_t managementAgentQuadlets = 0x8000; // the ROM's key 0x54 value
    static constexpr uint64_t managementAgentOffset = 0xFFFFF0020000ull;
    static constexpr uint64_t commandAgentOffset = 0xFFFFF0030000ull; // one per logical unit, in ROM order
    static constexpr uint32_t managementTimeoutUnits = 10; // 5 s in the ROM's 500 ms units
    static constexpr uint32_t maximumLuns = 16;
    static constexpr uint32_t readChunkBytes = 2048; // ORB and page table reads, one S400 payload each

    // threaded: the agents' work runs on the node's own thread while it is on a bus.
    explicit Sbp2Node(Sbp2NodeSetup const& setup, bool threaded = true);
    ~Sbp2Node() override;

    Ieee1394Answer answer(Ieee1394Packet const& request) override;
    void joined(Ieee1394Bus& bus) override;
    void left() override;
    void busReset() override;
    void attachScsi(ScsiExecutor* scsi) override;

    // Runs the agents' pending work (at most steps ORBs and management ORBs);
    // the number done. For nodes that are not threaded.
    uint32_t runPending(uint32_t steps = 64);

    // Tests: called with the command block of each command ORB just before it
    // runs on the disk (a test may reset the bus there).
    void setCommandHook(std::function<void(uint8_t const* commandBlock)> hook);
    // Tests: the logins now held (their LUN index and whether a reset holds them).
    struct LoginView {
        uint16_t loginId;
        uint16_t lun;
        uint16_t initiator;
        bool held;
    };
    std::vector<LoginView> logins();

private:
    struct Login {
        uint16_t id = 0;
        uint16_t initiator = 0; // node id of the initiator
        uint64_t statusFifo = 0;
        bool held = false; // a bus reset waits for its reconnect
        std::chrono::steady_clock::time_point holdEnds;
        uint32_t holdSeconds = 1;
    };
    struct Agent {
        std::optional<Login> login;
        uint32_t state = 0; // Sbp2::AgentStateValue
        uint64_t orb = 0; // the ORB to fetch (active) or the last one fetched (suspended)
        bool fetch = false; // work waits: fetch the ORB at orb
        bool doorbell = false; // re-read the last ORB's next pointer
        bool unsolicitedStatus = false;
    };
    struct Management {
        bool pending = false;
        uint64_t orb = 0;
        uint16_t initiator = 0;
    };
    // What a management ORB asks.
    struct ManagementOrb {
        uint32_t control = 0; // its function word: the function, the id, the reconnect time
        uint32_t function = 0;
        uint16_t id = 0; // a LUN or a login id
        uint64_t fifo = 0; // the status FIFO
        uint64_t response = 0; // the response buffer and its length
        uint32_t responseLength = 0;
    };
    // What one bus transaction gave.
    struct Transfer {
        bool good = false;
        uint32_t error = 0; // Sbp2 transport failure error code when not good
    };
    // One command's status, as written to the status FIFO.
    struct Status {
        uint32_t response = 0;
        uint32_t sbpStatus = 0;
        bool dead = false;
        std::vector<uint8_t> commandSet; // bytes 8 on
    };

    static Ieee1394NodeSetup romSetup(Sbp2NodeSetup const& setup);
    Ieee1394Answer registerAnswer(Ieee1394Packet const& request, bool& wake);
    bool stepManagement();
    bool stepAgent(uint32_t index);
    // A management ORB's run, in its steps.
    void runManagement(Management const& work, uint32_t resets);
    static ManagementOrb managementOrb(uint8_t const* bytes);
    void expireHeldLogins();
    bool lunIndex(uint16_t lun, size_t& index);
    bool byLoginId(uint16_t loginId, size_t& index);
    static void answerFailed(Transfer const& written, Status& status);
    bool logIn(Management const& work, ManagementOrb const& orb, uint32_t resets, Status& status);
    void queryLogins(ManagementOrb const& orb, Status& status);
    bool reconnectOrLogout(Management const& work, ManagementOrb const& orb, uint32_t resets, Status& status);
    void runOrb(uint32_t index, uint64_t orbAddress, uint16_t initiator, uint64_t statusFifo, uint32_t resets);
    Status runCommand(uint32_t index, uint32_t const* orb, uint16_t initiator);
    Transfer readHost(uint64_t offset, uint8_t* out, uint32_t length);
    Transfer writeHost(uint64_t offset, uint8_t const* data, uint32_t length);
    void writeStatus(uint64_t fifo, uint64_t orbAddress, uint32_t source, Status const& status);
    bool stillCurrent(uint32_t resets);
    void settle(uint32_t index);
    void wake();

    Sbp2NodeSetup m_config;
    bool m_threaded;
    SequencerThread m_worker;
    std::mutex m_workLock; // held while the work runs: left() waits for it

    std::mutex m_lock; // everything below
    Ieee1394Bus* m_bus = nullptr;
    ScsiExecutor* m_scsi = nullptr;
    uint32_t m_resets = 0; // bus resets seen
    uint16_t m_nextLoginId = 1;
    Management m_management;
    std::vector<Agent> m_agents; // one per logical unit
    std::vector<bool> m_settled; // the disk's power-on unit attention taken
    std::function<void(uint8_t const*)> m_commandHook;
};

}
