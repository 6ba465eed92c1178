// The U320 layer's settings memory, page 0xFF and stored-settings entries on
// the host's model of the chip: words moved through the chip's word registers
// against the model's three-wire part, the image check, time-outs, what an
// earlier owner left in page 0xFF, and the settings entries 32-35.
#include "drivers/scsi/u320/U320Adapter.h"
#include "drivers/scsi/u320/U320Control.h"
#include "drivers/scsi/u320/U320Eeprom.h"
#include "drivers/scsi/u320/U320Identify.h"
#include "drivers/scsi/u320/U320ProfileEntries.h"
#include "drivers/scsi/u320/U320RegisterSnapshot.h"
#include "drivers/scsi/u320/U320Scan.h"
#include "drivers/scsi/u320/U320Start.h"
#include "drivers/scsi/u320/U320StoredSettings.h"
#include "drivers/scsi/u320/U320Transfer.h"
#include "drivers/scsi/u320/tests/U320EntryBench.h"
#include "hardware/device/SequencerThread.h"
#include "hardware/scsi/U320Model.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <thread>
#include <vector>

using namespace U320;
using HostKernel::U320Model;

namespace {

// Shared by fresh() and StuckEepromModel, so that both kinds of model present the same chip to the
// identity reads in pciRead32Model.
constexpr uint16_t device = 0x801F;
constexpr uint8_t lateRevision = 0x10;

// The callbacks are plain functions that ignore their context argument, so they find the model
// through this global. The latest Adapter built sets it: with several alive, register accesses of
// the earlier ones would land in the newest model, and only their state in memory may still be
// examined.
U320Model* chipModel;
// The PCI command register, kept here and not in the model; the Adapter constructor sets it back
// to PciCommandIo.
uint32_t pciCommand;
// Counts waits, not microseconds. The Adapter constructor clears it, so a test can compare it
// directly with the driver's polling limits.
uint32_t delays;

uint8_t readModel(IoHandle handle, uint32_t reg)
{
    return uint8_t(chipModel->ioRead(handle.rangeIndex, reg, 1));
}
void writeModel(IoHandle handle, uint32_t reg, uint8_t value)
{
    chipModel->ioWrite(handle.rangeIndex, reg, 1, value);
}
// Each wait lets the model's sequencer thread run.
void delayMicroseconds(OsmAdapterContext*, uint32_t)
{
    ++delays;
    std::this_thread::yield();
}
uint32_t pciRead32Model(OsmAdapterContext*, uint32_t offset)
{
    // Identity fields are packed as PCI lays them out: device id in the upper half of offset 0x00,
    // revision in the lowest byte of offset 0x08. With the ids above, the first word is 0x801F in
    // its upper half and the class word ends in 0x10.
    switch (offset) {
    case 0x00:
        return uint32_t(chipModel->deviceId()) << 16 | chipModel->vendorId();
    case 0x04:
        return pciCommand;
    case 0x08:
        return chipModel->classCode() << 8 | chipModel->revisionId();
    case 0x2C:
        return chipModel->subsystemIds();
    default:
        // Offsets from ownConfigStart upwards belong to the model; whatever lies below and is not
        // listed above reads as zero.
        return offset >= HostKernel::DeviceModel::ownConfigStart ? chipModel->configRead(offset) : 0;
    }
}
void pciWrite32Model(OsmAdapterContext*, uint32_t offset, uint32_t value)
{
    // Only the command register keeps what is written; writes to other offsets are dropped without
    // an error.
    if (offset == 0x04)
        pciCommand = value;
}
uint32_t mapModel(OsmAdapterContext*, uint32_t range, uint32_t, uint32_t length, uint32_t, uint32_t, IoHandle* out)
{
    *out = {};
    // The index stored here is what readModel and writeModel later hand to the model, so it must
    // be a BAR number of the model and not the driver's range number.
    out->rangeIndex = range == RangeHighPorts ? U320Model::barHigh : U320Model::barLow;
    out->length = length;
    return 0;
}
uint32_t busAddress(OsmAdapterContext*, uint32_t, void* address)
{
    // The bus address is the pointer cut to 32 bits, and HostMemory casts it back. The round trip
    // holds only for memory whose address fits in 32 bits.
    return uint32_t(uintptr_t(address));
}
void addBusOffset(uint32_t* bus, uint32_t n)
{
    *bus += n;
}

// The module's settings callbacks as this system has them: nothing held.
uint32_t hookCalls;
uint32_t sizeHook(OsmAdapterContext*)
{
    // Counted so that a test can tell that the module was asked before the driver fell back to its
    // own size.
    ++hookCalls;
    return 0;
}
// The variable argument list lets one function fill both the read and the write slot; the
// arguments are never looked at.
uint32_t notAvailable(OsmAdapterContext*, ...)
{
    ++hookCalls;
    return SettingsHookNotAvailable;
}

std::unique_ptr<U320Model> fresh()
{
    return std::make_unique<U320Model>(device, lateRevision);
}

// The settings memory answers busy for good after the commands named, and
// for a few reads after the others.
constexpr uint32_t busyReads = 3;
// Commands are numbered from 0. A number in the set gets eepromStuck and so runs into the driver's
// time-out; the others report busy for three reads and then finish.
class StuckEepromModel : public U320Model {
public:
    explicit StuckEepromModel(std::set<uint32_t> stuck)
        : U320Model(device, lateRevision)
        , m_stuck(std::move(stuck))
    {
    }

protected:
    uint32_t eepromBusyReads(uint32_t n) override { return m_stuck.count(n) ? eepromStuck : busyReads; }

private:
    std::set<uint32_t> m_stuck;
};

// An adapter through entries 1-7 on the model, verified; the chip paused in
// mode 0x00.
struct Adapter : Testing::EntryBench {
    // The order matters: the global and the counters are set before bringUp can call back, and the
    // image is stored before the verification reads it. With verify false a test can prepare page
    // 0xFF or the stuck commands first and then run the verification itself, or leave it out.
    explicit Adapter(std::unique_ptr<U320Model> made = fresh(), std::vector<uint16_t> image = {}, bool verify = true)
        : model(std::move(made))
    {
        chipModel = model.get();
        pciCommand = PciCommandIo;
        delays = 0;
        hookCalls = 0;
        // An empty image leaves the model's memory as it was handed in, so a model prepared by the
        // test keeps its own contents.
        if (!image.empty())
            model->storeSettingsImage(0, image);
        callbacks.MapIOHandle = mapModel;
        callbacks.GetBusAddress = busAddress;
        callbacks.AddBusOffset = addBusOffset;
        callbacks.DelayMicroseconds = delayMicroseconds;
        callbacks.Read8 = readModel;
        callbacks.Write8 = writeModel;
        callbacks.PciRead32 = pciRead32Model;
        callbacks.PciWrite32 = pciWrite32Model;
        callbacks.SettingsSizeHook = sizeHook;
        callbacks.WriteSettingsHook = notAvailable;
        callbacks.ReadSettingsHook = notAvailable;
        // The last argument is the first configuration word, read with a null context, which
        // pciRead32Model ignores.
        bringUp(callbacks, nullptr, pciRead32Model(nullptr, 0));
        // The pause goes straight to the model, because the driver's register handles are only
        // sure to be in place after the branch below.
        model->ioWrite(U320Model::barLow, RegHostControl, 1, HostPause);
        if (verify)
            EXPECT_EQ(table.verifyAdapter(adapter), Accepted);
        else
            placeAccess();
        // Set on both paths, since chip() and the helpers below work through these pointers.
        hw().registerAccess = &block().access;
        hw().callbacks = &block().callbacks;
        // Forgets the remembered mode, so the next mode change writes the register instead of
        // relying on a value from before.
        hw().modePointerCache = ModeUnknown;
    }
    // Clears the global even if another Adapter is still alive; a register callback after this
    // would dereference null until a new Adapter is built.
    ~Adapter() { chipModel = nullptr; }

