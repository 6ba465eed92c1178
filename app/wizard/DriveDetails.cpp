/*
 * Fills a table with the descriptions of one drive. makeTable() sets the captions once, and show()
 * can then be called again for each drive to put the values beside them, so the row numbers in
 * both have to agree.
 */
#include "app/wizard/DriveDetails.h"

#include "app/model/TextBuilder.h"
#include "runtime/services/TextCatalog.h"
#include "runtime/services/TextNumbers.h"

namespace DriveDetails {

namespace {

constexpr uint32_t rows = 7;

Ref<String> text(uint32_t number)
{
    return TextCatalog::globalText(number);
}

Ref<String> caption(uint32_t number)
{
    return TextBuilder().add(text(number)).add(":").text();
}

// Turns a null or empty text into N/A, so that notAvailable() can call equals() on the result
// without a null check.
Ref<String> orNotAvailable(Ref<String> value)
{
    return value && value->length() ? value : String::create("N/A");
}

bool notAvailable(Ref<String> const& value)
{
    return value->equals("N/A");
}

}

Ref<DriveInfoTable> makeTable()
{
    Ref<DriveInfoTable> table(new DriveInfoTable(text(TextNo::driveInfoTitle), rows, 200));
    if (!table)
        return table;
    table->setCaption(0, caption(TextNo::driveInfoBus));
    table->setCaption(
        1,
        TextBuilder().add(text(TextNo::driveInfoModel)).add("/").add(text(TextNo::driveInfoFirmware)).add(":").text());
    table->setCaption(2, caption(TextNo::driveInfoVendor));
    table->setCaption(3, caption(TextNo::driveInfoName));
    table->setCaption(4, caption(TextNo::driveInfoNumber));
    table->setCaption(5, caption(TextNo::driveInfoAccess));
    table->setCaption(6, caption(TextNo::driveInfoDevice));
    return table;
}

void show(DriveInfoTable& table, Ref<Disk> const& drive)
{
    // Without a drive the rows are blanked, not set to N/A, and the captions stay.
    if (!drive) {
        for (uint32_t row = 0; row < rows; ++row)
            table.setValue(row, String::create());
        return;
    }
    Ref<String> const model = orNotAvailable(drive->description1());
    Ref<String> const firmware = orNotAvailable(drive->description2());
    Ref<String> modelAndFirmware;
    // A missing half is dropped: model "AB" without firmware gives "AB", not "AB N/A". With both
    // missing this first branch yields a single "N/A".
    if (notAvailable(firmware))
        modelAndFirmware = model;
    else if (notAvailable(model))
        modelAndFirmware = firmware;
    else
        modelAndFirmware = TextBuilder().add(model).add(" ").add(firmware).text();
    table.setValue(0, orNotAvailable(drive->description0()));
    table.setValue(1, modelAndFirmware);
    // Row 1 used up two descriptions, so from here on the description number is one above the row.
    table.setValue(2, orNotAvailable(drive->description3()));
    table.setValue(3, orNotAvailable(drive->description4()));
    table.setValue(4, orNotAvailable(drive->description5()));
    table.setValue(5, orNotAvailable(drive->description6()));
    table.setValue(6, orNotAvailable(drive->description7()));
}

}
