#include "app/wizard/ProgressPanel.h"
#include "app/model/CopyKinds.h"
#include "app/model/Palette.h"
#include "app/wizard/CaptionGap.h"

#include "app/model/AppResources.h"
#include "app/model/TextBuilder.h"
#include "app/model/TextFormat.h"
#include "gui/base/Comp.h"
#include "gui/base/EventHdlr.h"
#include "gui/base/EventNode.h"
#include "gui/base/WinTimer.h"
#include "gui/base/WinTimerEv.h"
#include "gui/compound/LayoutOf.h"
#include "gui/compound/TextCell.h"
#include "gui/widgets/Container.h"
#include "gui/widgets/Filler.h"
#include "gui/widgets/ImageField.h"
#include "gui/widgets/Label.h"
#include "gui/widgets/ProgressBar.h"
#include "gui/widgets/Spacer.h"
#include "gui/widgets/Table.h"
#include "platform/oslayout/Align.h"
#include "platform/oslayout/HLayout.h"
#include "platform/oslayout/VLayout.h"
#include "runtime/services/TextCatalog.h"
#include "runtime/services/TextNumbers.h"
#include "runtime/textio/StrConv.h"

namespace {

constexpr uint32_t valueCount = 8;
constexpr uint32_t tableRows = 4;
constexpr uint32_t animationMs = 100;
constexpr uint32_t cellColour = 0x306090;

// The value index and caption text of each row of the left and the right table.
struct Row {
    uint32_t value;
    uint32_t caption;
};
constexpr Row leftRows[tableRows] = { { 0, TextNo::blocksDoneCaption },
                                      { 2, TextNo::readErrorsCaption },
                                      { 3, TextNo::writeErrorsCaption },
                                      { 7, TextNo::verifyErrorsCaption } };
constexpr Row rightRows[tableRows] = { { 4, TextNo::elapsedCaption },
                                       { 5, TextNo::remainingCaption },
                                       { 6, TextNo::speedCaption },
                                       { 1, TextNo::bufferCaption } };

Ref<String> orEmpty(Ref<String> const& text)
{
    return text ? text : String::create();
}

Ref<Image> sideIcon(uint32_t kind, bool multi)
{
    if (kind == SideKind::drive)
        return appImage(multi ? AppImage::harddiskMulti64 : AppImage::harddisk64);
    if (kind == SideKind::partition)
        return appImage(multi ? AppImage::partitionMulti64 : AppImage::partition64);
    return appImage(AppImage::image64);
}

Ref<Comp> transparentComp(Ref<Layout> const& layout)
{
    Ref<Comp> comp = Comp::create();
    if (comp) {
        comp->setTransparent(true);
        comp->setLayout(layout);
    }
    return comp;
}

class CopyScreen : public ProgressPanel, public EventHdlr {
public:
    CopyScreen()
    {
        lockRef();
        build();
        m_timer = WinTimer::create(animationMs);
        if (m_timer)
            m_timer->onTimer()->ins(Ref<EventHdlr>(this));
        unlockRef();
    }
    ~CopyScreen() override
    {
        if (m_timer)
            m_timer->stop();
    }

    bool complete() const { return m_root && m_bar && m_status && m_percent && m_runIcon; }

    Ref<Comp> comp() override { return m_root; }

    void setIcons(uint32_t sourceKind, uint32_t targetKind, bool multi) override
    {
        if (m_sourceIcon)
            m_sourceIcon->image(sideIcon(sourceKind, false));
        if (m_targetIcon)
            m_targetIcon->image(sideIcon(targetKind, multi));
    }

    void setValue(uint32_t index, Ref<String> text) override
    {
        if (index < valueCount && m_values[index])
            m_values[index]->setText(orEmpty(text));
    }
    void setNumber(uint32_t index, uint32_t n) override { setValue(index, groupedNumber(n)); }
    void clearValue(uint32_t index) override { setValue(index, String::create()); }