    // Gives the same two BAR assignments as mapModel for tests that skip the verification. The
    // assignment from {} first clears the remaining fields, so the handle lengths stay 0 here.
    void placeAccess()
    {
        RegisterAccess& access = block().access;
        access = {};
        access.handle1.rangeIndex = U320Model::barLow;
        access.handle2.rangeIndex = U320Model::barHigh;
        access.Read8 = readModel;
        access.Write8 = writeModel;
    }

    Chip chip() { return chipOf(&block()); }
    // Writes through the driver's own page routine, not into the model directly, so the register
    // access must already be in place. The count is passed as one byte, and start plus size has to
    // stay within the page's 64 bytes.
    void setPage(uint16_t page, uint8_t start, std::vector<uint8_t> const& bytes)
    {
        writeControlBlockPage(chip(), page, start, uint8_t(bytes.size()), bytes.data());
    }
    // Reads in whatever mode the chip is in at the moment; for a register that differs between
    // modes the caller must select the mode first.
    uint8_t reg(uint32_t index) { return read8(chip(), index); }

    std::unique_ptr<U320Model> model;
    OsmCallbacks callbacks {};
};

std::vector<uint8_t> bytesOf(std::vector<uint16_t> const& words)
{
    // Low byte first: 0x0102 becomes 0x02, 0x01. This is the byte order the settings memory
    // routines take and return.
    std::vector<uint8_t> bytes;
    for (uint16_t w : words) {
        bytes.push_back(uint8_t(w));
        bytes.push_back(uint8_t(w >> 8));
    }
    return bytes;
}

// A stored-settings image for 16 targets: target t at rate code 8 + t % 4,
// tagged queuing for even targets, own id 5.
std::vector<uint16_t> settingsImage()
{
    // Word 31, the place of the sum, is not part of this image; the 31 words here are the ones the
    // sum covers.
    std::vector<uint16_t> w(31, 0);
    // Target 3 gets 8 + 3 = 0x000B, and target 6 gets 8 + 2 with the tag bit, 0x400A. Four
    // different rates in turn show up a target that was given its neighbour's word.
    for (uint32_t t = 0; t < 16; ++t)
        w[t] = uint16_t((8 + t % 4) | (t % 2 == 0 ? 0x4000 : 0));
    w[SettingsOwnId] = 5;
    w[SettingsCount] = 16;
    return w;
}

}

