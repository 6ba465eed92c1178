#pragma once

// What the tests and fuzz targets of the byte-register chip models (U160,
// 78xx) share: a mode's placeholder program, its load through the chip's
// ports, a chip that misreads one program byte, and the quiet services a
// fuzz target stands a model on.

#include "hardware/device/DeviceModel.h"
#include "hardware/device/RamWindow.h"
#include "hardware/device/SequencerThread.h"
#include "testsupport/FuzzInput.h"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace HostKernel {

// The placeholder program of a mode: the header (start, the mode's digit,
// end), then zeros up to its size.
inline std::vector<uint8_t> placeholderProgram(char const* start, char const* end, uint8_t mode, uint32_t bytes)
{
    std::string const header = std::string(start) + char('0' + mode) + end;
    assert(header.size() <= bytes);
    std::vector<uint8_t> program(bytes);
    std::memcpy(program.data(), header.data(), header.size());
    return program;
}

// The chip's registers and sequencer-control values of a program load.
struct ProgramPorts {
    uint8_t control;
    uint8_t addressLow;
    uint8_t addressHigh;
    uint8_t data;
    uint8_t load; // opens program memory
    uint8_t run; // runs what loadByPorts loaded
    uint8_t close; // closes program memory after loadAndReadBack
};

// Loads a program through the model's ports from address 0, then runs it.
template <class Model> void loadByPorts(Model& model, ProgramPorts const& ports, std::vector<uint8_t> const& program)
{
    model.ioWrite(Model::barPorts, ports.control, 1, ports.load);
    model.ioWrite(Model::barPorts, ports.addressLow, 2, 0);
    for (uint8_t const byte : program)
        model.ioWrite(Model::barPorts, ports.data, 1, byte);
    model.ioWrite(Model::barPorts, ports.control, 1, ports.run);
}

// The load as a layer makes it, then its read-back from address 0: the first
// byte read back that differs from the program, or -1.
template <class Model> int loadAndReadBack(Model& model, ProgramPorts const& ports, std::vector<uint8_t> const& program)
{
    auto const set = [&model](uint8_t index, uint8_t value) { model.ioWrite(Model::barPorts, index, 1, value); };
    auto const openAtStart = [&] {
        set(ports.control, ports.load);
        set(ports.addressLow, 0);
        set(ports.addressHigh, 0);
    };
    openAtStart();
    for (uint8_t const byte : program)
        set(ports.data, byte);
    set(ports.control, ports.close);
    openAtStart();
    int differs = -1;
    for (uint32_t i = 0; i < program.size(); ++i)
        if (uint8_t(model.ioRead(Model::barPorts, ports.data, 1)) != program[i] && differs < 0)
            differs = int(i);
    set(ports.control, ports.close);
    return differs;
}

// The chip Model whose read-back of one program byte differs from what it holds.
template <class Model> class MisreadingModel : public Model {
public:
    template <class... Args>
    explicit MisreadingModel(uint32_t address, Args&&... args)
        : Model(std::forward<Args>(args)...)
        , m_address(address)
    {
    }

protected:
    uint8_t programReadBack(uint32_t address, uint8_t stored) override
    {
        return address == m_address ? uint8_t(stored ^ 0x5A) : stored;
    }

private:
    uint32_t m_address;
};

// A fuzz target's register write: u8 index, u8 value, then a read of the same
// index through the memory window; false once the input ends.
template <class Model> bool writeRegister(Model& model, TestKit::FuzzInput& in)
{
    uint8_t index, value;
    if (!in.value(index) || !in.value(value))
        return false;
    model.ioWrite(Model::barPorts, index, 1, value);
    model.memoryRead(Model::barMemory, index, 4);
    return true;
}

// A fuzz target's services: its RAM, zeroed, behind the model's window, an
// interrupt line nobody reads and a sequencer thread that never runs (the
// input steps the model itself).
class QuietServices {
public:
    QuietServices(std::vector<uint8_t>& ram, std::string device)
        : m_window(ram.data(), uint32_t(ram.size()), ignore, std::move(device))
        , m_idle([] {})
    {
        std::fill(ram.begin(), ram.end(), 0);
    }

    ModelServices services() { return ModelServices { m_window, m_line, m_idle, nullptr }; }

private:
    struct Line : InterruptOutput {
        void setLevel(bool) override {}
    };
    static void ignore(char const*) {}

    RamWindow m_window;
    Line m_line;
    SequencerThread m_idle;
};

}
