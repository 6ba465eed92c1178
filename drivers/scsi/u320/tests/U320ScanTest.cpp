// The layer's target discovery and its adapter profile: the scan's probes and
// the decisions it takes from their answers (present bitmap, LUNs, retries,
// what the target can do), the stored settings, the BIOS data, and the
// profile entry the module reads the chip-area size from.
#include "drivers/scsi/u320/U320Scan.h"
#include "drivers/scsi/u320/U320Identify.h"
#include "drivers/scsi/u320/U320Interrupt.h"
#include "drivers/scsi/u320/U320Profile.h"
#include "drivers/scsi/u320/U320Transfer.h"
#include "drivers/scsi/u320/tests/U320EntryBench.h"
#include "drivers/scsi/u320/tests/U320RequestBench.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>
#include <utility>
#include <vector>

using namespace U320;
using namespace U320::Testing;

namespace {

// The requests the scan queued, in order; the test answers them itself.
std::vector<IoBlock*> queued;
uint32_t queueFake(IoBlock* block)
{
    queued.push_back(block);
    return 0;
}

struct Probe {
    uint32_t target;
    uint32_t lun;
    uint8_t command[inquiryCommandBytes];
};

// An adapter with its own request memory, 16 target ids, its own id 7, and the
// scan's requests going to the test.
struct ScanBench {
    RequestBench bench { 16 };
    std::vector<uint8_t> own = std::vector<uint8_t>(ownRequestBytes + 8);
    std::vector<uint8_t> ownBlocks = std::vector<uint8_t>(ownIoBlockBytes + 8);
    TestIo module;
    std::vector<Probe> probes;

    ScanBench()
    {
        queued.clear();
        scanQueue = queueFake;
        bench.chip.silent = true; // no program: the sequencer only pauses and unpauses
        AdapterControlBlock& a = bench.a();
        a.ownRequest = uint32_t((uintptr_t(own.data()) + 7) & ~uintptr_t(7));
        a.ownIoBlock = uint32_t((uintptr_t(ownBlocks.data()) + 7) & ~uintptr_t(7));
        for (uint8_t& n : a.lunCount)
            n = lunsMax;
        a.hw.targetCount = targetsMax;
        a.hw.ownId = 7;
        a.hw.lunScanMask = 0xFFFF;
        a.hw.adapterFlags2 |= adapterFlagReportTargets;
        module.set(IoBusScan, bench.adapter());
    }
    ~ScanBench() { scanQueue = queueIob; }

    AdapterControlBlock& a() { return bench.a(); }
    IoBlockView view(IoBlock* b) { return IoBlockView(b, u320Layout.ioBlock); }
    uint8_t* inquiryData() { return reinterpret_cast<uint8_t*>(a().ownRequest + OwnInquiryData); }

    // The probe waiting for its answer.
    Probe probe()
    {
        EXPECT_FALSE(queued.empty());
        IoBlockView b = view(queued.back());
        auto const* t = reinterpret_cast<TargetControlBlock const*>(b.get(IoField::Handle));
        Probe p = { t->target, t->lun, {} };
        memcpy(p.command, reinterpret_cast<void const*>(b.get(IoField::CommandAddress)), inquiryCommandBytes);
        return p;
    }

    // The chip's answer to the last queued request: its status, the INQUIRY
    // bytes in the data buffer and the residual.
    void answer(uint32_t status, std::vector<uint8_t> const& data = {}, uint32_t residual = 0)
    {
        ASSERT_FALSE(queued.empty());
        IoBlock* b = queued.back();
        queued.pop_back();
        memset(inquiryData(), 0, inquiryBytes);
        if (!data.empty())
            memcpy(inquiryData(), data.data(), data.size());
        IoBlockView v = view(b);
        v.set(IoField::Status, status);
        v.set(IoField::Residual, residual);
        reinterpret_cast<IoCompletion>(v.get(IoField::Completion))(b);
    }