// Words written through the chip land in the model's part as little-endian
// pairs and read back; the part is left write-protected.
TEST(scsi_periphery_u320_eeprom, WordsWrittenThroughTheChipReadBackAndTheMemoryIsLeftProtected)
{
    Adapter a;
    std::vector<uint16_t> const words = { 0x0102, 0xFFEE, 0x8000, 0x0001 };
    std::vector<uint8_t> data = bytesOf(words);
    // The count is in words, not bytes: four words at 0xFC fill the memory exactly up to its last
    // word, 0xFF.
    EXPECT_EQ(writeEeprom(a.chip(), 0xFC, 4, data.data()), 0u);
    for (uint32_t i = 0; i < words.size(); ++i)
        EXPECT_EQ(a.model->eepromWord(0xFC + i), words[i]);
    // The fill differs from the written bytes, so a read that reports success without storing
    // anything fails the comparison.
    std::vector<uint8_t> back(8, 0xAA);
    EXPECT_EQ(readEeprom(a.chip(), back.data(), 0xFC, 4), 0u);
    EXPECT_EQ(back, data);
    // The mode and host control are as found.
    EXPECT_EQ(a.reg(RegHostControl), HostPause);
    // Protected: a write command alone changes nothing.
    a.model->ioWrite(U320Model::barLow, RegModePointer, 1, ModeConfig);
    // The part is driven by hand here, without the enable command that writeEeprom sends first.
    // Were the memory still writable, this would turn the word at 0xFC from 0x0102 into 0.
    a.model->ioWrite(U320Model::barLow, RegEepromAddress, 1, 0xFC);
    a.model->ioWrite(U320Model::barLow, RegEepromDataLow, 1, 0);
    a.model->ioWrite(U320Model::barLow, RegEepromDataHigh, 1, 0);
    a.model->ioWrite(U320Model::barLow, RegEepromControl, 1, EepromWrite);
    EXPECT_EQ(a.model->eepromWord(0xFC), 0x0102);
}

TEST(scsi_periphery_u320_eeprom, TheImageCheckTakesTheSumOfTheFirst31Words)
{
    struct Case {
        char const* what;
        std::vector<uint16_t> words; // 32
        uint8_t valid;
    };
    // The sum of 31 ones is 31, so the last word must be 31; badSum below misses it by one.
    std::vector<uint16_t> ones(32, 1);
    ones[31] = 31;
    // 31 * 0x1000 is 0x1F000, which leaves 0xF000 in 16 bits; the check has to add in 16 bits as
    // well to accept it.
    std::vector<uint16_t> wrapping(32, 0x1000);
    wrapping[31] = uint16_t(31 * 0x1000);
    std::vector<uint16_t> badSum = ones;
    badSum[31] = 30;
    Case const cases[] = {
        { "all zero", std::vector<uint16_t>(32, 0), 0 },
        { "all 0xFFFF (erased)", std::vector<uint16_t>(32, 0xFFFF), 0 },
        { "31 ones and 31", ones, 1 },
        { "the sum wraps at 16 bits", wrapping, 1 },
        { "a wrong sum", badSum, 0 },
    };
    // The all-zero image is the special case: its sum, 0, does match its last word, yet it must be
    // refused. The erased one fails by its sum alone, as 31 times 0xFFFF wraps to 0xFFE1.
    for (Case const& c : cases)
        EXPECT_EQ(eepromImageValid(c.words.data()), c.valid) << c.what;
}

// A read whose second word times out reports it and still fills the others; a
// write whose enable times out sends no word but still protects the memory.
TEST(scsi_periphery_u320_eeprom, TimeOutsAreReportedAndTheOtherWordsStillMove)
{
    {
        // The verification is skipped because it reads the serial memory itself and would use up
        // the low command numbers. This way command 1 is the read of the second word.
        Adapter a(std::make_unique<StuckEepromModel>(std::set<uint32_t> { 1 }), {}, false);
        a.model->storeEepromWords(10, { 0x1111, 0x2222, 0x3333 });
        std::vector<uint8_t> out(6, 0xEE);
        EXPECT_EQ(readEepromWords(a.chip(), out.data(), 10, 3), 1u);
        // The bytes of the word that timed out keep the caller's fill, so a caller must go by the
        // return value and not by the buffer.
        EXPECT_EQ(out, (std::vector<uint8_t> { 0x11, 0x11, 0xEE, 0xEE, 0x33, 0x33 }));
        // A lower bound only, since the two words that do arrive may add waits of their own.
        EXPECT_GE(delays, eepromReadWaits);
    }
    {
        Adapter a(std::make_unique<StuckEepromModel>(std::set<uint32_t> { 0 }), {}, false);
        std::vector<uint8_t> data = bytesOf({ 0x4444, 0x5555 });
        EXPECT_EQ(writeEepromWords(a.chip(), data.data(), 20, 2), 1u);
        // Commands: the enable (stuck) and the disable; no word.
        a.model->ioWrite(U320Model::barLow, RegModePointer, 1, ModeConfig);
        // The registers still hold the last command sent, so finding the disable address here
        // shows that protection was requested even after the enable failed.
        EXPECT_EQ(a.model->ioRead(U320Model::barLow, RegEepromAddress, 1), EepromDisableAddress);
        // The busy bit shares this register with the command, so it is masked off before the
        // comparison.
        EXPECT_EQ(a.model->ioRead(U320Model::barLow, RegEepromControl, 1) & ~EepromBusy, EepromSpecial);
        EXPECT_EQ(a.model->eepromWord(20), 0xFFFF);
        // The stuck enable uses up the full limit and the disable waits three more times. A word
        // command sent in between would push the count higher.
        EXPECT_EQ(delays, eepromWriteWaits + busyReads);
    }
}

