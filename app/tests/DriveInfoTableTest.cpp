#include "app/wizard/DriveInfoTable.h"

#include "disk/Disk.h"
#include "disk/tests/support/DiskTestEnvironment.h"
#include "disk/tests/support/FakeBlockDev.h"
#include "gui/widgets/tests/WidgetWindow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

class DriveInfoTableTest : public WidgetTest {
protected:
    DriveInfoTableTest()
        : WidgetTest(Dim(400, 300), withFont)
    {
    }

    // The texts drawn, without positions or colours.
    std::vector<std::string> texts()
    {
        surface->take();
        impl(root)->invalidateAll();
        settle();
        std::vector<std::string> out;
        for (std::string const& line : surface->take()) {
            size_t const open = line.find('\'');
            size_t const close = line.rfind('\'');
            if (line.rfind("text ", 0) == 0 && close > open)
                out.push_back(line.substr(open + 1, close - open - 1));
        }
        return out;
    }

    static bool has(std::vector<std::string> const& list, std::string const& text)
    {
        return std::find(list.begin(), list.end(), text) != list.end();
    }
};

// A fixture drive whose description texts stand for what discovery reads.
Ref<Disk> fixtureDrive(char const* model, char const* serial)
{
    Ref<MemoryBlockDev> memory = MemoryBlockDev::create(4096);
    memory->setDescription(1, "IDE");
    memory->setDescription(2, model);
    memory->setDescription(3, "FW 1.0");
    memory->setDescription(5, serial);
    return Disk::create(memory, str("IDE000"));
}

}

// The rows show what their owner set, row by row; a row past the count is ignored,
// and setting a value again replaces it.
TEST_F(DriveInfoTableTest, RowsShowTheFixtureDrivesTexts)
{
    Ref<DriveInfoTable> table(new DriveInfoTable(str("Drive information"), 7, 200));
    show(table, 0, 0, 400, 300);
    char const* const captions[] = { "Bus:", "Model/Firmware:", "Name:", "Serial:", "Port:", "Description:", "Size:" };
    for (uint32_t row = 0; row < 7; ++row)
        table->setCaption(row, str(captions[row]));
    table->setCaption(7, str("Ghost:"));

    for (Ref<Disk> drive : { fixtureDrive("Model A", "S-111"), fixtureDrive("Model B", "S-222") }) {
        table->setValue(0, drive->description1());
        table->setValue(1, drive->description2());
        table->setValue(3, drive->description5());
        table->setValue(7, str("beyond"));
        std::vector<std::string> const shown = texts();
        EXPECT_TRUE(has(shown, "Drive information"));
        for (char const* caption : captions)
            EXPECT_TRUE(has(shown, caption)) << caption;
        EXPECT_TRUE(has(shown, "IDE"));
        EXPECT_TRUE(has(shown, toStd(drive->description2())));
        EXPECT_TRUE(has(shown, toStd(drive->description5())));
        EXPECT_FALSE(has(shown, "Ghost:"));
        EXPECT_FALSE(has(shown, "beyond"));
    }
    std::vector<std::string> const last = texts();
    EXPECT_FALSE(has(last, "Model A"));
    EXPECT_TRUE(has(last, "Model B"));

    table->setTitle(str("Partition"));
    EXPECT_TRUE(has(texts(), "Partition"));
}

// The widest caption ("Modell/Firmware:" in German) stands well apart from its
// value, as every shorter one does.
TEST_F(DriveInfoTableTest, TheWidestCaptionStandsApartFromItsValue)
{
    Ref<DriveInfoTable> table(new DriveInfoTable(str("Drive information"), 2, 200));
    show(table, 0, 0, 400, 300);
    table->setCaption(0, str("Bus:"));
    table->setCaption(1, str("Modell/Firmware:"));
    table->setValue(0, str("IDE"));
    table->setValue(1, str("Model A"));
    settle();
    // Box: title, table, filler; the table's children row by row, caption then value.
    Ref<Comp> const grid = table->comp()->child(1)->comp();
    CompImpl* const caption = impl(grid->child(2));
    CompImpl* const value = impl(grid->child(3));
    int32_t const captionEnd = caption->pos().x + int32_t(font->width(str("Modell/Firmware:")));
    EXPECT_GE(value->pos().x - captionEnd, 8);
}

// The box keeps its width with empty values; a long value is cut with "..." to the
// room its owner gives instead of widening the box.
TEST_F(DriveInfoTableTest, WidthIsKeptAndLongValuesAreShortened)
{
    Ref<DriveInfoTable> table(new DriveInfoTable(str("Info"), 7, 200));
    EXPECT_GE(impl(table)->sizeOf(0, 0, 0).width, 200u);
    EXPECT_GE(impl(table)->sizeOf(1, 0, 0).width, 200u);

    std::string const longValue(80, 'x');
    table->setCaption(0, str("Model:"));
    table->setValue(0, str(longValue.c_str()));
    EXPECT_LT(impl(table)->sizeOf(0, 0, 0).width, 300u);

    show(table, 0, 0, 220, 150);
    std::vector<std::string> const shown = texts();
    EXPECT_FALSE(has(shown, longValue));
    bool shortened = false;
    for (std::string const& text : shown)
        shortened = shortened || (text.size() > 3 && text.compare(text.size() - 3, 3, "...") == 0);
    EXPECT_TRUE(shortened);

    // Once the ellipsis is off, the value asks for its whole width.
    table->setValueEllipsis(0, false);
    EXPECT_GE(impl(table)->sizeOf(0, 0, 0).width, 80u * 6);
}