    // Answers every probe by the bus given: (target, LUN) -> INQUIRY bytes;
    // a target without LUN 0 does not answer selection; a LUN not given
    // reports no device. Gives the number of probes.
    uint32_t runScan(std::vector<std::pair<std::pair<uint32_t, uint32_t>, std::vector<uint8_t>>> const& bus)
    {
        if (!startScan(&a(), module.io()))
            return 0;
        uint32_t count = 0;
        while (!queued.empty() && count < 5000) {
            Probe const p = probe();
            probes.push_back(p);
            ++count;
            std::vector<uint8_t> const* found = nullptr;
            bool targetThere = false;
            for (auto const& [at, bytes] : bus) {
                targetThere = targetThere || at.first == p.target;
                if (at.first == p.target && at.second == p.lun)
                    found = &bytes;
            }
            if (found)
                answer(IoGood, *found);
            else if (targetThere)
                answer(IoGood, { InquiryNoDevice });
            else
                answer(IoSelectionTimeout);
        }
        return count;
    }
};

std::vector<uint8_t> inquiry(uint8_t version, uint8_t flags7 = 0, uint8_t byte56 = 0, uint8_t peripheral = 0)
{
    std::vector<uint8_t> d(inquiryBytes, 0);
    d[InquiryPeripheral] = peripheral;
    d[InquiryVersion] = version;
    d[InquiryFlags7] = flags7;
    d[InquiryFlags56] = byte56;
    return d;
}

}

// Devices at targets 0 and 5 (LUN 0 only), the adapter at 7: every other id is
// probed once, each device's LUNs all; the bitmap holds the two, and the
// module's target scan gets them in ascending order, each once.
TEST(U320Scan, BusScanFindsTheDevicesAndHandsEachOutOnce)
{
    ScanBench s;
    uint32_t const probes = s.runScan({ { { 0, 0 }, inquiry(5) }, { { 5, 0 }, inquiry(5) } });
    EXPECT_EQ(probes, 2 * lunsMax + (targetsMax - 3));
    for (Probe const& p : s.probes)
        EXPECT_NE(p.target, 7u);
    ASSERT_EQ(completions.size(), 1u);
    EXPECT_EQ(completions[0].second, uint32_t(IoGood));
    for (uint32_t t = 0; t < targetsMax; ++t)
        for (uint32_t l = 0; l < lunsMax; ++l)
            EXPECT_EQ(bitTest(s.a().present, t, l), (t == 0 || t == 5) && l == 0) << t << "," << l;

    ChipHandle const adapter = s.bench.adapter();
    std::vector<uint32_t> found;
    TargetControlBlock blocks[3] = {};
    for (uint32_t n = 0; n < 3 && checkTarget(adapter, n); ++n) {
        ChipHandle const t = createTargetBlock(adapter, n, &blocks[n]);
        ASSERT_EQ(t, ChipHandle(uintptr_t(&blocks[n])));
        EXPECT_EQ(validateTarget(t), 0u);
        found.push_back(blocks[n].target);
    }
    EXPECT_EQ(found, (std::vector<uint32_t> { 0, 5 }));
    EXPECT_EQ(checkTarget(adapter, 2), 0u);
}