// What an earlier owner left in page 0xFF.
TEST(scsi_periphery_u320_eeprom, PageFFTagsAreRecognisedByteByByte)
{
    // Byte 5 tells the two kinds of "BIOS" apart and makes no difference for "OPTR". "BIPS"
    // differs in the third letter only, which a comparison of fewer bytes would miss.
    struct Case {
        char const* tag;
        uint8_t byte5;
        uint32_t bios; // detectBiosData
        uint32_t host; // detectHostData
    } const cases[] = {
        { "BIOS", 0x01, BiosKindFirst, 0 }, { "BIOS", 0x00, BiosKindSecond, 0 }, { "BIPS", 0x01, BiosKindNone, 0 },
        { "OPTR", 0x00, BiosKindOther, 0 }, { "OPTR", 0x01, BiosKindOther, 0 },  { "HOST", 0x01, BiosKindNone, 1 },
        { "DODI", 0x01, BiosKindNone, 0 },
    };
    Adapter a(fresh(), {}, false);
    for (Case const& c : cases) {
        SCOPED_TRACE(c.tag);
        a.setPage(tagPage, 0,
                  { uint8_t(c.tag[0]), uint8_t(c.tag[1]), uint8_t(c.tag[2]), uint8_t(c.tag[3]), 0, c.byte5 });
        EXPECT_EQ(detectBiosData(a.chip()), c.bios);
        // The flag must follow each call both ways: the "BIPS" case comes right after a found
        // BIOS, so it also shows that the flag is cleared again.
        EXPECT_EQ(bool(a.hw().stateFlags & StateBiosData), c.bios != BiosKindNone);
        EXPECT_EQ(detectHostData(a.chip()), c.host);
    }
    // An adapter that skips the page reads no register.
    a.setPage(tagPage, 0, { 'B', 'I', 'O', 'S', 0, 1 });
    // The page holds a good "BIOS" tag at this point, so the empty answers below can come only
    // from this flag.
    a.hw().adapterFlags2 |= Flag2Uninitialized;
    a.model->ioWrite(U320Model::barLow, RegModePointer, 1, 0x00);
    // Serves as a tripwire: reaching the page means selecting a mode, which would replace
    // ModeUnknown. Finding it unchanged at the end shows that neither call touched the chip.
    a.hw().modePointerCache = ModeUnknown;
    EXPECT_EQ(detectBiosData(a.chip()), BiosKindNone);
    EXPECT_EQ(detectHostData(a.chip()), 0u);
    EXPECT_EQ(a.hw().modePointerCache, ModeUnknown);
}

// Byte 44 of page 0xFF names the page that holds the record, and 0xFF there means there is none.
// The tag decides first: "DODI" is refused even though its byte 44 points to a filled page.
TEST(scsi_periphery_u320_eeprom, TheOwnersRecordIsReadFromThePageByte44Names)
{
    Adapter a(fresh(), {}, false);
    std::vector<uint8_t> record(64);
    // The values run from 0x40 to 0x7F without a repeat, so a record shifted by even one byte is
    // noticed.
    for (uint32_t i = 0; i < 64; ++i)
        record[i] = uint8_t(0x40 + i);
    a.setPage(0x21, 0, record);
    struct Case {
        char const* tag;
        uint8_t page;
        uint32_t result;
    } const cases[] = {
        { "HOST", 0x21, 1 }, { "OPTR", 0x21, 1 }, { "BIOS", 0x21, 1 }, { "HOST", 0xFF, 0 }, { "DODI", 0x21, 0 }
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(std::string(c.tag) + " " + std::to_string(c.page));
        a.setPage(tagPage, 0, { uint8_t(c.tag[0]), uint8_t(c.tag[1]), uint8_t(c.tag[2]), uint8_t(c.tag[3]) });
        a.setPage(tagPage, 44, { c.page });
        std::vector<uint8_t> out(64, 0xEE);
        EXPECT_EQ(readBiosRecord(a.chip(), out.data()), c.result);
        // On refusal the output buffer must be left untouched, not cleared.
        EXPECT_EQ(out, c.result ? record : std::vector<uint8_t>(64, 0xEE));
    }
}

// The verification reads the adapter's image from its serial memory when the
// module holds none; a damaged image leaves the defaults.
TEST(scsi_periphery_u320_eeprom, TheVerificationAppliesAGoodImageAndIgnoresADamagedOne)
{
    // Built first with no image, it supplies the defaults. Once the next adapter exists the
    // callbacks no longer reach this one's model, so from then on only its state in memory is
    // read.
    Adapter plain;
    uint8_t const defaultId = plain.hw().ownId;
    Adapter good(fresh(), settingsImage());
    EXPECT_EQ(good.hw().ownId, 5);
    EXPECT_NE(defaultId, 5);
    for (uint32_t t = 0; t < 16; ++t)
        EXPECT_EQ(good.hw().targets[t].set[3].period, 8 + t % 4) << t;

    auto damaged = fresh();
    damaged->storeSettingsImage(0, settingsImage());
    // Word 3 was 0x000B in the image. Only this one word changes and the stored sum stays, so the
    // damage is visible to the sum check alone.
    damaged->storeEepromWords(3, { 0x0777 }); // the sum no longer fits
    Adapter bad(std::move(damaged));
    EXPECT_EQ(bad.hw().ownId, defaultId);
    // Comparing the whole array also catches an image that was applied in part before it was
    // refused.
    EXPECT_EQ(std::memcmp(bad.hw().targets, plain.hw().targets, sizeof plain.hw().targets), 0);
}

