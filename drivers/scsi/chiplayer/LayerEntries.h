#pragma once

// The entry routines the U160 and 78xx layers fill alike. A layer's struct of
// routines derives from LayerEntries<L> and adds the slots that differ; its
// traits type L (the same one its RequestEntry takes) gives:
//
//   using Init, Adapter, Target, Hardware (a LayerTypes gives them);
//   using Category      with CatTableCount, CatOwnScan and CatOwnIoBlock
//   using ConfigWord    with ConfigCommandBlocks and ConfigRegisterMapping
//   using SettingFlag   with SetTagged
//   supportedIdsLive, supportedIds, supportedIdPlaces   slot 1's table
//   defaultConfig, ownScanBytes, ownIoBlockBytes, stubAnswer
//   static void buildInitTables(Init*)                  the tables for the most command blocks
//   static MemoryRequirement const* initTable(Init*, uint32_t pciId)
//   static void defineMemory(MemoryRequirement*, uint8_t mode, uint32_t blocks)
//   static bool memoryChecked(uint32_t category)        whether initAdapter checks its size
//   static bool handsOutTargets(Adapter*)
//   static void fillUnit(Hardware*, Target*)            the target block's unit record
//   static void setInterrupt(Hardware*, bool on)
//   static bool attach(Hardware*)                       verifyAdapter's first contact with the chip
//
// and, found by the adapter block's namespace, the layer's
// biosSettingsPresent, takeBiosSettings and readConfigMemory.

#include "drivers/scsi/chiplayer/AdapterEntries.h"