// A SCSI-2 device (version 2) at target 3: LUNs 1-7 are probed with the LUN in
// command byte 1, no further LUN; its LUN 2 is present, and a block for that
// LUN validates as long as LUN 0 is there.
TEST(U320Scan, AnOlderDeviceGetsItsLunInTheCommandUpToLunSeven)
{
    ScanBench s;
    s.runScan({ { { 3, 0 }, inquiry(2) }, { { 3, 2 }, inquiry(2) } });
    std::set<uint32_t> luns;
    for (Probe const& p : s.probes) {
        if (p.target != 3)
            continue;
        luns.insert(p.lun);
        EXPECT_EQ(p.command[0], 0x12);
        EXPECT_EQ(p.command[4], inquiryBytes);
        EXPECT_EQ(p.command[1], p.lun == 0 ? 0 : uint8_t(p.lun << 5)) << p.lun;
    }
    EXPECT_EQ(luns, (std::set<uint32_t> { 0, 1, 2, 3, 4, 5, 6, 7 }));
    EXPECT_TRUE(bitTest(s.a().present, 3, 2));
    EXPECT_FALSE(bitTest(s.a().present, 3, 1));

    TargetControlBlock lun2 = {};
    lun2.adapter = &s.a();
    lun2.target = 3;
    lun2.lun = 2;
    EXPECT_EQ(validateTarget(ChipHandle(uintptr_t(&lun2))), 0u);
    lun2.target = 4;
    EXPECT_EQ(validateTarget(ChipHandle(uintptr_t(&lun2))), 2u);
}

// What a target can do comes from its INQUIRY data: a short answer (36 bytes,
// residual 28) leaves the double-transition and information-unit bits clear;
// a full one with byte 56 giving both takes the fastest period.
TEST(U320Scan, TheAnswerSetsWhatTheTargetCanDo)
{
    struct Case {
        char const* what;
        uint32_t status;
        uint32_t residual;
        uint8_t byte56;
        uint8_t period;
        uint8_t options; // the low three bits
    } const cases[] = {
        { "36 bytes", IoGoodResidual, inquiryBytes - 36, 0x0D, 0x0A, 0 },
        { "double transition and units", IoGood, 0, 0x0F, 0x08, OptionUnits | OptionDoubleTransition | 0x04 },
        { "double transition only", IoGood, 0, 0x04, 0x09, OptionDoubleTransition },
        { "single transition", IoGood, 0, 0x00, 0x0A, 0 },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        ScanBench s;
        ASSERT_EQ(startScan(&s.a(), s.module.io()), 1u);
        ASSERT_EQ(s.probe().target, 0u);
        s.answer(c.status, inquiry(5, InquiryWide | InquirySync | InquiryTagged, c.byte56), c.residual);
        TargetSettings const& t = s.a().hw.targets[0];
        TransferSettings const& scanned = t.set[SetDefault];
        EXPECT_EQ(scanned.period, c.period);
        EXPECT_EQ(scanned.options & 0x07, c.options);
        EXPECT_EQ(scanned.offset, 0xFE);
        EXPECT_EQ(scanned.flags & SettingsWide, SettingsWide);
        EXPECT_EQ(t.selector[2], 5);
        EXPECT_EQ(s.a().taggedMask, 0x0001);
        EXPECT_TRUE(bitTest(s.a().present, 0, 0));
    }
}

// A busy target gets a release first, and the probe is sent again only when
// the release has ended (both share one chip area); an adapter-level failure
// ends the scan with its status; any other error is retried once.
TEST(U320Scan, RetriesReleasesAndFailures)
{
    {
        ScanBench s;
        ASSERT_EQ(startScan(&s.a(), s.module.io()), 1u);
        s.answer(IoBusy);
        ASSERT_EQ(queued.size(), 1u);
        EXPECT_EQ(s.view(queued.back()).get(IoField::Function), uint32_t(IoRelease));
        EXPECT_EQ(s.view(queued.back()).get(IoField::ChipArea), s.a().ownRequest + OwnChipArea);
        s.answer(IoGood); // the release
        ASSERT_EQ(queued.size(), 1u);
        EXPECT_EQ(s.view(queued.back()).get(IoField::Function), uint32_t(IoCommand));
        EXPECT_EQ(s.probe().target, 0u);
        EXPECT_EQ(s.probe().lun, 0u);
    }
    {
        ScanBench s;
        ASSERT_EQ(startScan(&s.a(), s.module.io()), 1u);
        s.answer(IoBusReset);
        EXPECT_TRUE(queued.empty());
        ASSERT_EQ(completions.size(), 1u);
        EXPECT_EQ(completions[0].second, uint32_t(IoBusReset));
    }
    {
        ScanBench s;
        ASSERT_EQ(startScan(&s.a(), s.module.io()), 1u);
        s.answer(IoFailed);
        EXPECT_EQ(s.probe().target, 0u) << "retried once";
        EXPECT_EQ(s.probe().lun, 0u);
        s.answer(IoFailed);
        EXPECT_EQ(s.probe().target, 0u) << "then the next LUN";
        EXPECT_EQ(s.probe().lun, 1u);
    }
}

