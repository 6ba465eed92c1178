// The log lines of the module's register accessors: a command posted with one
// 16-bit write must not add a line per command.
#include "drivers/scsi/osm/OsmServices.h"

#include "runtime/tests/support/FakeKernel.h"
#include "runtime/textio/StdIO.h"
#include "runtime/textio/tests/support/TestStreams.h"

#include <gtest/gtest.h>

#include <string>

namespace {

uint32_t count(std::string const& text, std::string const& what)
{
    uint32_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

TEST(OsmServicesLog, RegisterWritesPerCommandAreSummarised)
{
    FakeKernel::start();
    stdIoStart();
    auto capture = CaptureOutStrm::create();
    StdIO::stdOut(capture);
    OsmCallbacks table = {};
    OsmServices::fillCallbacks(&table, sizeof(table));
    // An unmapped handle: nothing is touched, only the log sees the calls.
    IoHandle const none = {};
    constexpr uint32_t commands = 0x20000;
    for (uint32_t i = 0; i < commands; ++i)
        table.Write16(none, 0, uint16_t(i));
    StdIO::stdOut(Ref<OutStrm>());
    std::string const text = capture->text();
    // The first calls show, then a count now and then: a few dozen lines, not one per command.
    EXPECT_GE(count(text, "Write16"), 1u);
    EXPECT_LT(count(text, "\n"), 64u);
    EXPECT_NE(text.find("Write16 calls: "), std::string::npos);
}

}
