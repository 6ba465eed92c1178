/*
 * Checks the table of host functions that is looked up by name: its order and size, the exact
 * matching of names, the entries that may be filled later, and the loader entries. Most checks go
 * through hostFunctionAddress, which answers a 32-bit address or 0. The loader test calls what it
 * finds there, taking a library handle first and using it for each further lookup. The last test
 * calls the date and time functions directly.
 */
#include "hostkernel/HostDrives.h"
#include "hostkernel/HostFiles.h"
#include "hostkernel/HostFunctions.h"
#include "platform/hostcall/HostCall.h"

#include <gtest/gtest.h>

#include <string>

using namespace HostKernel;

TEST(HostFunctionsTest, TheTableHoldsItsThirtyOneNamesInOrder)
{
    char const* const names[] = {
        "getMouseEvent", "getKeyboardEvent", "w32DriveOpen", "w32DriveClose", "w32DriveRead", "w32DriveWrite",
        "w32DriveBlockSize", "w32DriveBlockCount", "w32DriveGetInfo", "w32DriveSetLock", "w32DriveUpdate",
        "w32DriveDismount", "w32DriveType", "w32FreeSpace", "w32getDate", "w32getTime", "w32FileOpen",
        "w32FileCreate", "w32FileClose", "w32FileWrite", "w32FileRead", "w32FileSeek", "w32FilePos",
        "w32FileGetSize", "w32FileSetSize", "w32GetLogicalDrives", "FreeLibrary", "LoadLibrary", "GetProcAddress",
        "ddLockVideo", "ddUnlockVideo",
    };
    // Stops the test on a size mismatch, since the loop below would otherwise index past the end
    // of names.
    ASSERT_EQ(std::size(names), size_t(hostFunctionCount));
    for (uint32_t i = 0; i < hostFunctionCount; ++i)
        EXPECT_STREQ(hostFunctionName(i), names[i]) << i;
    EXPECT_EQ(hostFunctionName(hostFunctionCount), nullptr);
}

TEST(HostFunctionsTest, ANameIsFoundOnlyWhenItMatchesExactly)
{
    EXPECT_EQ(hostFunctionAddress("w32DriveOpen"), uint32_t(reinterpret_cast<uintptr_t>(&w32DriveOpen)));
    EXPECT_EQ(hostFunctionAddress("w32FileRead"), uint32_t(reinterpret_cast<uintptr_t>(&w32FileRead)));
    // Near misses: other case, one letter short, one letter long, empty, and a leading blank.
    for (char const* near : { "w32driveopen", "w32DriveOpe", "w32DriveOpenX", "", " w32DriveOpen" })
        EXPECT_EQ(hostFunctionAddress(near), 0u) << near;
    EXPECT_EQ(hostFunctionAddress(nullptr), 0u);

    // The display and input entries are there once their code fills them.
    EXPECT_EQ(hostFunctionAddress("ddLockVideo"), 0u);
    // Only the address of marker matters; it is never called. The entry is set to null again
    // below, because the address would be dangling after this test.
    int marker = 0;
    EXPECT_TRUE(setHostFunction("ddLockVideo", &marker));
    EXPECT_EQ(hostFunctionAddress("ddLockVideo"), uint32_t(reinterpret_cast<uintptr_t>(&marker)));
    EXPECT_TRUE(setHostFunction("ddLockVideo", nullptr));
    // An entry that has its own function refuses a new one and keeps its address.
    EXPECT_FALSE(setHostFunction("w32DriveOpen", &marker));
    EXPECT_EQ(hostFunctionAddress("w32DriveOpen"), uint32_t(reinterpret_cast<uintptr_t>(&w32DriveOpen)));
}

TEST(HostFunctionsTest, TheLoaderEntriesHandOutOnlyTheHostsOwnFunctionSet)
{
    // The entries are called through the addresses the table gives out, cast to the types in
    // HostCall, so a mismatch between table and types would show here.
    auto load = reinterpret_cast<HostCall::LoadLibrary>(uintptr_t(hostFunctionAddress("LoadLibrary")));
    auto find = reinterpret_cast<HostCall::GetProcAddress>(uintptr_t(hostFunctionAddress("GetProcAddress")));
    auto release = reinterpret_cast<HostCall::FreeLibrary>(uintptr_t(hostFunctionAddress("FreeLibrary")));
    uint32_t const library = load(HostCall::fileSystemLibrary);
    ASSERT_NE(library, 0u);
    EXPECT_EQ(find(library, HostCall::FileSystem::listOpenName), reinterpret_cast<void*>(&hostFsListOpen));
    EXPECT_EQ(find(library, HostCall::FileSystem::openFileName), reinterpret_cast<void*>(&hostFsOpenFile));
    EXPECT_EQ(find(library, "system"), nullptr);
    // A handle that load did not give out finds nothing, even for a name that exists.
    EXPECT_EQ(find(library + 1, HostCall::FileSystem::listOpenName), nullptr);
    for (char const* other : { "libc.so.6", "kernel32.dll", "HOSTFS", "" })
        EXPECT_EQ(load(other), 0u) << other;
    EXPECT_EQ(load(nullptr), 0u);
    EXPECT_EQ(release(library), 1u);
    EXPECT_EQ(release(0), 0u);
}

TEST(HostFunctionsTest, TheDateAndTimeAreLocalAndPlausible)
{
    // The time fields start at -1 because 0 is a valid hour, minute and second; a field left
    // unwritten would otherwise pass.
    int32_t year = 0, month = 0, day = 0, hour = -1, minute = -1, second = -1;
    w32getDate(&year, &month, &day);
    w32getTime(&hour, &minute, &second);
    EXPECT_GE(year, 2024);
    EXPECT_TRUE(month >= 1 && month <= 12);
    EXPECT_TRUE(day >= 1 && day <= 31);
    EXPECT_TRUE(hour >= 0 && hour <= 23);
    EXPECT_TRUE(minute >= 0 && minute <= 59);
    // 60 is allowed for a leap second.
    EXPECT_TRUE(second >= 0 && second <= 60);
    // Null outputs must be accepted; the check is that the call returns.
    w32getDate(nullptr, nullptr, nullptr);
}