// An adapter whose only id is its own has nothing to scan; the request is
// the caller's to complete.
TEST(U320Scan, NothingToScan)
{
    ScanBench s;
    s.a().hw.targetCount = 8;
    for (uint32_t t = 0; t < targetsMax; ++t)
        s.a().lunCount[t] = t == 7 ? lunsMax : 0;
    EXPECT_EQ(startScan(&s.a(), s.module.io()), 0u);
    EXPECT_TRUE(queued.empty());
}

// The scan of one target and LUN: only with an option record that names
// another id than the adapter's and a free busy byte; a new device reads as a
// change for index 0xFFFF, and once reported it no longer does.
TEST(U320Scan, SingleScan)
{
    ScanBench s;
    uint8_t* options = s.module.options;
    s.module.set(IoScanOne, s.bench.adapter());
    s.module.view().set(IoField::TargetOptions, uint32_t(uintptr_t(options)));
    options[ScanOptionTarget] = 7;
    EXPECT_FALSE(startSingleScan(&s.a(), s.module.io()));
    options[ScanOptionTarget] = 3;
    options[ScanOptionBusy] = 1;
    EXPECT_FALSE(startSingleScan(&s.a(), s.module.io()));
    options[ScanOptionBusy] = 0;
    ASSERT_TRUE(startSingleScan(&s.a(), s.module.io()));
    EXPECT_EQ(s.probe().target, 3u);
    s.answer(IoGood, inquiry(5));
    ASSERT_EQ(completions.size(), 1u);
    EXPECT_EQ(completions[0].second, uint32_t(IoGood));
    EXPECT_EQ(checkTarget(s.bench.adapter(), singleScanIndex), 1u);
    TargetControlBlock block = {};
    EXPECT_NE(createTargetBlock(s.bench.adapter(), singleScanIndex, &block), 0u);
    EXPECT_EQ(block.target, 3u);
    EXPECT_EQ(checkTarget(s.bench.adapter(), singleScanIndex), 0u);
}

// Target-change reporting is the configuration's bit of the second flag word;
// the first word's bit 3 is a termination setting, which the capability step
// sets for every adapter.
TEST(U320Scan, ReportingIsTheConfigurationsBitNotTheTerminations)
{
    for (uint32_t const word9 : { 1u, 2u }) {
        SCOPED_TRACE(word9);
        EntryBench e;
        OsmCallbacks callbacks = {};
        u320FillEntryTable(&e.table, sizeof e.table);
        e.init = e.table.createInitBlock(e.initMemory);
        ChipConfig config;
        e.table.getConfig(e.init, &config, 0);
        config.word[ConfigReportTargets] = word9;
        ASSERT_EQ(e.table.setConfig(e.init, &config, 0), Accepted);
        e.adapter = e.table.createAdapterBlock(e.init, e.adapterMemory, nullptr, PciLocation {}, 0x80179005);
        e.table.setOsmCallbacks(e.adapter, &callbacks, sizeof callbacks);
        e.hw().adapterFlags |= FlagCapabilities;
        e.block().lunCount[2] = lunsMax;
        bitSet(e.block().present, 2, 0);
        EXPECT_EQ(e.table.checkTarget(e.adapter, 0), word9 & 1);
    }
}