    void setPercent(uint32_t percent) override
    {
        m_percent->text(orEmpty(TextBuilder().add(StrConv::str(percent)).add('%').text()));
        m_bar->value(percent);
    }
    void clearPercent() override
    {
        m_percent->text(String::create());
        m_bar->value(0);
    }
    void setStatus(Ref<String> text) override { m_status->text(orEmpty(text)); }
    void clearStatus() override { m_status->text(String::create()); }

    bool isAnimating() override { return m_animating; }
    void setAnimating(bool animating) override { m_animating = animating; }
    bool isRunning() override { return m_running; }
    void start() override
    {
        m_running = true;
        if (m_timer)
            m_timer->start();
    }
    void stop() override
    {
        m_running = false;
        if (m_timer)
            m_timer->stop();
    }
    void reset() override
    {
        for (uint32_t i = 0; i < valueCount; ++i)
            clearValue(i);
        clearPercent();
        clearStatus();
        m_runIcon->image(Ref<Image>());
    }

    // The run indicator's next frame, while data moves.
    void event(Ref<EventNode> const&, Ref<Event> const& event) override
    {
        if (!WinTimerEv::cast(event) || !m_animating)
            return;
        Ref<ImageList> frames = appAnimation(AppAnimation::run);
        uint32_t const count = frames ? frames->count() : 0;
        if (count == 0)
            return;
        if (m_runFrame >= count)
            m_runFrame = 0;
        m_runIcon->image(frames->get(m_runFrame));
        if (++m_runFrame >= count)
            m_runFrame = 0;
    }

private:
    void build()
    {
        m_root = transparentComp(VLayout::create());
        if (!m_root)
            return;
        layoutOf(m_root)->setAlignment(Align::centre, Align::top);
        if (Ref<Spacer> spacer = Spacer::create(Dim(16, 16)))
            m_root->ins(spacer);
        if (Ref<Container> row = buildValueRow())
            m_root->ins(row);
        if (Ref<Comp> column = buildBarColumn())
            m_root->ins(column);
    }

    static Ref<Table> makeTable()
    {
        Ref<Table> table = Table::create(2, tableRows);
        if (!table)
            return table;
        table->comp()->setTransparent(true);
        LayoutItem* item = layoutOf(table);
        item->setAlignment(Align::left, Align::top);
        item->setSpacing(captionGap, 2);
        return table;
    }

    void fillCaptions(Ref<Table> const& table, Row const* rows)
    {
        Ref<Font> bold = appFont(AppFont::bold);
        for (uint32_t row = 0; row < tableRows; ++row) {
            Ref<String> caption = TextBuilder().add(TextCatalog::globalText(rows[row].caption)).add(':').text();
            Ref<Label> label = Label::create(orEmpty(caption));
            if (!label)
                continue;
            if (bold)
                label->font(bold);
            table->ins(0, row, label);
        }
    }

    void fillValues(Ref<Table> const& table, Row const* rows)
    {
        Ref<Font> normal = appFont(AppFont::normal);
        for (uint32_t row = 0; row < tableRows; ++row) {
            Ref<TextCell> cell = TextCell::create(String::create());
            if (!cell)
                continue;
            cell->setColor(0);
            cell->setBackground(cellColour);
            if (normal)
                cell->setFont(normal);
            LayoutItem* item = layoutOf(cell);
            item->setAlignment(Align::right, Align::middle);
            item->setInsets(0, 0, 0, 0);
            m_values[rows[row].value] = cell;
            table->ins(1, row, cell);
        }
    }

    void fillLeftCaptions(Ref<Table> const& table) { fillCaptions(table, leftRows); }
    void fillLeftValues(Ref<Table> const& table) { fillValues(table, leftRows); }
    void fillRightCaptions(Ref<Table> const& table) { fillCaptions(table, rightRows); }
    void fillRightValues(Ref<Table> const& table) { fillValues(table, rightRows); }

