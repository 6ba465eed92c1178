#pragma once

#include <cstdint>

// The numbers the wizard and the copy set-up share: what a side of a copy is,
// the wizard's steps and the option slots. Each is an enum whose values convert
// to the plain numbers the pages and the records keep.

// What the source or a target of a copy is.
struct SideKind {
    enum Value : uint32_t {
        drive = 1,
        partition = 2,
        image = 3,
    };
};

// The wizard's steps, in order.
struct WizardStep {
    enum Value : uint32_t {
        copyType = 0,
        source = 1,
        targets = 2,
        options = 3,
        copyScreen = 4,
        count = 5,
    };
};

// The wizard's option slots. Each side has seven device bits followed by its
// block range (first, last); slot 22 is not used.
struct CopyOption {
    enum Value : uint32_t {
        rush = 0,
        care = 1,
        verify = 2,
        contiguousMemory = 3,
        contiguousWrite = 4,
        animate = 5,
        sourceDeviceBits = 6,
        sourceRange = 13,
        targetDeviceBits = 14,
        targetRange = 21,
        unused = 22,
        keen = 23,
        clearBlock3 = 24,
        count = 25,
    };
    // Device bits of one side, and with its range.
    static constexpr uint32_t deviceBitCount = 7;
    static constexpr uint32_t sideOptionCount = 8;
};
static_assert(CopyOption::sourceRange == CopyOption::sourceDeviceBits + CopyOption::deviceBitCount
                  && CopyOption::targetRange == CopyOption::targetDeviceBits + CopyOption::deviceBitCount,
              "each side's range follows its device bits");

// The device options of a side in slot order: the device flag each one sets, and
// whether it is on at first.
struct DeviceBit {
    uint32_t flag;
    bool byDefault;
};
constexpr DeviceBit deviceBits[] = {
    { 0x1, true }, { 0x2, true }, { 0x4, true }, { 0x8, true }, { 0x200, true }, { 0x100, true }, { 0x1000000, false },
};
static_assert(sizeof deviceBits / sizeof deviceBits[0] == CopyOption::deviceBitCount, "one flag per device option");

// Whether a side's option box (a device bit or, last, its range) is on at first.
constexpr bool sideOptionByDefault(uint32_t box)
{
    return box < CopyOption::deviceBitCount && deviceBits[box].byDefault;
}

// The resize question before a copy onto a larger target: which one to ask.
struct ResizeQuestion {
    enum Value : uint32_t {
        none = 0,
        // A whole-drive copy or an image restore: only the drive as a whole grows.
        wholeDrive = 1,
        // A drive source whose named partition grows.
        namedPartition = 2,
        // A partition source.
        partition = 3,
    };
};

// A partition or drive index that names none; for a partition, the whole drive.
constexpr uint32_t noIndex = 0xFFFFFFFF;

// Sizes in the wizard and its boxes count blocks of this many bytes.
constexpr uint32_t blockBytes = 512;
