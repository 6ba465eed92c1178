#pragma once

// Helpers of the FAT directory, file and format tests: a fixed clock and a fixed
// random source in place of the platform's, the engine log captured, volumes
// opened on image files that mkfs.fat made, and the mtools oracles.

#include "copyengine/fat/FATDirBase.h"
#include "copyengine/fat/FATVolume.h"
#include "copyengine/fat/FatDirEntry.h"
#include "copyengine/fat/FatFile.h"
#include "copyengine/fat/tests/support/FatTestSupport.h"
#include "copyengine/image/tests/support/ImageTestSupport.h"
#include "disk/tests/support/FakeBlockDev.h"
#include "platform/clock/RTC.h"
#include "platform/random/Random.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace fatfiles {

// 17 May 2024, 13:45:30: date 0x58B1, time 0x6DAF.
constexpr uint16_t fixedDate = (2024 - 1980) << 9 | 5 << 5 | 17;
constexpr uint16_t fixedTime = 13 << 11 | 45 << 5 | 30 / 2;
constexpr uint32_t fixedSerial = 0xC0FFEE42;

class FixedClock final : public RTC {
public:
    void getDate(uint32_t* year, uint32_t* month, uint32_t* day) override
    {
        *year = 2024;
        *month = 5;
        *day = 17;
    }
    uint32_t spare() override { return 0; }
    void getTime(uint32_t* hour, uint32_t* minute, uint32_t* second) override
    {
        *hour = 13;
        *minute = 45;
        *second = 30;
    }
};

class FixedRandom final : public Random {
public:
    void seed(uint32_t) override {}
    uint32_t next(uint32_t) override { return fixedSerial; }
};

inline Ref<RTC> makeFixedClock()
{
    return Ref<RTC>(new FixedClock());
}

inline Ref<Random> makeFixedRandom()
{
    return Ref<Random>(new FixedRandom());
}

inline Ref<String> text(std::string const& value)
{
    return String::create(value.c_str());
}

inline std::string str(Ref<String> const& value)
{
    if (!value)
        return "<empty>";
    std::string out(value->length(), '\0');
    value->copyTo(0, value->length(), out.data());
    return out;
}

// The fake kernel, the captured log, the fixed clock and random source, and a
// scratch directory for image files.
class FatFilesTest : public imagetest::ImageTest {
protected:
    void SetUp() override
    {
        imagetest::ImageTest::SetUp();
        RTC::setFactory(&makeFixedClock);
        Random::setFactory(&makeFixedRandom);
    }

    void TearDown() override
    {
        RTC::setFactory(nullptr);
        Random::setFactory(nullptr);
        imagetest::ImageTest::TearDown();
    }

    // An image of `sectors` blocks made by mkfs.fat with one sector per cluster
    // (FAT12: 4000, FAT16: 16384, FAT32: 70000 blocks make small volumes).
    std::string makeFat(uint32_t fatBits, std::string const& name = "volume.img")
    {
        uint32_t const sectors = fatBits == 12 ? 4000 : fatBits == 16 ? 16384 : 70000;
        std::string const image = scratch.path(name);
        EXPECT_TRUE(fattest::makeImage(image, sectors, "-F " + std::to_string(fatBits) + " -s 1"));
        return image;
    }

    static Ref<FATVolume> open(std::string const& image)
    {
        Ref<ImageFileBlockDev> device = ImageFileBlockDev::open(image);
        EXPECT_TRUE(device);
        return device ? FATVolume::create(device) : Ref<FATVolume>();
    }

    static std::string mtools(std::string const& command)
    {
        return fattest::run("MTOOLS_SKIP_CHECK=1 MTOOLS_NO_VFAT=0 " + command).output;
    }

    // mcopy reads every file as written, and fsck.fat finds the volume clean.
    void expectFilesReadAndClean(std::string const& image, std::map<std::string, std::string> const& files)
    {
        for (auto const& [path, bytes] : files) {
            std::string const extracted = scratch.path("extracted");
            std::remove(extracted.c_str());
            mtools("mcopy -n -i " + fattest::quoted(image) + " " + fattest::quoted("::/" + path) + " "
                   + fattest::quoted(extracted));
            EXPECT_TRUE(fattest::readFile(extracted) == bytes) << path;
        }
        fattest::FsckReport const report = fattest::fsck(image);
        EXPECT_TRUE(report.clean) << report.output;
    }

    fattest::ScratchDir scratch;
};

// Writes the whole buffer; false when the file took less.
inline bool writeAll(FatFile& file, std::string const& bytes)
{
    return file.write(bytes.data(), uint32_t(bytes.size())) == bytes.size();
}

inline std::string readAll(FatFile& file)
{
    std::string bytes(size_t(file.getSize()), '\0');
    file.seek(0, false);
    uint32_t const got = file.read(bytes.data(), uint32_t(bytes.size()));
    bytes.resize(got);
    return bytes;
}

// Bytes that differ from one position to the next.
inline std::string pattern(size_t length, uint32_t seed)
{
    std::string bytes(length, '\0');
    uint32_t state = seed * 2654435761u + 1;
    for (char& c : bytes) {
        state = state * 1103515245u + 12345u;
        c = char(state >> 16);
    }
    return bytes;
}

}
