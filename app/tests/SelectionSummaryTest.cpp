#include "app/wizard/SelectionSummary.h"

#include "app/tests/AppWindowHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

class SelectionSummaryTest : public AppWindowHarness {
protected:
    SelectionSummaryTest()
    {
        summary = SelectionSummary::create();
        show(summary, 0, 0, 600, 120);
    }

    // The children of a value cell (row 1 copy type ... 4 options): icons and labels.
    uint32_t cellItems(uint32_t row) { return summary->table()->at(1, row)->comp()->count(); }

    Ref<SelectionSummary> summary;
};

bool has(std::vector<std::string> const& lines, std::string const& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST_F(SelectionSummaryTest, CopyTypeNames)
{
    struct Case {
        uint32_t src, dst;
        char const* text;
    } const cases[] = {
        { 1, 1, "T26" },
        { 1, 2, "T27" },
        { 1, 3, "T523" },
        { 2, 1, "T28" },
        { 2, 2, "T29" },
        { 2, 3, "T524" },
        { 3, 1, "T525" },
        { 3, 2, "T526" },
        // Pairs the chooser never makes.
        { 1, 0, "T523" },
        { 2, 7, "T524" },
        { 3, 3, "T527" },
        { 0, 1, "T525" },
    };
    for (Case const& c : cases)
        EXPECT_EQ(str(SelectionSummary::copyTypeText(c.src, c.dst)), c.text) << c.src << " " << c.dst;

    EXPECT_TRUE(has(texts(), "T21 #000000"));
    summary->showCopyType(2, 3);
    EXPECT_TRUE(has(texts(), "T524 #000000"));
    summary->clearCopyType();
    EXPECT_FALSE(has(texts(), "T524 #000000"));
}

TEST_F(SelectionSummaryTest, SourceAndTargetValuesReplaceTheirCell)
{
    auto str = [](char const* text) { return String::create(text); };
    struct Case {
        char const* form;
        uint32_t items;
        std::vector<char const*> shown;
    };
    // Every form starts from a drive already shown; each icon and each label counts.
    Case const cases[] = {
        { "drive", 2, { "Disk 1" } },
        { "partition", 4, { "Part 2", "Disk 1" } },
        { "image", 2, { "backup" } },
        { "image on", 6, { "backup", "Part 2 ", "Disk 1" } },
        { "image on no drive", 4, { "backup", "Part 2 " } },
        { "clear", 2, { "T21" } },
    };
    for (uint32_t row : { 2u, 3u }) {
        bool const source = row == 2;
        for (Case const& c : cases) {
            std::string const form = c.form;
            if (source)
                summary->showSourceDrive(str("Old disk"));
            else
                summary->showTargetDrive(str("Old disk"));
            Ref<String> drive = str(form == "image on no drive" ? "" : "Disk 1");
            if (form == "drive")
                source ? summary->showSourceDrive(drive) : summary->showTargetDrive(drive);
            else if (form == "partition")
                source ? summary->showSourcePartition(drive, str("Part 2"))
                       : summary->showTargetPartition(drive, str("Part 2"));
            else if (form == "image")
                source ? summary->showSourceImage(str("backup")) : summary->showTargetImage(str("backup"));
            else if (form.compare(0, 8, "image on") == 0)
                source ? summary->showSourceImageOn(drive, str("Part 2"), str("backup"))
                       : summary->showTargetImageOn(drive, str("Part 2"), str("backup"));
            else
                source ? summary->clearSource() : summary->clearTarget();
            std::vector<std::string> const drawn = texts();
            SCOPED_TRACE(form + (source ? " as source" : " as target"));
            EXPECT_EQ(cellItems(row), c.items);
            EXPECT_EQ(cellItems(source ? 3 : 2), 2u) << "the other row is left alone";
            EXPECT_FALSE(has(drawn, "Old disk #000000"));
            for (char const* text : c.shown)
                EXPECT_TRUE(has(drawn, std::string(text) + " #000000")) << text;
        }
        source ? summary->clearSource() : summary->clearTarget();
    }
}

TEST_F(SelectionSummaryTest, OptionsAndInformationLines)
{
    summary->showOptions(String::create("Verify, Rush"));
    EXPECT_TRUE(has(texts(), "Verify, Rush #000000"));
    EXPECT_EQ(cellItems(4), 2u);
    summary->clearOptions();
    EXPECT_FALSE(has(texts(), "Verify, Rush #000000"));

    summary->setInfo(0, String::create("Version 1"));
    summary->setInfo(3, String::create("Licensed"));
    summary->setInfo(4, String::create("Nowhere"));
    std::vector<std::string> drawn = texts();
    EXPECT_TRUE(has(drawn, "Version 1 #06274e"));
    EXPECT_TRUE(has(drawn, "Licensed #06274e"));
    EXPECT_FALSE(has(drawn, "Nowhere #06274e"));
    summary->setInfo(0, Ref<String>());
    EXPECT_FALSE(has(texts(), "Version 1 #06274e"));
}

TEST_F(SelectionSummaryTest, HighlightMarksOneCaption)
{
    char const* const captions[] = { "T3", "T23", "T24", "T10" };
    for (uint32_t step = 0; step <= 4; ++step) {
        summary->highlightStep(step);
        std::vector<std::string> const drawn = texts();
        for (uint32_t i = 0; i < 4; ++i) {
            std::string const colour = i == step ? " #ffffff" : " #000000";
            EXPECT_TRUE(has(drawn, captions[i] + colour)) << "step " << step << " caption " << captions[i];
        }
    }
}

} // namespace
