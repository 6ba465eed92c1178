#pragma once

// A place that keeps images for the tests: a FAT16 or FAT32 volume made by
// mkfs.fat in an image file, or a host volume (a scratch directory as drive C:),
// with the tools that read back what was stored there.

#include "copyengine/CachedBlockDev.h"
#include "copyengine/image/FSImageAccessorFactory.h"
#include "copyengine/image/W32ImageAccessor.h"

#include "copyengine/image/tests/support/HostVolumeTestSupport.h"
#include "copyengine/image/tests/support/StoreTestSupport.h"

#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace placetest {

using namespace fatfiles;

// fat16Cached: a FAT16 volume behind a write-back CachedBlockDev, as the image
// functions put one in front of every FAT volume that holds images.
enum class Place { fat16, fat32, fat16Cached, host };

// The boot medium holds the folder decoration's text; its icon is missing.
inline std::string const desktopIni = "[.ShellClassInfo]\r\nIconResource=korvane.ico,0\r\n";

// Serves "__desktop.ini" as the boot medium's one embedded file.
inline void offerDesktopIni(FakeKernel& kernel)
{
    static uint32_t position = 0;
    constexpr uint32_t handle = 77;
    kernel.answer(KernelCall::openEmbFile, [](KernelCallBlock& block) {
        bool const known = std::string(block.embFileName) == "__desktop.ini";
        block.result = known ? handle : 0;
        block.errorCode = known ? 0u : uint32_t(KernelError::addonFileNotFound);
        position = 0;
    });
    kernel.answer(KernelCall::embFileSize, [](KernelCallBlock& block) {
        block.result = block.embFileHandle == handle ? uint32_t(desktopIni.size()) : 0;
    });
    kernel.answer(KernelCall::readEmbFile, [](KernelCallBlock& block) {
        uint32_t const count = std::min<uint32_t>(block.embFileCount, uint32_t(desktopIni.size()) - position);
        std::memcpy(block.transferBuffer, desktopIni.data() + position, count);
        position += count;
        block.result = count;
    });
}

// What one case writes: its streams' bytes, and whether the last stays unfinished.
struct StreamPlan {
    uint64_t start;
    bool volume;
    std::string bytes;
    uint64_t blockCount;
    uint64_t highest;
    bool finished;
};

class PlaceTest : public FatFilesTest, public ::testing::WithParamInterface<Place> {
protected:
    void SetUp() override
    {
        FatFilesTest::SetUp();
        Log::instance()->setLevel(LogLevel::Warning);
        offerDesktopIni(*kernel);
        if (GetParam() == Place::host) {
            hostvolume::offerHostFunctions(*kernel);
            volume = scratch.path("volume");
            HostDeviceTest::makeDirectory(volume);
            HostKernel::HostDeviceCatalog::instance().configure({}, { volume }, false);
            fs = W32FileSys::create();
            ASSERT_TRUE(fs);
        } else {
            image = makeFat(GetParam() == Place::fat32 ? 32 : 16);
            bootSector = fattest::readBytes(image, 0, 512);
        }
    }

    void TearDown() override
    {
        if (GetParam() == Place::host) {
            fs.release();
            HostKernel::HostDeviceCatalog::instance().reset();
            EXPECT_EQ(HostKernel::openFileCount(), 0u);
        }
        FatFilesTest::TearDown();
    }

    bool onFat() const { return GetParam() != Place::host; }

    // A new accessor over the place (a new volume object on FAT, so that what
    // it reads comes from the device).
    Ref<ImageAccessor> accessor()
    {
        if (!onFat())
            return W32ImageAccessor::create(fs, hostvolume::driveC);
        Ref<BlockDev> device = fatDevice();
        if (!device)
            return Ref<ImageAccessor>();
        return FSImageAccessorFactory::create(device);
    }

    // The device of the FAT image file, behind a cache of 16 blocks for fat16Cached.
    Ref<BlockDev> fatDevice()
    {
        Ref<BlockDev> file(ImageFileBlockDev::open(image));
        if (!file || GetParam() != Place::fat16Cached)
            return file;
        Ref<PMem> memory = PMem::create(0x3000, false, 0);
        if (!memory)
            return Ref<BlockDev>();
        return CachedBlockDev::create(file, true, Ref<PMemWindow>(new PMemWindow(memory, 0x1000, 0x2000)));
    }

    // The bytes of a file below the place's root ("/" between components), its
    // pieces joined, and how many pieces it has.
    std::string stored(std::string const& path, size_t* pieceCount = nullptr)
    {
        std::string joined;
        size_t count = 0;
        for (uint32_t k = 0;; ++k, ++count) {
            std::string const piece = storetest::pieceName(path, k);
            if (onFat()) {
                std::string const target = scratch.path("extracted");
                std::remove(target.c_str());
                if (fattest::run("MTOOLS_SKIP_CHECK=1 mcopy -n -i " + fattest::quoted(image) + " "
                                 + fattest::quoted("::" + piece) + " " + fattest::quoted(target) + " 2>/dev/null")
                        .exitCode
                    != 0)
                    break;
                joined += fattest::readFile(target);
            } else {
                if (!hostvolume::isFile(volume + "/" + piece))
                    break;
                joined += fattest::run("cat " + fattest::quoted(volume + "/" + piece)).output;
            }
        }
        if (pieceCount)
            *pieceCount = count;
        return joined;
    }

    // The names in a directory below the root, as mdir or ls lists them.
    std::set<std::string> listing(std::string const& directory)
    {
        std::set<std::string> names;
        std::string output;
        if (onFat())
            output = mtools("mdir -a -b -i " + fattest::quoted(image) + " " + fattest::quoted("::" + directory));
        else
            output = fattest::run("ls -A " + fattest::quoted(volume + "/" + directory)).output;
        std::istringstream lines(output);
        for (std::string line; std::getline(lines, line);) {
            if (onFat()) {
                std::string const prefix = "::/" + (directory.empty() ? "" : directory + "/");
                if (line.rfind(prefix, 0) != 0)
                    continue;
                line = line.substr(prefix.size());
                while (!line.empty() && line.back() == '/')
                    line.pop_back();
            }
            if (!line.empty())
                names.insert(line);
        }
        return names;
    }

    void expectClean()
    {
        if (!onFat())
            return;
        fattest::FsckReport const report = fattest::fsck(image);
        EXPECT_TRUE(report.clean) << report.output;
    }

    std::string image;
    std::string bootSector;
    std::string volume;
    Ref<W32FileSys> fs;
};

inline std::string placeName(::testing::TestParamInfo<Place> const& info)
{
    switch (info.param) {
    case Place::fat16:
        return "Fat16";
    case Place::fat32:
        return "Fat32";
    case Place::fat16Cached:
        return "Fat16Cached";
    default:
        return "Host";
    }
}

inline auto allPlaces()
{
    return ::testing::Values(Place::fat16, Place::fat32, Place::fat16Cached, Place::host);
}

}
