#pragma once

#include "gui/base/ContainerInt.h"
#include "gui/widgets/Container.h"
#include "gui/widgets/Label.h"
#include "runtime/Object.h"
#include "runtime/Ref.h"
#include "runtime/String.h"
#include "runtime/TList.h"

#include <cstdint>

using LabelList = TList<Ref<Label>>;

// A titled box of caption and value rows that the drive, partition and image pages
// place beside their lists. The owner sets the captions once and the values when
// its cursor moves; the table knows nothing of drives. Row numbers count from 0;
// a row at or past the row count is ignored.
class DriveInfoTable : public Object, public virtual ContainerInt {
public:
    // A box at least width pixels wide with rows empty captions and values.
    DriveInfoTable(Ref<String> title, uint32_t rows, uint32_t width);
    ~DriveInfoTable() override;

    Ref<Comp> comp() override;

    virtual void setCaptionEllipsis(uint32_t row, bool ellipsis);
    virtual void setValueEllipsis(uint32_t row, bool ellipsis);
    virtual void setTitleEllipsis(bool ellipsis);
    virtual void setTitle(Ref<String> title);
    virtual void setCaption(uint32_t row, Ref<String> caption);
    virtual void setValue(uint32_t row, Ref<String> value);

private:
    Ref<Label> m_title;
    Ref<Container> m_box;
    Ref<LabelList> m_captions;
    Ref<LabelList> m_values;
};