// A BIOS that ran before: its data in page 0xFF is read, the settings it
// negotiated in the chip's transfer table are adopted, and the image's own id
// gives way to the BIOS's.
TEST(scsi_periphery_u320_eeprom, TheVerificationAdoptsWhatABiosLeft)
{
    std::vector<uint16_t> image = settingsImage();
    image[SettingsAdapter] |= 0x0800; // BIOS-compatible: reset at start
    // Not verified yet: the page and the chip's settings below must be in place before the
    // verification looks for them, so it is called by hand further down.
    Adapter a(fresh(), image, false);
    std::vector<uint8_t> page(biosPageBytes, 0);
    std::memcpy(page.data(), "BIOS", 4);
    page[5] = 0x01;
    page[6] = 0x03; // device word 3: target 3, valid
    page[7] = 0x80;
    // A second tag, followed by the version bytes 0x21 and 0x43. The 4 expected in version[0]
    // below is the upper half of the byte at 0x3F.
    std::memcpy(&page[0x3A], "BIOS", 4);
    page[0x3E] = 0x21;
    page[0x3F] = 0x43;
    // No record page, so what is adopted comes from this page and from the chip's registers alone.
    page[44] = 0xFF;
    a.setPage(tagPage, 0, page);
    uint8_t const chipSettings[4] = { 0x09, 0x40, 0x03, 0x01 };
    // The transfer bytes are written in ModeConfig, so the mode has to be selected before the loop
    // and is changed again after it.
    setModePointer(a.chip(), ModeConfig);
    for (uint32_t i = 0; i < 4; ++i)
        write8(a.chip(), RegTransferPeriod + i, chipSettings[i]);
    setModePointer(a.chip(), ModeChannel0);
    // The BIOS left the chip initialized.
    write8(a.chip(), RegInitialized, InitializedBit);
    // Fatal on failure, because the checks that follow only make sense for an adapter that was
    // accepted.
    ASSERT_EQ(a.table.verifyAdapter(a.adapter), Accepted);

    HwContext const& hw = a.hw();
    EXPECT_EQ(hw.bios.present, BiosFound);
    EXPECT_EQ(hw.bios.first, 3);
    EXPECT_EQ(hw.bios.version[0], 4);
    EXPECT_NE(hw.ownId, 5);
    EXPECT_TRUE(hw.adapterFlags2 & Flag2KeepTransferTable);
    // The image asked for a reset at start, but with a BIOS's settings adopted the flag has to be
    // off while Flag2KeepTransferTable is on.
    EXPECT_FALSE(hw.adapterFlags & FlagResetAtStart);
    for (uint32_t t = 0; t < targetsMax; ++t) {
        TargetSettings const& s = hw.targets[t];
        // Sets 0, 1, 4 and 5 must hold the chip's four bytes exactly as written above; the other
        // sets are not compared.
        for (uint32_t set : { 0u, 1u, 4u, 5u })
            EXPECT_EQ(std::memcmp(&s.set[set], chipSettings, 4), 0) << t << " set " << set;
        EXPECT_EQ(s.selector[2], 1) << t;
        EXPECT_FALSE(s.flags & TargetFlagUninitialized) << t;
    }
}

// Entries 32-35 with the module holding nothing: sizes, and bytes written and
// read back through the serial memory once it is the first choice.
TEST(scsi_periphery_u320_eeprom, TheSettingsEntriesMoveBytesThroughTheSerialMemory)
{
    Adapter a;
    // Bringing the adapter up may already have called the hooks, so the count starts afresh here.
    hookCalls = 0;
    // The size hook answers 0, and the entry then reports the driver's own size. With
    // FlagMultiFunction set it reports twice that.
    EXPECT_EQ(settingsSize(a.adapter), settingsBytes);
    EXPECT_EQ(hookCalls, 1u);
    a.hw().adapterFlags |= FlagMultiFunction;
    EXPECT_EQ(settingsSize(a.adapter), 2 * settingsBytes);
    a.hw().adapterFlags &= ~FlagMultiFunction;

    std::vector<uint8_t> data = bytesOf({ 0xCAFE, 0xBEEF, 0x0102 });
    // The module answers "not available": the write is refused, reads go to
    // the serial memory.
    EXPECT_EQ(writeSettings(a.adapter, 0x40, data.data(), 6), SettingsHookNotAvailable);
    // Offsets are in bytes: 0x40 is word 0x20, so the three words go to 0x20 to 0x22. The refused
    // write has left the first of them erased.
    EXPECT_EQ(a.model->eepromWord(0x20), 0xFFFF);
    a.hw().adapterFlags2 |= adapterFlagSettingsFirst;
    EXPECT_EQ(writeSettings(a.adapter, 0x40, data.data(), 6), Accepted);
    EXPECT_EQ(a.model->eepromWord(0x21), 0xBEEF);
    // Back to asking the module first. A read then falls through to the serial memory when the
    // hook has nothing, whereas the write above was refused in the same state.
    a.hw().adapterFlags2 &= ~adapterFlagSettingsFirst;
    std::vector<uint8_t> back(6);
    EXPECT_EQ(readSettings(a.adapter, back.data(), 0x40, 6), Accepted);
    EXPECT_EQ(back, data);

    uint32_t imageBytes = 0, wordCount = 0;
    EXPECT_EQ(readSettingsRaw(a.adapter, &imageBytes, &wordCount), Accepted);
    EXPECT_EQ(imageBytes, settingsImageBytes);
    EXPECT_EQ(wordCount, eepromWords);
}

