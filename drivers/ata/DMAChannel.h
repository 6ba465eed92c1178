#pragma once

#include "runtime/Mon.h"
#include "runtime/Object.h"
#include "runtime/PMem.h"
#include "runtime/Ref.h"

#include <cstdint>

// The bus master of one IDE channel: its descriptor table in physical memory and
// its command and status registers.
class DMAChannel : public Object {
public:
    DMAChannel(uint16_t base, Ref<Mon> const& simplexLock, Ref<PMem> const& tableMemory, uint32_t tableOffset,
               uint32_t tableSize);

    // Writes the table and direction for a transfer; false when it does not fit.
    bool prepare(uint32_t physicalAddress, uint32_t bytes, bool write);
    void start();
    // Stops the transfer (when started), reads and clears the status; answers it.
    uint8_t stop();
    void clearStatus();
    uint8_t readStatus();
    bool failed() const;
    bool finished() const;
    uint8_t lastStatus() const { return m_lastStatus; }

private:
    uint16_t m_commandPort;
    uint16_t m_statusPort;
    uint16_t m_tablePort;
    uint8_t m_commandValue;
    uint8_t m_startValue;
    uint8_t m_statusClearValue;
    uint8_t m_lastStatus;
    bool m_started;
    uint32_t m_maxBytes;
    uint32_t m_entries;
    Ref<Mon> m_simplexLock;
    Ref<PMem> m_tableMemory;
    uint32_t m_tablePhysical;
    uint32_t* m_table;
};

// The bus-master range of a PCI IDE function: descriptor memory for both channels.
class DMAController : public Object {
public:
    explicit DMAController(uint16_t base);
    ~DMAController() override;

    Ref<DMAChannel> channel(bool primary);

private:
    uint16_t m_basePort;
    bool m_portsReserved;
    Ref<PMem> m_tableMemory;
    Ref<DMAChannel> m_channel[2];
};
