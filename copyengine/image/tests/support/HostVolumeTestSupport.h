#pragma once

// A host volume for the image tests: a scratch directory offered as drive C:
// through the host's own file functions, and the engine log captured.

#include "copyengine/image/tests/support/ImageTestSupport.h"
#include "hostkernel/devices/HostDeviceCatalog.h"
#include "hostkernel/devices/HostFiles.h"
#include "hostkernel/devices/HostFunctions.h"
#include "hostkernel/devices/tests/support/HostDeviceTestSupport.h"
#include "platform/oshostfs/W32FileSys.h"

#include <string>
#include <sys/stat.h>

namespace hostvolume {

constexpr uint32_t driveC = 2;

// Answers the kernel's lookups of host functions with the host's own, and the
// tick count with 0.
inline void offerHostFunctions(FakeKernel& kernel)
{
    kernel.answer(KernelCall::sysInfo, [](KernelCallBlock& block) {
        block.result = 0;
        if (block.sysArgs[0] == 0x20010)
            block.result = HostKernel::hostFunctionAddress(reinterpret_cast<char const*>(block.sysArgs[1]));
    });
}

inline bool isFile(std::string const& path)
{
    struct stat status;
    return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// The permission bits; all ones when the path is not there.
inline uint32_t modeOf(std::string const& path)
{
    struct stat status;
    return stat(path.c_str(), &status) == 0 ? uint32_t(status.st_mode & 07777) : 0xFFFFFFFF;
}

class HostVolumeTest : public imagetest::ImageTest {
protected:
    void SetUp() override
    {
        imagetest::ImageTest::SetUp();
        Log::instance()->setLevel(LogLevel::Warning);
        offerHostFunctions(*kernel);
        volume = scratch.path("volume");
        HostDeviceTest::makeDirectory(volume);
        HostKernel::HostDeviceCatalog::instance().configure({}, { volume }, false);
        fs = W32FileSys::create();
        ASSERT_TRUE(fs);
    }

    void TearDown() override
    {
        fs.release();
        HostKernel::HostDeviceCatalog::instance().reset();
        EXPECT_EQ(HostKernel::openFileCount(), 0u);
        imagetest::ImageTest::TearDown();
    }

    // The host path of a path below the volume ("/" between components).
    std::string hostPath(std::string const& below) const { return volume + "/" + below; }

    HostDeviceTest::ScratchDirectory scratch;
    std::string volume;
    Ref<W32FileSys> fs;
};

}