    Ref<Container> buildValueRow()
    {
        Ref<Container> row = Container::create();
        if (!row)
            return row;
        row->comp()->setLayout(HLayout::create());
        LayoutItem* item = layoutOf(row);
        item->setAlignment(Align::top, Align::centre);
        item->setFill(true, false);
        item->setInsets(10, 10, 10, 10);

        if (Ref<Table> left = makeTable()) {
            fillLeftCaptions(left);
            fillLeftValues(left);
            row->comp()->ins(left);
        }

        Ref<Comp> centre = transparentComp(VLayout::create());
        Ref<Comp> icons = transparentComp(HLayout::create());
        if (centre && icons) {
            layoutOf(centre)->setAlignment(Align::top, Align::centre);
            layoutOf(icons)->setAlignment(Align::middle, Align::centre);
            m_sourceIcon = ImageField::create(appImage(AppImage::harddisk64));
            m_runIcon = ImageField::create(Ref<Image>());
            m_targetIcon = ImageField::create(appImage(AppImage::harddisk64));
            // Fixed at the first frame's size: the animation never lays the screen out again.
            Ref<ImageList> frames = appAnimation(AppAnimation::run);
            Ref<Image> first = frames ? frames->get(0) : Ref<Image>();
            if (m_runIcon && first)
                m_runIcon->fixedSize(first->size());
            if (m_sourceIcon)
                icons->ins(m_sourceIcon);
            if (m_runIcon)
                icons->ins(m_runIcon);
            if (m_targetIcon)
                icons->ins(m_targetIcon);
            centre->ins(icons);
            m_percent = Label::create(String::create());
            if (m_percent) {
                m_percent->comp()->setTransparent(true);
                m_percent->color(Palette::white);
                if (Ref<Font> large = appFont(AppFont::largeBold))
                    m_percent->font(large);
                centre->ins(m_percent);
            }
            row->comp()->ins(centre);
        }

        if (Ref<Table> right = makeTable()) {
            fillRightCaptions(right);
            fillRightValues(right);
            row->comp()->ins(right);
        }
        return row;
    }

    Ref<Comp> buildBarColumn()
    {
        m_bar = ProgressBar::create(20, Dim(3, 8), Dim(4, 4), 1, 0, 100);
        m_status = Label::create(String::create());
        if (m_status) {
            if (Ref<Font> bold = appFont(AppFont::bold))
                m_status->font(bold);
            m_status->color(Palette::white);
        }
        Ref<Comp> column = transparentComp(VLayout::create());
        Ref<Comp> statusRow = transparentComp(HLayout::create());
        if (!column || !statusRow)
            return Ref<Comp>();
        LayoutItem* item = layoutOf(column);
        item->setAlignment(Align::centre, Align::top);
        item->setSpacing(10, 10);
        item->setInsets(0, 10, 0, 10);
        if (Ref<Filler> filler = Filler::create(Filler::vertical, Dim(1, 1))) {
            layoutOf(filler)->setStretch(3, 3);
            column->ins(filler);
        }
        if (m_status) {
            statusRow->ins(m_status);
            layoutOf(statusRow)->setContentAlignment(Align::left, Align::top);
        }
        column->ins(statusRow);
        if (m_bar)
            column->ins(m_bar);
        return column;
    }

    Ref<Comp> m_root;
    Ref<TextCell> m_values[valueCount];
    Ref<ImageField> m_sourceIcon;
    Ref<ImageField> m_targetIcon;
    Ref<ImageField> m_runIcon;
    uint32_t m_runFrame = 0;
    Ref<Label> m_status;
    Ref<ProgressBar> m_bar;
    Ref<Label> m_percent;
    bool m_running = false;
    Ref<WinTimer> m_timer;
    bool m_animating = false;
};

}

Ref<ProgressPanel> ProgressPanel::create()
{
    Ref<CopyScreen> panel(new CopyScreen());
    if (!panel || !panel->complete())
        return Ref<ProgressPanel>();
    return Ref<ProgressPanel>(panel);
}