// A range past the serial memory's last word would wrap onto the settings
// image at word 0: it is refused and nothing is written.
TEST(scsi_periphery_u320_eeprom, ARangePastTheLastWordIsRefusedAndWritesNothing)
{
    // The image puts 0x4008 and 0x0009 in words 0 and 1, so a write of zeros that wrapped round
    // would show there.
    Adapter a(fresh(), settingsImage());
    a.hw().adapterFlags2 |= adapterFlagSettingsFirst;
    std::vector<uint8_t> data(8, 0);
    struct Case {
        uint32_t offset, length;
    } const cases[] = { { 0x1FC, 8 }, { 0x200, 2 }, { 0xFFFFFFFE, 4 } };
    for (Case const& c : cases) {
        EXPECT_NE(writeSettings(a.adapter, c.offset, data.data(), c.length), Accepted) << c.offset;
        EXPECT_NE(readSettings(a.adapter, data.data(), c.offset, c.length), Accepted) << c.offset;
    }
    EXPECT_EQ(a.model->eepromWord(0), settingsImage()[0]);
    EXPECT_EQ(a.model->eepromWord(1), settingsImage()[1]);
    // 0x1FC + 4 is exactly 0x200, so the limit itself must still be accepted.
    EXPECT_EQ(writeSettings(a.adapter, 0x1FC, data.data(), 4), Accepted); // the last two words fit
}

namespace {

// The test process's memory as the chip's DMA reaches it: a bus address is the
// pointer.
struct HostMemory : HostKernel::DmaWindow {
    // The reverse of busAddress. Each transfer reports success, and a wrong address is not caught
    // here but reaches the process's own memory.
    bool read(uint32_t physical, void* buffer, uint32_t length) override
    {
        std::memcpy(buffer, reinterpret_cast<void const*>(uintptr_t(physical)), length);
        return true;
    }
    bool write(uint32_t physical, void const* buffer, uint32_t length) override
    {
        std::memcpy(reinterpret_cast<void*>(uintptr_t(physical)), buffer, length);
        return true;
    }
};
struct NoLine : HostKernel::InterruptOutput {
    // Interrupt levels are dropped, so tests with this line look at the adapter's state and wait
    // for no interrupt.
    void setLevel(bool) override {}
};

// An adapter started through the module's entries, its program running on the
// model's sequencer thread.
struct StartedAdapter {
    StartedAdapter()
    {
        std::unique_ptr<U320Model> made = fresh();
        // Ownership moves into the Adapter below, so the raw pointer is kept for the thread's
        // function and stays good for as long as the Adapter lives.
        U320Model* m = made.get();
        sequencer = std::make_unique<HostKernel::SequencerThread>([m] { m->sequencerStep(); });
        m->attach(HostKernel::ModelServices { dma, line, *sequencer, nullptr });
        // The model needs its services attached and the thread running before initAdapter, which
        // starts the chip's program; the driver's waits only yield and do not step the model
        // themselves.
        sequencer->start();
        a = std::make_unique<Adapter>(std::move(made));
        a->giveMemory(pciRead32Model(nullptr, 0));
        EXPECT_EQ(a->table.initAdapter(a->adapter), Accepted);
        EXPECT_TRUE(a->model->programRunning());
    }
    // The thread must stop before the members go. They are destroyed in reverse order, the Adapter
    // and its model first, and a thread still running would step a model that no longer exists.
    ~StartedAdapter() { sequencer->stop(); }

    // Selects the mode before the write, since the same register index can mean different
    // registers in different modes.
    void set(uint8_t mode, uint32_t index, uint8_t value)
    {
        setModePointer(a->chip(), mode);
        write8(a->chip(), index, value);
    }

    HostMemory dma;
    NoLine line;
    std::unique_ptr<HostKernel::SequencerThread> sequencer;
    std::unique_ptr<Adapter> a;
};

}

// A save, then registers, pages and program memory disturbed, then a restore of
// the save: a second save is the same dump, in both forms, and the program
// runs again.
TEST(scsi_periphery_u320_snapshot, SaveThenRestoreGivesIdenticalRegisterDumps)
{
    for (bool programLeftOut : { false, true }) {
        SCOPED_TRACE(programLeftOut ? "program left out" : "with program memory");
        StartedAdapter s;
        Adapter& a = *s.a;
        if (programLeftOut)
            a.hw().adapterFlags2 |= adapterFlagProgramLeftOut;
        uint32_t const bytes = programLeftOut ? registerSnapshotBytesShort : registerSnapshotBytes;
        // Both buffers start with the same fill, so bytes that the save never writes compare
        // equal.
        std::vector<uint8_t> first(bytes, 0xEE), second(bytes, 0xEE); // the layout has gaps
        saveRegisters(a.adapter, first.data());
        EXPECT_TRUE(a.model->programRunning());
        // The snapshot keeps byte 63 of each page at SnapPageLastBytes plus the page number.
        EXPECT_EQ(first[SnapPageLastBytes + tagPage], a.model->pageByte(tagPage, 63));
        EXPECT_EQ(std::string(first.begin(), first.begin() + 4), "DODI");

        // The chip is paused first, so that its running program does not work on the registers and
        // pages while they are being changed.
        a.model->ioWrite(U320Model::barLow, RegHostControl, 1, HostPause);
        s.set(ModeConfig, RegOwnId, 0x03);
        s.set(ModeEnables, Reg88, 0x11);
        s.set(ModeChannel2, RegCompletionSize, 0x05);
        s.set(ModeChannel0, RegIndexLow, 0x42);
        s.set(ModeConfig, RegHighWindow + 0x30, 0x55);
        a.setPage(5, 63, { 0x77 });
        a.setPage(tagPage, 9, { 0x66 });
        // The short form holds no program memory, so a restore from it could not undo a change
        // made there.
        if (!programLeftOut) {
            // The address registers count instructions, not bytes, hence the division to reach
            // byte 100.
            s.set(ModeConfig, RegProgramAddressLow, 100 / instructionBytes);
            s.set(ModeConfig, RegProgramAddressHigh, 0);
            write8(a.chip(), RegProgramData, 0x99);
        }

        restoreRegisters(a.adapter, first.data());
        saveRegisters(a.adapter, second.data());
        for (uint32_t i = 0; i < bytes; ++i)
            EXPECT_EQ(first[i], second[i]) << "offset 0x" << std::hex << i;
        EXPECT_EQ(a.model->pageByte(5, 63), first[SnapPageLastBytes + 5]);
        // Byte 100 was overwritten with 0x99 in the full form, so a 0 here means that the restore
        // wrote the program back.
        EXPECT_EQ(a.model->programMemory()[100], 0);
        EXPECT_TRUE(a.model->programRunning());
    }
}

