#pragma once

#include "platform/blockdev/BlockDev.h"

#include <cstdint>

// BlockDev as a virtual base, for the block devices whose layout has it so (the
// disk model's drives, partitions and windows).
class VirtualBlockDev : public virtual BlockDev {
protected:
    VirtualBlockDev() = default;
};

// The block-device face of a class (Self) that presents another block device, its
// inner device: every operation goes on to the inner device, a transfer once Self
// has placed it there. Base is BlockDev or VirtualBlockDev, as Self derives from
// BlockDev. Self overrides what it answers itself and provides, for this face only
// (it names the face its friend):
//   BlockDev* innerDevice();
//       null when there is none: transfers then answer 0, texts are empty and
//       numbers 0;
//   bool placeTransfer(uint32_t start, uint32_t& count, uint32_t& innerStart);
//       optional (without it every block keeps its number): false when the
//       transfer lies outside what Self shows (it answers 0), else the inner block
//       it starts at, with count cut where Self ends.
// The face adds neither fields nor operations: Self keeps its layout and the slots
// of its operations.
template <class Self, class Base = BlockDev> class ForwardingBlockDev : public Base {
public:
    uint32_t blockSize() override
    {
        BlockDev* inner = innerOf();
        return inner ? inner->blockSize() : 0;
    }

    uint32_t blockCount() override
    {
        BlockDev* inner = innerOf();
        return inner ? inner->blockCount() : 0;
    }

    uint32_t readShared(uint32_t start, uint32_t count, uint32_t byteOffset) override
    {
        BlockDev* inner = innerOf();
        uint32_t innerStart = 0;
        return inner && place(start, count, innerStart) ? inner->readShared(innerStart, count, byteOffset) : 0;
    }

    uint32_t read(uint32_t start, uint32_t count, void* buffer) override
    {
        BlockDev* inner = innerOf();
        uint32_t innerStart = 0;
        return inner && place(start, count, innerStart) ? inner->read(innerStart, count, buffer) : 0;
    }

    uint32_t writeShared(uint32_t start, uint32_t count, uint32_t byteOffset) override
    {
        BlockDev* inner = innerOf();
        uint32_t innerStart = 0;
        return inner && place(start, count, innerStart) ? inner->writeShared(innerStart, count, byteOffset) : 0;
    }

    uint32_t write(uint32_t start, uint32_t count, void const* buffer) override
    {
        BlockDev* inner = innerOf();
        uint32_t innerStart = 0;
        return inner && place(start, count, innerStart) ? inner->write(innerStart, count, buffer) : 0;
    }

    void attach(Ref<PMem> const& memory) override
    {
        if (BlockDev* inner = innerOf())
            inner->attach(memory);
    }

    Ref<String> description0() override { return text(&BlockDev::description0); }
    Ref<String> description1() override { return text(&BlockDev::description1); }
    Ref<String> description2() override { return text(&BlockDev::description2); }
    Ref<String> description3() override { return text(&BlockDev::description3); }
    Ref<String> description4() override { return text(&BlockDev::description4); }
    Ref<String> description5() override { return text(&BlockDev::description5); }
    Ref<String> description6() override { return text(&BlockDev::description6); }
    Ref<String> description7() override { return text(&BlockDev::description7); }

    uint32_t flagMask() override { return number(&BlockDev::flagMask); }
    uint32_t flags() override { return number(&BlockDev::flags); }

    void setFlags(uint32_t flags) override
    {
        if (BlockDev* inner = innerOf())
            inner->setFlags(flags);
    }

    uint32_t cacheSize() override { return number(&BlockDev::cacheSize); }
    uint32_t spare() override { return number(&BlockDev::spare); }

protected:
    ForwardingBlockDev() = default;

    // Every block keeps its number.
    bool placeTransfer(uint32_t start, uint32_t&, uint32_t& innerStart)
    {
        innerStart = start;
        return true;
    }

private:
    BlockDev* innerOf() { return static_cast<Self*>(this)->innerDevice(); }

    bool place(uint32_t start, uint32_t& count, uint32_t& innerStart)
    {
        return static_cast<Self*>(this)->placeTransfer(start, count, innerStart);
    }

    Ref<String> text(Ref<String> (BlockDev::*get)())
    {
        BlockDev* inner = innerOf();
        return inner ? (inner->*get)() : Ref<String>();
    }

    uint32_t number(uint32_t (BlockDev::*get)())
    {
        BlockDev* inner = innerOf();
        return inner ? (inner->*get)() : 0;
    }
};
