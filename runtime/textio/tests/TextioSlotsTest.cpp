// Other images call the text layer's interfaces by slot: each operation stands in
// the slot its number gives it, the destructor before the first. MemOutStrm is an
// OutStrm: its own operations follow OutStrm::write.
#include "runtime/OutStrm.h"
#include "runtime/textio/CharPrinter.h"
#include "runtime/textio/CharReader.h"
#include "runtime/textio/CharScanner.h"
#include "runtime/textio/CharWriter.h"
#include "runtime/textio/MemOutStrm.h"
#include "testsupport/SlotOrder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using TestKit::member;
using TestKit::slot;

TEST(TextioSlots, CharPrinterOperationsStandInTheirNumberedSlots)
{
    using Printed = Ref<CharPrinter>;
    std::vector<TestKit::Slot> const table = {
        slot(1, "<< text", member<Printed(char const*)>(&CharPrinter::operator<<)),
        slot(2, "<< pointer", member<Printed(void const*)>(&CharPrinter::operator<<)),
        slot(3, "<< object", member<Printed(Ref<RefCount>)>(&CharPrinter::operator<<)),
        slot(4, "<< printable", member<Printed(Ref<Printable>)>(&CharPrinter::operator<<)),
        slot(5, "<< String", member<Printed(Ref<String>)>(&CharPrinter::operator<<)),
        slot(6, "<< i64", member<Printed(int64_t)>(&CharPrinter::operator<<)),
        slot(7, "<< u64", member<Printed(uint64_t)>(&CharPrinter::operator<<)),
        slot(8, "<< i32", member<Printed(int32_t)>(&CharPrinter::operator<<)),
        slot(9, "<< u32", member<Printed(uint32_t)>(&CharPrinter::operator<<)),
        slot(10, "<< i16", member<Printed(int16_t)>(&CharPrinter::operator<<)),
        slot(11, "<< u16", member<Printed(uint16_t)>(&CharPrinter::operator<<)),
        slot(12, "<< i8", member<Printed(int8_t)>(&CharPrinter::operator<<)),
        slot(13, "<< u8", member<Printed(uint8_t)>(&CharPrinter::operator<<)),
        slot(14, "<< bool", member<Printed(bool)>(&CharPrinter::operator<<)),
        slot(15, "<< char", member<Printed(char)>(&CharPrinter::operator<<)),
        slot(16, "width", &CharPrinter::width),
        slot(17, "fill", &CharPrinter::fill),
        slot(18, "maxWidth", &CharPrinter::maxWidth),
        slot(19, "radix", &CharPrinter::radix),
        slot(20, "dec", &CharPrinter::dec),
        slot(21, "hex", &CharPrinter::hex),
        slot(22, "bin", &CharPrinter::bin),
        slot(23, "group", &CharPrinter::group),
        slot(24, "plus", &CharPrinter::plus),
        slot(25, "endl", &CharPrinter::endl),
        slot(26, "formFeed", &CharPrinter::formFeed),
        slot(27, "finishItem", &CharPrinter::finishItem),
        slot(28, "resetFormat", &CharPrinter::resetFormat),
    };
    EXPECT_EQ(TestKit::misplacedSlots(TestKit::firstSlotEntry<Object>(), table), std::vector<std::string>());
}

TEST(TextioSlots, CharWriterOperationsStandInTheirNumberedSlots)
{
    std::vector<TestKit::Slot> const table = {
        slot(1, "put", &CharWriter::put),
        slot(2, "write", &CharWriter::write),
        slot(3, "newline", &CharWriter::newline),
        slot(4, "writeLine", &CharWriter::writeLine),
    };
    EXPECT_EQ(TestKit::misplacedSlots(TestKit::firstSlotEntry<Object>(), table), std::vector<std::string>());
}

TEST(TextioSlots, CharReaderOperationsStandInTheirNumberedSlots)
{
    std::vector<TestKit::Slot> const table = {
        slot(1, "peek", &CharReader::peek),
        slot(2, "readWord", &CharReader::readWord),
        slot(3, "readChar", &CharReader::readChar),
        slot(4, "readLine", &CharReader::readLine),
    };
    EXPECT_EQ(TestKit::misplacedSlots(TestKit::firstSlotEntry<Object>(), table), std::vector<std::string>());
}

TEST(TextioSlots, CharScannerOperationsStandInTheirNumberedSlots)
{
    std::vector<TestKit::Slot> const table = {
        slot(1, "readWord", &CharScanner::readWord),
        slot(2, "readChar", &CharScanner::readChar),
        slot(3, "readInt(radix)", member<bool(int32_t*, uint32_t)>(&CharScanner::readInt)),
        slot(4, "readUInt(radix)", member<bool(uint32_t*, uint32_t)>(&CharScanner::readUInt)),
        slot(5, "readInt", member<bool(int32_t*)>(&CharScanner::readInt)),
        slot(6, "readUInt", member<bool(uint32_t*)>(&CharScanner::readUInt)),
        slot(7, "readBool", &CharScanner::readBool),
        slot(8, "readLine", &CharScanner::readLine),
    };
    EXPECT_EQ(TestKit::misplacedSlots(TestKit::firstSlotEntry<Object>(), table), std::vector<std::string>());
}

TEST(TextioSlots, MemOutStrmOperationsStandInTheirNumberedSlotsAfterOutStrms)
{
    std::vector<TestKit::Slot> const table = {
        slot(1, "seek", &MemOutStrm::seek),     slot(2, "size", &MemOutStrm::size),
        slot(3, "resize", &MemOutStrm::resize), slot(4, "capacity", &MemOutStrm::capacity),
        slot(5, "data", &MemOutStrm::data),
    };
    EXPECT_EQ(TestKit::misplacedSlots(TestKit::firstSlotEntry<OutStrm>(), table), std::vector<std::string>());
}