namespace {

// Builds the value low byte first from single bytes, so the offset needs no alignment; offset + 3
// must lie inside the buffer.
uint32_t word(std::vector<uint8_t> const& p, uint32_t offset)
{
    return uint32_t(p[offset]) | uint32_t(p[offset + 1]) << 8 | uint32_t(p[offset + 2]) << 16
        | uint32_t(p[offset + 3]) << 24;
}

void setWord(std::vector<uint8_t>& p, uint32_t offset, uint32_t value)
{
    for (uint32_t i = 0; i < 4; ++i)
        p[offset + i] = uint8_t(value >> (8 * i));
}

std::vector<uint8_t> adapterProfile(Adapter& a)
{
    std::vector<uint8_t> p(adapterProfileBytes);
    EXPECT_EQ(getAdapterProfile(a.adapter, reinterpret_cast<AdapterProfile*>(p.data())), Accepted);
    return p;
}

// A target block as the module gets it for target t, LUN 0.
struct Target {
    // Fills the block by hand with pointers into the adapter's own arrays, so the Adapter must
    // outlive it and changes made through the profile show up in a.hw().
    Target(Adapter& a, uint8_t t)
    {
        block.kind = uint32_t(BlockKind::Target);
        block.adapter = &a.block();
        block.target = t;
        block.hw = { &a.hw(), t, 0, &a.hw().targets[t], &a.hw().targetQueues[t] };
    }
    // The handle is the address of this object's block, so it is good only while the Target exists
    // and stays in place.
    ChipHandle handle() { return reinterpret_cast<ChipHandle>(&block); }
    std::vector<uint8_t> profile()
    {
        std::vector<uint8_t> p(targetProfileBytes);
        EXPECT_EQ(getTargetProfile(handle(), p.data()), Accepted);
        return p;
    }
    TargetControlBlock block {};
};

}

// The adapter profile written back as read changes nothing; the changeable
// fields read back as written, the percentages through their codes.
TEST(scsi_periphery_u320_profile, TheAdapterProfileRoundTripsAndItsPercentagesGoThroughTheirCodes)
{
    Adapter a;
    std::vector<uint8_t> const before = adapterProfile(a);
    EXPECT_EQ(word(before, ProfileChipAreaBytes), 89u);
    EXPECT_EQ(word(before, ProfileRegisterSnapshotBytes), 9033u);
    std::vector<uint8_t> p = before;
    // The profile was not edited, so being accepted shows that what the driver reports also passes
    // its own checks.
    EXPECT_EQ(setAdapterProfile(a.adapter, p.data()), Accepted);
    EXPECT_EQ(adapterProfile(a), before);

    // A percentage is stored as a code, and reading gives what that code stands for: 60 comes back
    // as 62 and 95 as 100. With codesBC at 1, the neighbours 19 and 20 fall on two sides of a step
    // and return as 16 and 25.
    struct Case {
        uint32_t codesBC;
        uint32_t asked[3]; // A, B, C
        uint32_t got[3];
    } const cases[] = {
        { 0, { 50, 100, 100 }, { 50, 100, 100 } },
        { 0, { 60, 100, 100 }, { 62, 100, 100 } },
        { 0, { 95, 100, 100 }, { 100, 100, 100 } },
        { 1, { 100, 19, 20 }, { 100, 16, 25 } },
    };
    for (Case const& c : cases) {
        // Starts from the first profile again, so no case carries over fields from the one before.
        p = before;
        setWord(p, ProfileCodesBC, c.codesBC);
        setWord(p, ProfilePercentA, c.asked[0]);
        setWord(p, ProfilePercentB, c.asked[1]);
        setWord(p, ProfilePercentC, c.asked[2]);
        ASSERT_EQ(setAdapterProfile(a.adapter, p.data()), Accepted);
        std::vector<uint8_t> const got = adapterProfile(a);
        EXPECT_EQ(word(got, ProfilePercentA), c.got[0]) << c.asked[0];
        EXPECT_EQ(word(got, ProfilePercentB), c.got[1]) << c.asked[1];
        EXPECT_EQ(word(got, ProfilePercentC), c.got[2]) << c.asked[2];
    }

    p = before;
    setWord(p, ProfileOwnId, 3);
    // The counts are 4-byte entries, so this sets entry 2.
    setWord(p, ProfileLunCounts + 4 * 2, 8);
    setWord(p, ProfileSettleTime, 0xFFFFFFFF);
    ASSERT_EQ(setAdapterProfile(a.adapter, p.data()), Accepted);
    std::vector<uint8_t> const got = adapterProfile(a);
    EXPECT_EQ(word(got, ProfileOwnId), 3u);
    EXPECT_EQ(a.reg(RegOwnId) & 0x0F, 3); // mode 0x33 after the write back
    EXPECT_EQ(word(got, ProfileLunCounts + 8), 8u);
    // The largest value asked for comes back without its top bit.
    EXPECT_EQ(word(got, ProfileSettleTime), 0x7FFFFFFFu);
}