// Entry 23 forgets a device only while nothing of it is in the layer: a request
// of it waiting for an index, in its target queue or holding a control block
// keeps it; a later scan then reports the device again.
TEST(U320Scan, RemoveTargetForgetsOnlyAnIdleDevice)
{
    struct Case {
        char const* what;
        std::function<void(ScanBench&, TestIo&, IoRequest&)> setup;
        uint32_t result;
    };
    Case const cases[] = {
        { "idle", [](ScanBench&, TestIo&, IoRequest&) {}, 0 },
        { "reporting off",
          [](ScanBench& s, TestIo&, IoRequest&) { s.a().hw.adapterFlags2 &= ~adapterFlagReportTargets; }, 1 },
        { "a request holds a control block",
          [](ScanBench& s, TestIo& io, IoRequest&) {
              io.set(IoCommand, s.bench.target(2));
              queueIob(io.io());
          },
          6 },
        { "another target's request holds one",
          [](ScanBench& s, TestIo& io, IoRequest&) {
              io.set(IoCommand, s.bench.target(3));
              queueIob(io.io());
          },
          0 },
        { "a request waits for an index",
          [](ScanBench& s, TestIo&, IoRequest& q) { s.a().hw.waitingForIndex.append(&q); }, 6 },
        { "its target queue holds a request",
          [](ScanBench& s, TestIo&, IoRequest& q) { s.a().hw.targetQueues[2].waiting.append(&q); }, 6 },
    };
    ChipEntryTable table = {};
    u320FillEntryTable(&table, sizeof table);
    auto const entry = reinterpret_cast<uint32_t (*)(ChipHandle)>(reinterpret_cast<void (*)()>(table.removeTarget));
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        ScanBench s;
        s.runScan({ { { 2, 0 }, inquiry(5) }, { { 2, 1 }, inquiry(5) } });
        TargetControlBlock blocks[2] = {};
        for (TargetControlBlock& b : blocks)
            ASSERT_NE(createTargetBlock(s.bench.adapter(), 0, &b), 0u);
        TestIo io;
        IoRequest q = {};
        q.subject = &blocks[0].hw;
        c.setup(s, io, q);
        EXPECT_EQ(entry(ChipHandle(uintptr_t(&blocks[0]))), c.result);
        bool const removed = c.result == 0;
        EXPECT_EQ(bitTest(s.a().present, 2, 0), !removed);
        EXPECT_EQ(bitTest(s.a().reported, 2, 0), !removed);
        EXPECT_TRUE(bitTest(s.a().present, 2, 1) && bitTest(s.a().reported, 2, 1)) << "the other LUN stays";
        EXPECT_EQ(checkTarget(s.bench.adapter(), 0), 0u);
        s.runScan({ { { 2, 0 }, inquiry(5) }, { { 2, 1 }, inquiry(5) } });
        EXPECT_EQ(checkTarget(s.bench.adapter(), 0), removed ? 1u : 0u) << "reported again after a scan";
    }
}