namespace ChipLayer {

// The blocks a layer's traits name, for LayerEntries and RequestEntry alike.
template <class I, class A, class T, class R, class H, class Q> struct LayerTypes {
    using Init = I;
    using Adapter = A;
    using Target = T;
    using Request = R;
    using Hardware = H;
    using Queues = Q;
};

template <class L> struct LayerEntries {
    using Init = typename L::Init;
    using Adapter = typename L::Adapter;
    using Target = typename L::Target;
    using Category = typename L::Category;
    using ConfigWord = typename L::ConfigWord;
    using SettingFlag = typename L::SettingFlag;
    static constexpr uint32_t tableCategories = Category::CatTableCount;
    static constexpr uint32_t ownScanCategory = Category::CatOwnScan;
    static constexpr uint32_t ownIoBlockCategory = Category::CatOwnIoBlock;

    static Adapter* adapterOf(ChipHandle h) { return blockOf<Adapter>(h); }
    static Init* initOf(ChipHandle h) { return blockOf<Init>(h); }

    static uint32_t nextSupportedId(uint32_t index, uint32_t* busType, uint32_t* mask)
    {
        if (!L::supportedIdsLive)
            return 0;
        return answerSupportedId(L::supportedIds, L::supportedIdPlaces, index, busType, mask);
    }

    static ChipHandle createInitBlock(void* memory)
    {
        Init* init = static_cast<Init*>(memory);
        init->config = L::defaultConfig;
        L::buildInitTables(init);
        return ChipHandle(uintptr_t(init));
    }

    static uint32_t getConfig(ChipHandle init, ChipConfig* out, uint32_t)
    {
        *out = initOf(init)->config;
        return 0;
    }

    static uint32_t adapterBlockSize(ChipHandle, uint32_t) { return sizeof(Adapter); }

    // createAdapterBlock's part that is the same in every layer: the block with
    // the slot count and register mapping of the configuration. The layer then
    // chooses the mode and takes its table with takeTable.
    static Adapter* placeAdapterBlock(ChipHandle initHandle, void* memory, OsmAdapterContext* context,
                                      PciLocation location, uint32_t pciId)
    {
        auto const& config = initOf(initHandle)->config;
        Adapter* a = placeAdapter<Adapter>(memory, context, location, pciId);
        a->registerMapping = config.word[ConfigWord::ConfigRegisterMapping];
        a->hardware.requestSlotCount = uint8_t(config.word[ConfigWord::ConfigCommandBlocks]);
        a->hardware.registerAccess = &a->registers;
        a->hardware.adapterWait.reset();
        return a;
    }

    static void takeTable(Adapter* a, MemoryRequirement const* table)
    {
        for (uint32_t i = 0; i < tableCategories; ++i)
            a->memoryRequirements[i] = table[i];
    }

    static uint32_t setOsmCallbacks(ChipHandle adapter, OsmCallbacks* table, uint32_t bytes)
    {
        return takeCallbacks(adapterOf(adapter), table, bytes);
    }

    // With an adapter block, category 0 first makes its table anew for its mode
    // and slot count; without one the id chooses the init block's table.
    static uint32_t memoryNeeded(ChipHandle initHandle, ChipHandle adapter, uint32_t pciId, uint32_t category,
                                 uint32_t* kind, uint32_t* second, uint32_t* third, uint32_t* fourth)
    {
        MemoryRequirement const* table;
        if (adapter) {
            Adapter* a = adapterOf(adapter);
            if (category == 0)
                L::defineMemory(a->memoryRequirements, a->hardware.modeIndex, a->hardware.requestSlotCount);
            table = a->memoryRequirements;
        } else {
            table = L::initTable(initOf(initHandle), pciId);
        }
        if (category < tableCategories)
            return answerRequirement(table[category], kind, second, third, fourth);
        if (category == ownScanCategory)
            return answerFixed(MemoryDma, L::ownScanBytes, kind, second, third, fourth);
        if (category == ownIoBlockCategory)
            return answerFixed(MemoryHeap, L::ownIoBlockBytes, kind, second, third, fourth);
        return 0;
    }

    static uint32_t setMemory(ChipHandle adapter, uint32_t category, uint32_t, void* address, uint32_t bytes)
    {
        return takeMemory(adapterOf(adapter), category, address, bytes, tableCategories, ownScanCategory,
                          ownIoBlockCategory);
    }

    // verifyAdapter's part after the mode is chosen: every target's units, the
    // chip's first contact, and the settings the BIOS left; of the slot count
    // before and after the contact the smaller stays. False when the contact
    // failed.
    static bool attachAdapter(Adapter* a)
    {
        auto* hw = &a->hardware;
        for (uint8_t& units : a->unitsPerTarget)
            units = unitsMax;
        uint8_t const before = hw->requestSlotCount;
        if (!L::attach(hw))
            return false;
        biosSettingsPresent(a);
        if (before < hw->requestSlotCount)
            hw->requestSlotCount = before;
        return true;
    }

    // The memory the module gave covers what the mode needs for the slots bound.
    static bool memoryCovers(Adapter* a)
    {
        MemoryRequirement need[tableCategories] = {};
        L::defineMemory(need, a->hardware.modeIndex, a->hardware.requestSlotCount);
        for (uint32_t c = 0; c < tableCategories; ++c) {
            if (!L::memoryChecked(c))
                continue;
            if (!a->memoryRequirements[c].hostAddress || a->memoryRequirements[c].size < need[c].size)
                return false;
        }
        return a->ownScanMemory && a->ownIoBlock;
    }

    // initAdapter's settings: the configuration memory, then the BIOS's
    // settings where it left any; the adapter counts as initialized from here.
    // False when the BIOS left none.
    static bool takeSettings(Adapter* a)
    {
        readConfigMemory(a);
        bool const fromBios = biosSettingsPresent(a);
        if (fromBios)
            takeBiosSettings(a);
        a->adapterState |= StateInitialized;
        return fromBios;
    }

    static uint32_t targetBlockSize(ChipHandle) { return sizeof(Target); }

    static uint32_t checkTarget(ChipHandle adapter, uint32_t)
    {
        Adapter* a = adapterOf(adapter);
        uint32_t t;
        uint32_t u;
        return L::handsOutTargets(a) && nextUnreported(a, &t, &u) ? 1 : 0;
    }

    static ChipHandle createTargetBlock(ChipHandle adapter, uint32_t, void* memory)
    {
        Adapter* a = adapterOf(adapter);
        if (!L::handsOutTargets(a))
            return 0;
        Target* tb = placeTargetBlock<Target>(a, memory, SettingFlag::SetTagged, L::targetTagged());
        if (!tb)
            return 0;
        L::fillUnit(&a->hardware, tb);
        return ChipHandle(uintptr_t(tb));
    }

    // The chip's interrupt, once the registers are mapped.
    static uint32_t switchInterrupt(ChipHandle adapter, bool on)
    {
        Adapter* a = adapterOf(adapter);
        if (a->registers.read8)
            L::setInterrupt(&a->hardware, on);
        return 0;
    }

    static uint32_t closeAdapter(ChipHandle adapter) { return switchInterrupt(adapter, false); }

    static uint32_t enableIrq(ChipHandle adapter) { return switchInterrupt(adapter, true); }

    static uint32_t stub() { return L::stubAnswer; }
};

}
