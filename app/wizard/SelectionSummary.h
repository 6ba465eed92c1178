#pragma once

#include "gui/base/ContainerInt.h"
#include "gui/widgets/Container.h"
#include "gui/widgets/ImageField.h"
#include "gui/widgets/Label.h"
#include "gui/widgets/Table.h"
#include "runtime/Object.h"
#include "runtime/Ref.h"
#include "runtime/String.h"

#include <cstdint>

// The panel beside the wizard that lists the four steps of a copy set-up (copy
// type, source, target, options) with what has been chosen for each, highlights
// the step shown, and carries four information lines. The controller tells it
// every change; it reads nothing itself. Texts may be empty Refs.
class SelectionSummary : public Object, public virtual ContainerInt {
public:
    // Empty Ref when memory is short.
    static Ref<SelectionSummary> create();
    ~SelectionSummary() override;

    Ref<Comp> comp() override;

    // The display name of a copy type (source kind, target kind: 1 drive,
    // 2 partition, 3 image).
    static Ref<String> copyTypeText(uint32_t sourceKind, uint32_t targetKind);

    void showCopyType(uint32_t sourceKind, uint32_t targetKind);
    void clearCopyType();
    // An image, on a partition of a drive; the drive is left out when its text is empty.
    void showSourceImageOn(Ref<String> drive, Ref<String> partition, Ref<String> image);
    void showSourcePartition(Ref<String> drive, Ref<String> partition);
    void showSourceDrive(Ref<String> drive);
    void clearSource();
    void showSourceImage(Ref<String> image);
    void showTargetImageOn(Ref<String> drive, Ref<String> partition, Ref<String> image);
    void showTargetPartition(Ref<String> drive, Ref<String> partition);
    void showTargetDrive(Ref<String> drive);
    void clearTarget();
    void showTargetImage(Ref<String> image);
    void clearOptions();
    void showOptions(Ref<String> text);
    // Step 0 copy type, 1 source, 2 target, 3 options; any other step highlights none.
    void highlightStep(uint32_t step);
    // Lines 0 to 3; other lines are left alone.
    void setInfo(uint32_t line, Ref<String> text);

    // The grid: column 0 the captions, 1 the values, 3 the information lines;
    // rows 1 to 4 the steps.
    Ref<Table> table() { return m_table; }

private:
    static constexpr uint32_t steps = 4;

    SelectionSummary() = default;
    bool build();
    // One icon and label pair appended to a value cell.
    void addValue(uint32_t row, Ref<Image> icon, Ref<String> text);
    // Empties the value cell of a row (1 to 4) and sets its layout again.
    void clearCell(uint32_t row);
    void showImageOn(uint32_t row, Ref<String> drive, Ref<String> partition, Ref<String> image);
    void showPartition(uint32_t row, Ref<String> drive, Ref<String> partition);
    void showOne(uint32_t row, Ref<Image> icon, Ref<String> text);

    Ref<Container> m_box;
    Ref<Table> m_table;
    Ref<Label> m_stepCaptions[steps];
    Ref<ImageField> m_stepIcons[steps];
    Ref<Label> m_stepValues[steps];
    Ref<Label> m_infoLines[steps];
};
