#include "hostkernel/devices/HostFunctions.h"
#include "hostkernel/devices/HostDrives.h"
#include "hostkernel/devices/HostFiles.h"
#include "platform/hostcall/HostCall.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

using namespace HostKernel;

TEST(HostFunctionsTest, TheTableHoldsItsThirtyOneNamesInOrder)
{
    char const* const names[] = {
        "getMouseEvent",       "getKeyboardEvent",  "w32DriveOpen",       "w32DriveClose",   "w32DriveRead",
        "w32DriveWrite",       "w32DriveBlockSize", "w32DriveBlockCount", "w32DriveGetInfo", "w32DriveSetLock",
        "w32DriveUpdate",      "w32DriveDismount",  "w32DriveType",       "w32FreeSpace",    "w32getDate",
        "w32getTime",          "w32FileOpen",       "w32FileCreate",      "w32FileClose",    "w32FileWrite",
        "w32FileRead",         "w32FileSeek",       "w32FilePos",         "w32FileGetSize",  "w32FileSetSize",
        "w32GetLogicalDrives", "FreeLibrary",       "LoadLibrary",        "GetProcAddress",  "ddLockVideo",
        "ddUnlockVideo",
    };
    ASSERT_EQ(std::size(names), size_t(hostFunctionCount));
    for (uint32_t i = 0; i < hostFunctionCount; ++i)
        EXPECT_STREQ(hostFunctionName(i), names[i]) << i;
    EXPECT_EQ(hostFunctionName(hostFunctionCount), nullptr);
}

TEST(HostFunctionsTest, ANameIsFoundOnlyWhenItMatchesExactly)
{
    EXPECT_EQ(hostFunctionAddress("w32DriveOpen"), uint32_t(reinterpret_cast<uintptr_t>(&w32DriveOpen)));
    EXPECT_EQ(hostFunctionAddress("w32FileRead"), uint32_t(reinterpret_cast<uintptr_t>(&w32FileRead)));
    for (char const* near : { "w32driveopen", "w32DriveOpe", "w32DriveOpenX", "", " w32DriveOpen" })
        EXPECT_EQ(hostFunctionAddress(near), 0u) << near;
    EXPECT_EQ(hostFunctionAddress(nullptr), 0u);

    // The display and input entries are there once their code fills them.
    EXPECT_EQ(hostFunctionAddress("ddLockVideo"), 0u);
    int marker = 0;
    EXPECT_TRUE(setHostFunction("ddLockVideo", &marker));
    EXPECT_EQ(hostFunctionAddress("ddLockVideo"), uint32_t(reinterpret_cast<uintptr_t>(&marker)));
    EXPECT_TRUE(setHostFunction("ddLockVideo", nullptr));
    EXPECT_FALSE(setHostFunction("w32DriveOpen", &marker));
    EXPECT_EQ(hostFunctionAddress("w32DriveOpen"), uint32_t(reinterpret_cast<uintptr_t>(&w32DriveOpen)));
}

TEST(HostFunctionsTest, TheLoaderEntriesHandOutOnlyTheHostsOwnFunctionSet)
{
    auto load = reinterpret_cast<HostCall::LoadLibrary>(uintptr_t(hostFunctionAddress("LoadLibrary")));
    auto find = reinterpret_cast<HostCall::GetProcAddress>(uintptr_t(hostFunctionAddress("GetProcAddress")));
    auto release = reinterpret_cast<HostCall::FreeLibrary>(uintptr_t(hostFunctionAddress("FreeLibrary")));
    uint32_t const library = load(HostCall::fileSystemLibrary);
    ASSERT_NE(library, 0u);
    EXPECT_EQ(find(library, HostCall::FileSystem::listOpenName), reinterpret_cast<void*>(&hostFsListOpen));
    EXPECT_EQ(find(library, HostCall::FileSystem::openFileName), reinterpret_cast<void*>(&hostFsOpenFile));
    EXPECT_EQ(find(library, "system"), nullptr);
    EXPECT_EQ(find(library + 1, HostCall::FileSystem::listOpenName), nullptr);
    for (char const* other : { "libc.so.6", "kernel32.dll", "HOSTFS", "" })
        EXPECT_EQ(load(other), 0u) << other;
    EXPECT_EQ(load(nullptr), 0u);
    EXPECT_EQ(release(library), 1u);
    EXPECT_EQ(release(0), 0u);
}

TEST(HostFunctionsTest, TheDateAndTimeAreLocalAndPlausible)
{
    int32_t year = 0, month = 0, day = 0, hour = -1, minute = -1, second = -1;
    w32getDate(&year, &month, &day);
    w32getTime(&hour, &minute, &second);
    EXPECT_GE(year, 2024);
    EXPECT_TRUE(month >= 1 && month <= 12);
    EXPECT_TRUE(day >= 1 && day <= 31);
    EXPECT_TRUE(hour >= 0 && hour <= 23);
    EXPECT_TRUE(minute >= 0 && minute <= 59);
    EXPECT_TRUE(second >= 0 && second <= 60);
    w32getDate(nullptr, nullptr, nullptr);
}

TEST(HostFunctionsTest, TheDateAndTimeFollowTheLocalTimeZone)
{
    // Five and a half hours east of UTC: neither the hour nor the minute is UTC's.
    char const* const saved = getenv("TZ");
    std::string const savedZone = saved ? saved : "";
    setenv("TZ", "KRV-5:30", 1);
    tzset();
    std::vector<int32_t> got;
    std::vector<std::vector<int32_t>> expected;
    for (int attempt = 0; attempt < 2; ++attempt) {
        time_t const before = time(nullptr);
        int32_t year = 0, month = 0, day = 0, hour = -1, minute = -1, second = -1;
        w32getDate(&year, &month, &day);
        w32getTime(&hour, &minute, &second);
        time_t const after = time(nullptr);
        got = { year, month, day, hour, minute, second };
        expected.clear();
        for (time_t moment : { before, after }) {
            tm local {};
            localtime_r(&moment, &local);
            expected.push_back(
                { local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec });
        }
        // Read again when a second ended between the two calls.
        if (got == expected[0] || got == expected[1])
            break;
    }
    if (saved)
        setenv("TZ", savedZone.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
    EXPECT_TRUE(got == expected[0] || got == expected[1])
        << testing::PrintToString(got) << " against " << testing::PrintToString(expected);
}
