#pragma once

// The ATA service's decisions that need no hardware: descriptor tables, register
// images, CHS addresses, detection classes, IDENTIFY data, disk options and the
// controller's native-mode plan.

#include <cstdint>

namespace AtaRules {

// Fills table (pairs of address and count words) for a transfer of bytes at a
// physical address; answers the entries used, 0 when the transfer is empty or
// needs more than maxEntries entries.
uint32_t buildPrdTable(uint32_t address, uint32_t bytes, uint32_t* table, uint32_t maxEntries);

// Register images of a block command (registers 2-6 and, 48-bit, 10-14). A 28-bit
// address is an LBA or the CHS value of lbaToChs.
void fillRegisters28(uint8_t* regs, uint32_t address, uint32_t count);
void fillRegisters48(uint8_t* regs, uint32_t lba, uint32_t count);
// Bytes one DMA command moves for count blocks.
uint32_t dmaBytes28(uint32_t count);
uint32_t dmaBytes48(uint32_t count);

// sector | cylinder << 8 | head << 24; 0 (no valid sector) without a geometry.
uint32_t lbaToChs(uint32_t lba, uint32_t heads, uint32_t sectorsPerTrack);

// Detection: the class of a packed signature, the type DETECT DEVICE gives a
// position from its diagnosis value and status probe, and the type IDENTIFY gives.
uint32_t classifySignature(uint32_t signature);
uint32_t detectType(uint32_t diagnosis, uint32_t probeStatus, bool slave, uint32_t masterClass);
uint32_t identifiedType(uint16_t const* words, bool packet);
// True when some word after the first differs from it (a real answer).
bool variedWords(uint16_t const* words);

// What the IDENTIFY DEVICE words tell.
struct IdentifyFacts {
    bool isAta;
    bool isCfa;
    bool lbaSupported;
    bool dmaSupported;
    bool lba48;
    bool tooLarge; // more sectors than a 32-bit block number reaches
    bool readLookAhead; // supported
    bool writeCache; // supported
    uint32_t cylinders;
    uint32_t heads;
    uint32_t sectorsPerTrack;
    uint32_t sectorCount;
    uint8_t maxMultiple;
    uint8_t multipleCount;
    uint32_t cacheBytes;
};
IdentifyFacts parseIdentify(uint16_t const* words);
// The multiple count word 59 reports in force (0 = none).
uint8_t multipleInForce(uint16_t const* words);

// A text field of IDENTIFY data (first word, words) as text into out (at least
// 2 * words bytes); false when the field is blank (the caller shows "N/A").
bool identifyText(uint16_t const* words, uint32_t first, uint32_t count, char* out);

// Disk options: a client's change keeps the bits outside the mask.
uint32_t applyOptions(uint32_t current, uint32_t mask, uint32_t wanted);
enum class Transfer { dma, multiple, single };
Transfer transferFor(uint32_t count, bool dmaUsable, bool singleBlockPio, bool multipleUsable);

// The values of an IDE function's configuration the controller decides on: the
// class code, the programming interface read back after writing 0xFF, the base
// address ranges (base and whether they are I/O) and the interrupt line.
struct IdeFunction {
    uint32_t classCode;
    uint8_t programmingInterface;
    uint32_t barBase[5];
    bool barIo[5];
    uint8_t interruptLine;
};
struct ChannelPlan {
    uint16_t base;
    uint16_t controlBase; // the device-control register is at controlBase + 2
    uint32_t irq;
    bool native;
    bool enabled;
};
struct ControllerPlan {
    bool standard;
    bool busMaster;
    uint16_t busMasterBase;
    uint8_t programmingInterface; // to be written back
    ChannelPlan channel[2];
};
// Receives the decision's log lines.
class PlanLog {
public:
    virtual void line(char const* text) = 0;

protected:
    ~PlanLog() = default;
};
ControllerPlan planController(IdeFunction const& function, PlanLog& log);
ChannelPlan legacyChannel(uint32_t channel);

}