// The stored settings: applied when their target count is the adapter's, else
// left alone.
TEST(U320Scan, StoredSettings)
{
    uint16_t words[settingsWords] = {};
    words[0] = 0x0009 | 0x0400 | 0x0080 | 0x1000; // rate 9, tagged, units, set 3 flag
    words[1] = 0x003F | 0x8000; // the default rate
    words[SettingsAdapter] = 0x0840; // option 3D bit 5, BIOS-compatible
    words[SettingsAdapter2] = 0x0083 | 0x0200 | 0x0030; // termination bits, enabled, high bits
    words[SettingsOwnId] = 0x0005;
    words[SettingsCount] = 8;

    HwContext hw = {};
    hw.targetCount = targetsMax;
    hw.ownId = 7;
    EXPECT_EQ(applySettings(hw, words, false), 1u);
    EXPECT_EQ(hw.ownId, 7);
    EXPECT_EQ(hw.targets[0].set[3].period, 0);

    words[SettingsCount] = targetsMax;
    hw.targets[0].set[SetLimits].options = 0x9F;
    EXPECT_EQ(applySettings(hw, words, false), 0u);
    TargetSettings const& t0 = hw.targets[0];
    EXPECT_EQ(t0.set[3].period, 0x09);
    EXPECT_EQ(t0.set[3].offset, 0xFE);
    EXPECT_EQ(t0.set[3].options, 0x98 | OptionDoubleTransition | OptionUnits);
    EXPECT_EQ(t0.set[3].flags, 1);
    EXPECT_EQ(t0.flags & 0x0001, 0x0001);
    EXPECT_EQ(t0.selector[0], 3);
    EXPECT_EQ(t0.selector[2], 3);
    TargetSettings const& t1 = hw.targets[1];
    EXPECT_EQ(t1.set[3].period, PeriodAsync);
    EXPECT_EQ(t1.set[3].offset, 0);
    EXPECT_EQ(t1.flags & 0x0040, 0x0040);
    EXPECT_EQ(hw.adapterFlags & (FlagOption3DBit5 | FlagResetAtStart), FlagOption3DBit5 | FlagResetAtStart);
    EXPECT_EQ(hw.targets[9].flags & TargetFlagUninitialized, TargetFlagUninitialized);
    EXPECT_EQ(hw.adapterFlags & (FlagTermination0 | FlagTerminationLow | FlagTermination2 | FlagTermination3),
              FlagTermination0 | FlagTerminationLow | FlagTermination2 | FlagTermination3);
    EXPECT_EQ(hw.ownId, 5);
}

// The BIOS's device words and signature in page 0xFF.
TEST(U320Scan, BiosData)
{
    uint8_t page[64] = {};
    page[2 * 2] = 0x31; // entry 2: target 1, second number 3
    page[2 * 2 + 1] = 0x80;
    page[2 * 5] = 0x04;
    page[2 * 5 + 1] = 0x81; // flagged
    memcpy(page + 0x3A, "BIOS", 4);
    page[0x3E] = 0x45;
    page[0x3F] = 0x23;
    HwContext hw = {};
    takeBiosData(hw, page);
    EXPECT_EQ(hw.bios.flags, BiosValid | BiosEntryFlagged);
    EXPECT_EQ(hw.bios.first, 2);
    EXPECT_EQ(hw.bios.last, 5);
    EXPECT_EQ(hw.bios.count, 2);
    EXPECT_EQ(hw.bios.entry[2][0], 1);
    EXPECT_EQ(hw.bios.entry[2][1], 3);
    EXPECT_EQ(hw.bios.present, BiosFound);
    EXPECT_EQ(hw.bios.version[0], 2);
    EXPECT_EQ(hw.bios.version[1], 0x34);
    EXPECT_EQ(hw.bios.version[2], 5);
    memset(page + 0x3A, 0, 4);
    takeBiosData(hw, page);
    EXPECT_EQ(hw.bios.present, BiosAbsent);
}

namespace {

uint32_t profileWord(std::vector<uint8_t> const& p, uint32_t offset)
{
    return p[offset] | p[offset + 1] << 8 | p[offset + 2] << 16 | uint32_t(p[offset + 3]) << 24;
}

}

