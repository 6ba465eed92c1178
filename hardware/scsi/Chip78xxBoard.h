#pragma once

// The board of the machine file's [scsi-78xx] section: a 78xx chip that either
// layer of its family may drive. The U160 layer serves the whole family of
// vendor 0x9004, so the board plays the 78xx layer's programs with the 78xx
// model and the U160 layer's programs of modes 0 and 3 with the U160 model's
// variant 0 on the same ids, device configuration word and disks.
//
// Both models take every access, reads too (the program data port moves on
// with each); the one whose program is in program memory answers, the 78xx
// model until a U160 program is loaded. A model whose program is not loaded
// stays silent, so only the other one runs commands; their interrupt outputs
// drive the board's one line together.

#include "hardware/device/DeviceModel.h"
#include "hardware/scsi/Chip78xxModel.h"
#include "hardware/scsi/U160Model.h"

#include <cstdint>
#include <mutex>
#include <optional>

namespace HostKernel {

class Chip78xxBoard : public DeviceModel {
public:
    explicit Chip78xxBoard(Chip78xxModel::Setup const& setup = Chip78xxModel::mode0Board());

    uint16_t vendorId() override { return m_78xx.vendorId(); }
    uint16_t deviceId() override { return m_78xx.deviceId(); }
    uint8_t revisionId() override { return m_78xx.revisionId(); }
    uint32_t classCode() override { return m_78xx.classCode(); }
    uint32_t subsystemIds() override { return m_78xx.subsystemIds(); }
    uint32_t barSize(uint32_t bar) override { return m_78xx.barSize(bar); }
    uint8_t barKind(uint32_t bar) override { return m_78xx.barKind(bar); }
    uint32_t configRead(uint32_t offset) override;
    void configWrite(uint32_t offset, uint32_t value) override;
    uint32_t ioRead(uint32_t bar, uint32_t offset, uint32_t width) override;
    void ioWrite(uint32_t bar, uint32_t offset, uint32_t width, uint32_t value) override;
    uint32_t memoryRead(uint32_t bar, uint32_t offset, uint32_t width) override;
    void memoryWrite(uint32_t bar, uint32_t offset, uint32_t width, uint32_t value) override;
    void attach(ModelServices const& services) override;
    void detach() override;
    void sequencerStep() override;

    // The two models, for the tests.
    Chip78xxModel& chip78xx() { return m_78xx; }
    U160Model& u160() { return m_u160; }
    // The U160 layer's program is loaded: the U160 model answers.
    bool playsU160() { return m_u160.programLoaded(); }

private:
    // One model's interrupt output, into the board's line.
    class Output : public InterruptOutput {
    public:
        Output(Chip78xxBoard& board, uint32_t index)
            : m_board(board)
            , m_index(index)
        {
        }
        void setLevel(bool asserted) override { m_board.setLevel(m_index, asserted); }

    private:
        Chip78xxBoard& m_board;
        uint32_t m_index;
    };
    enum : uint32_t { output78xx = 0, outputU160 = 1, outputCount = 2 };

    template <class Access> uint32_t readBoth(Access access);
    template <class Access> void writeBoth(Access access);
    void setLevel(uint32_t index, bool asserted);

    Chip78xxModel m_78xx;
    U160Model m_u160;
    Output m_outputs[outputCount] = { { *this, output78xx }, { *this, outputU160 } };
    std::mutex m_lineLock;
    bool m_levels[outputCount] = {};
    bool m_line = false;
    std::optional<ModelServices> m_host;
};

}
