#pragma once

#include "drivers/firewire/BusNode.h"
#include "runtime/Object.h"
#include "runtime/Ref.h"
#include "runtime/TList.h"

#include <cstdint>

// Where a remote configuration ROM is read from: one quadlet of the node's
// initial register space (offset high 0xFFFF) at a time, in host order.
class RomSource {
public:
    virtual bool readRomQuadlet(uint32_t offsetLow, uint32_t& value) = 0;

protected:
    ~RomSource() = default;
};

// A BusNode as a ROM source: quadlet reads, each swapped from the bus's order.
class BusNodeRomSource final : public RomSource {
public:
    explicit BusNodeRomSource(Ref<BusNode> const& node)
        : m_node(node)
    {
    }
    bool readRomQuadlet(uint32_t offsetLow, uint32_t& value) override;

private:
    Ref<BusNode> m_node;
};

// Why a ROM was refused.
enum class RomError : uint8_t {
    none,
    readFailed, // a quadlet could not be read
    outsideRom, // a length or a directory offset reaches past the ROM's 1024 bytes
    loop, // a directory reference leads back to a directory already read
};

char const* romErrorText(RomError error);

// One unit directory: its known keys (0 when absent) and its logical unit
// entries in ROM order.
class UnitDirectory : public Object {
public:
    uint32_t specId() const { return m_specId; }
    uint32_t swVersion() const { return m_swVersion; }
    uint32_t commandSetSpecId() const { return m_commandSetSpecId; }
    uint32_t commandSet() const { return m_commandSet; }
    // The management agent's CSR offset in quadlets.
    uint32_t managementAgent() const { return m_managementAgent; }
    uint32_t unitCharacteristics() const { return m_unitCharacteristics; }
    uint32_t modelId() const { return m_modelId; }
    uint32_t logicalUnitCount() const { return m_logicalUnits ? m_logicalUnits->count() : 0; }
    // The entry's 24-bit value; 0 past the end.
    uint32_t logicalUnitAt(uint32_t index) const { return m_logicalUnits ? m_logicalUnits->get(index) : 0; }

private:
    friend class RomParser;
    UnitDirectory() = default;

    uint32_t m_specId = 0;
    uint32_t m_swVersion = 0;
    uint32_t m_commandSetSpecId = 0;
    uint32_t m_commandSet = 0;
    uint32_t m_managementAgent = 0;
    uint32_t m_unitCharacteristics = 0;
    uint32_t m_modelId = 0;
    Ref<TList<uint32_t>> m_logicalUnits;
};

class RootDirectory : public Object {
public:
    uint32_t vendorId() const { return m_vendorId; }
    uint32_t capabilities() const { return m_capabilities; }
    uint32_t unitCount() const { return m_units ? m_units->count() : 0; }
    Ref<UnitDirectory> unitAt(uint32_t index) const { return m_units ? m_units->get(index) : Ref<UnitDirectory>(); }

private:
    friend class RomParser;
    RootDirectory() = default;

    uint32_t m_vendorId = 0;
    uint32_t m_capabilities = 0;
    Ref<TList<Ref<UnitDirectory>>> m_units;
};

// The configuration ROM of a remote node, read and checked whole at creation:
// every length and directory offset is checked before it is used (CRCs are not), and a
// directory reference that leads back to a directory already read is refused.
// A refused ROM has an error and no root directory.
class ConfigRom : public Object {
public:
    static constexpr uint32_t romQuadlets = 256; // 1024 bytes from 0xF0000400
    static constexpr uint32_t busInfoQuadlets = 4; // bus name, options, GUID high, GUID low

    // Empty only when memory is short.
    static Ref<ConfigRom> read(RomSource& source);

    bool isValid() const { return m_error == RomError::none; }
    RomError error() const { return m_error; }
    uint32_t infoLength() const { return m_infoLength; }
    uint32_t busInfo(uint32_t index) const { return index < busInfoQuadlets ? m_busInfo[index] : 0; }
    uint32_t guidHi() const { return m_busInfo[2]; }
    uint32_t guidLo() const { return m_busInfo[3]; }
    // Empty for a minimal ROM (bus info length below 4) and for a refused one.
    Ref<RootDirectory> rootDirectory() const { return m_root; }

private:
    friend class RomParser;
    ConfigRom() = default;

    uint32_t m_infoLength = 0;
    uint32_t m_busInfo[busInfoQuadlets] = {};
    RomError m_error = RomError::none;
    Ref<RootDirectory> m_root;
};