TEST(scsi_periphery_u320_profile, AdapterProfileChangesThatCannotBeAppliedChangeNothing)
{
    Adapter a;
    std::vector<uint8_t> const before = adapterProfile(a);
    struct Case {
        char const* what;
        uint32_t offset, value, result;
    } const cases[] = {
        { "an own id past the bus", ProfileOwnId, 16, Rejected },
        { "a reserved field set", 0x1D4, 1, Rejected },
        { "codes B and C without the capability", ProfileCapability, 0, Rejected },
    };
    for (Case const& c : cases) {
        std::vector<uint8_t> p = before;
        setWord(p, c.offset, c.value);
        // This case needs two edits: the codes are asked for while the capability that permits
        // them is taken away.
        if (c.offset == ProfileCapability)
            setWord(p, ProfileCodesBC, 1);
        EXPECT_EQ(setAdapterProfile(a.adapter, p.data()), c.result) << c.what;
        EXPECT_EQ(word(adapterProfile(a), ProfileOwnId), word(before, ProfileOwnId)) << c.what;
    }
    // A started adapter with a request in hand: 2, and nothing changes.
    std::vector<IoRequest*> table(a.hw().controlBlocks, nullptr);
    IoRequest r {};
    // One non-null entry is enough to count as a request in hand; its contents are all zero.
    table[5] = &r;
    a.hw().requestByIndex = table.data();
    a.block().state |= AdapterStarted;
    std::vector<uint8_t> p = before;
    setWord(p, ProfileSettleTime, 1);
    EXPECT_EQ(setAdapterProfile(a.adapter, p.data()), ProfileAdapterBusy);
    EXPECT_EQ(adapterProfile(a), before);
}

// Transfer requests of a target profile: what the target gets and reads back.
TEST(scsi_periphery_u320_profile, TargetProfileTransferRequests)
{
    // On the narrow target the request for 1600 ends at period 0x0A and reads back as 400, width
    // 8, option 2. Offset 0 and a rate below the slowest both end asynchronous: the period is
    // PeriodAsync, the offset is stored as 0 even when 0x10 was asked, and the rate reads 50.
    struct Case {
        char const* what;
        bool wide;
        uint32_t rate, offset, width, option;
        uint8_t period; // of the requested set
        uint8_t setOffset;
        uint32_t readRate, readWidth, readOption;
    } const cases[] = {
        { "offset 0 makes the target asynchronous", true, 1600, 0, 16, 4, PeriodAsync, 0, 50, 16, 2 },
        { "a narrow target asked for 1600", false, 1600, 0x40, 16, 4, 0x0A, 0x40, 400, 8, 2 },
        { "a wide target at 800 with double transition", true, 800, 0x40, 16, 3, 0x09, 0x40, 800, 16, 3 },
        { "a rate below the slowest", true, 40, 0x10, 16, 3, PeriodAsync, 0, 50, 16, 2 },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        // A new adapter for each case, so that settings negotiated for one do not limit the next.
        Adapter a;
        // A reference into the adapter's own table: set SetDefault is the limit prepared here, and
        // set 6 is where the request is looked for afterwards.
        TargetSettings& s = a.hw().targets[4];
        s.set[SetDefault].offset = OffsetLargest; // synchronous allowed
        s.set[SetDefault].flags = c.wide ? SettingsWide : 0;
        Target target(a, 4);
        std::vector<uint8_t> p = target.profile();
        setWord(p, TargetProfileRate, c.rate);
        setWord(p, TargetProfileOffset, c.offset);
        setWord(p, TargetProfileWidth, c.width);
        setWord(p, TargetProfileOptionCode, c.option);
        setWord(p, TargetProfileDepth, 12);
        ASSERT_EQ(setTargetProfile(target.handle(), p.data()), Accepted);
        EXPECT_EQ(s.set[6].period, c.period);
        EXPECT_EQ(s.set[6].offset, c.setOffset);
        std::vector<uint8_t> const got = target.profile();
        EXPECT_EQ(word(got, TargetProfileRate), c.readRate);
        EXPECT_EQ(word(got, TargetProfileWidth), c.readWidth);
        EXPECT_EQ(word(got, TargetProfileOptionCode), c.readOption);
        EXPECT_EQ(word(got, TargetProfileDepth), 12u);
    }
}

TEST(scsi_periphery_u320_profile, ABusyTargetOrReportingOffRefusesTheTargetProfile)
{
    Adapter a;
    Target target(a, 2);
    // Taken while the target is idle and reporting is on, so the two refusals below come from the
    // write alone.
    std::vector<uint8_t> p = target.profile();
    setWord(p, TargetProfileDepth, 9);
    a.hw().targetQueues[2].outstanding = 1;
    EXPECT_EQ(setTargetProfile(target.handle(), p.data()), ProfileTargetBusy);
    // Idle again, so the next refusal can only come from the reporting flag.
    a.hw().targetQueues[2].outstanding = 0;
    a.hw().adapterFlags2 &= ~adapterFlagReportTargets;
    EXPECT_EQ(setTargetProfile(target.handle(), p.data()), ProfileReportingOff);
    // Reporting is turned on again before the profile is read back for the last check, which shows
    // that neither refused write left its depth of 9 behind.
    a.hw().adapterFlags2 |= adapterFlagReportTargets;
    EXPECT_NE(word(target.profile(), TargetProfileDepth), 9u);
}