// The profile of an adapter: the chip-area size the module reads, the
// register snapshot's size, the identity record and the values taken from the
// context.
TEST(U320Profile, AdapterProfile)
{
    RequestBench bench(512);
    AdapterControlBlock& a = bench.a();
    a.pciId = 0x80119005;
    a.location = { 0, 0, 5, 0 };
    a.hw.deviceId = 0x8011;
    a.hw.revision = 0x10;
    a.hw.register4A = BusWide;
    a.hw.targetCount = targetsMax;
    a.hw.ownId = 7;
    a.hw.register88 = 0x33;
    a.hw.settleMilliseconds = 2000;
    a.hw.busCheckMilliseconds = 15000;
    a.hw.adapterFlags2 |= adapterFlagReportTargets;
    a.discoveryValue = discoveryValueDefault;
    for (uint8_t& n : a.lunCount)
        n = lunsMax;
    a.hw.targets[2].selector[0] = 4;
    a.hw.targets[2].set[4] = { 0x08, 0xFE, OptionDoubleTransition, 1 };
    pciConfig[0x10 / 4] = 0xD801;

    std::vector<uint8_t> p(adapterProfileBytes, 0xEE);
    ASSERT_EQ(getAdapterProfile(bench.adapter(), reinterpret_cast<AdapterProfile*>(p.data())), Accepted);
    EXPECT_EQ(profileWord(p, u320Layout.profileChipAreaOffset), chipAreaBytes);
    EXPECT_EQ(profileWord(p, ProfileRegisterSnapshotBytes), 9033u);
    EXPECT_EQ(profileWord(p, ProfileIdentityLength), identityBytes);
    std::string const identity(reinterpret_cast<char const*>(&p[ProfileIdentity]), identityBytes);
    EXPECT_EQ(identity, std::string("\x13\x07SCSI ADAPTR8011255260000D800  ", identityBytes));
    EXPECT_EQ(profileWord(p, ProfileReportTargets), 1u);
    EXPECT_EQ(profileWord(p, ProfileTargetIds), 16u);
    EXPECT_EQ(profileWord(p, ProfileControlBlocks), 512u);
    EXPECT_EQ(profileWord(p, ProfileBusWidth), 16u);
    EXPECT_EQ(profileWord(p, ProfileOwnId), 7u);
    EXPECT_EQ(profileWord(p, ProfileRateClass), 5u);
    EXPECT_EQ(profileWord(p, ProfilePercentA), 62u);
    EXPECT_EQ(profileWord(p, ProfileBiosPresent), 0xFFu);
    EXPECT_EQ(profileWord(p, ProfileBiosFirst), 0xFFFFu);
    EXPECT_EQ(profileWord(p, ProfileSettleTime), 2000u);
    EXPECT_EQ(profileWord(p, ProfileBusCheckTime), 15000u);
    EXPECT_EQ(profileWord(p, ProfileDiscovery), 32u);
    EXPECT_EQ(profileWord(p, ProfileLateRevision), 1u);
    EXPECT_EQ(profileWord(p, ProfileLunCounts + 4 * 15), 64u);
    EXPECT_EQ(profileWord(p, 0x8C), 0xFFFFFFFFu);
    EXPECT_EQ(profileWord(p, 0x1DC), 0u);
}

// Identity nibbles above 9 take the codes after '9'; the range's digits are
// hexadecimal letters.
TEST(U320Profile, IdentityDigits)
{
    RequestBench bench(16);
    AdapterControlBlock& a = bench.a();
    a.hw.deviceId = 0x80AF;
    a.location = { 0, 254, 31, 0 };
    pciConfig[0x10 / 4] = 0x9A01;
    uint8_t identity[identityBytes] = {};
    fillIdentity(a, identity);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(identity) + 13, 17), std::string("80:?0010000009A00"));
}

TEST(U320Profile, CodesRatesAndOptions)
{
    EXPECT_EQ(percentageCode(50), 2);
    EXPECT_EQ(codePercentage(percentageCode(50)), 50u);
    EXPECT_EQ(percentageCode(60), 3);
    EXPECT_EQ(codePercentage(percentageCode(60)), 62u);
    EXPECT_EQ(percentageCode(95), 7);
    EXPECT_EQ(codePercentage(percentageCode(95)), 100u);
    EXPECT_EQ(transferRate({ 0x09, 0, 0, 0 }), 50);
    EXPECT_EQ(transferRate({ 0x09, 0, OptionDoubleTransition, 0 }), 800);
    EXPECT_EQ(transferRate({ 0x19, 0, 0, 0 }), 50);
    EXPECT_EQ(transferRate({ 0x19, 0, OptionDoubleTransition, 0 }), 100);
    EXPECT_EQ(optionCode(0x03), 4);
    EXPECT_EQ(optionCode(0x06), 5);
    EXPECT_EQ(optionCode(0x01), 2);
}
