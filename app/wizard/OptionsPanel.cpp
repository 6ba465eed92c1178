#include "app/wizard/OptionsPanel.h"
#include "app/model/CopyKinds.h"

#include "app/dialogs/RadixDigitFilter.h"
#include "app/model/AppResources.h"
#include "app/wizard/CheckTile.h"
#include "gui/compound/LayoutOf.h"
#include "gui/compound/TextCheckButton.h"
#include "gui/widgets/CheckButton.h"
#include "gui/widgets/CheckButtonEv.h"
#include "gui/widgets/Filler.h"
#include "gui/widgets/InputFld.h"
#include "gui/widgets/Label.h"
#include "gui/widgets/Spacer.h"
#include "platform/oslayout/Align.h"
#include "platform/oslayout/HLayout.h"
#include "platform/oslayout/VLayout.h"
#include "runtime/services/TextCatalog.h"
#include "runtime/services/TextNumbers.h"
#include "runtime/textio/StrConv.h"

namespace {

constexpr uint32_t fieldLength = 10;
constexpr uint32_t enabledBackground = 0xFFFFFF;
constexpr uint32_t enabledText = 0x000000;
constexpr uint32_t disabledBackground = 0x5080B0;
constexpr uint32_t disabledText = 0x06274E;
constexpr uint32_t captionColour = 0x000000;

// The general options in their column's order, with their texts.
constexpr uint32_t generalOptions[7] = { CopyOption::rush,
                                         CopyOption::care,
                                         CopyOption::verify,
                                         CopyOption::contiguousMemory,
                                         CopyOption::contiguousWrite,
                                         CopyOption::animate,
                                         CopyOption::clearBlock3 };
constexpr uint32_t generalTexts[7] = { TextNo::optionRush,
                                       TextNo::optionCare,
                                       TextNo::optionVerify,
                                       TextNo::optionContiguousMemory,
                                       TextNo::optionContiguousWrite,
                                       TextNo::optionAnimation,
                                       TextNo::optionClearMediaMarker };

Ref<String> text(uint32_t number)
{
    return TextCatalog::globalText(number);
}

Ref<TVector<Ref<String>>> lines(uint32_t first)
{
    Ref<TVector<Ref<String>>> list = TVector<Ref<String>>::create();
    for (uint32_t i = 0; list && i < 3; ++i)
        list->ins(i, text(first + i));
    return list;
}

class OptionsPage : public OptionsPanel, public EventHdlr {
public:
    OptionsPage()
    {
        lockRef();
        build();
        unlockRef();
    }

    bool complete() const { return bool(m_root); }

    Ref<Comp> comp() override { return m_root; }

    void setup(uint32_t sourceKind, uint32_t targetKind) override
    {
        bool image = sourceKind == SideKind::image || targetKind == SideKind::image;
        if (m_tile)
            m_tile->comp()->setEnabled(!image);
        if (m_keenCheck)
            m_keenCheck->comp()->setEnabled(!image);
        if (sourceKind == SideKind::image)
            disableRange(CopyOption::sourceRange, m_sourceFirst, m_sourceLast);
        if (targetKind == SideKind::image)
            disableRange(CopyOption::targetRange, m_targetFirst, m_targetLast);
    }

    void setOption(uint32_t i, bool on) override
    {
        if (i == CopyOption::keen) {
            if (m_tile)
                m_tile->selected(on);
            if (m_keenCheck)
                m_keenCheck->selected(on);
            return;
        }
        if (Ref<CheckButtonInt> box = check(i))
            box->selected(on);
    }

    bool option(uint32_t i) override
    {
        if (i == CopyOption::keen)
            return m_tile && m_tile->selected();
        Ref<CheckButtonInt> box = check(i);
        return box && box->selected();
    }

    bool optionEnabled(uint32_t i) override
    {
        if (i == CopyOption::keen)
            return m_tile && m_tile->comp()->isEnabled();
        Ref<CheckButtonInt> box = check(i);
        return box && box->comp()->isEnabled();
    }

    void setOptionEnabled(uint32_t i, bool enabled) override
    {
        if (i == CopyOption::keen) {
            if (m_tile)
                m_tile->comp()->setEnabled(enabled);
            if (m_keenCheck)
                m_keenCheck->comp()->setEnabled(enabled);
            return;
        }
        if (Ref<CheckButtonInt> box = check(i))
            box->comp()->setEnabled(enabled);
    }

    void setSourceNumbers(uint32_t first, uint32_t last) override
    {
        setNumbers(m_sourceFirst, m_sourceLast, first, last);
    }
    void sourceNumbers(uint32_t* first, uint32_t* last) override { numbers(m_sourceFirst, m_sourceLast, first, last); }
    void setTargetNumbers(uint32_t first, uint32_t last) override
    {
        setNumbers(m_targetFirst, m_targetLast, first, last);
    }
    void targetNumbers(uint32_t* first, uint32_t* last) override { numbers(m_targetFirst, m_targetLast, first, last); }

    // Only the Keenmove tile's and check box's changes reach the panel.
    void event(Ref<EventNode> const&, Ref<Event> const& event) override
    {
        if (!CheckButtonEv::cast(event))
            return;
        showRange(option(CopyOption::sourceRange), m_sourceFirst, m_sourceLast);
        showRange(option(CopyOption::targetRange), m_targetFirst, m_targetLast);
        if (m_tile && m_keenCheck)
            m_tile->selected(m_keenCheck->selected());
    }

private:
    Ref<CheckButtonInt> check(uint32_t i)
    {
        if (i >= CopyOption::count || i == CopyOption::unused || i == CopyOption::keen)
            return Ref<CheckButtonInt>();
        return m_checks[i];
    }

    static void setNumbers(Ref<InputFld> const& a, Ref<InputFld> const& b, uint32_t first, uint32_t last)
    {
        if (a)
            a->text(StrConv::str(first));
        if (b)
            b->text(StrConv::str(last));
    }

    static void numbers(Ref<InputFld> const& a, Ref<InputFld> const& b, uint32_t* first, uint32_t* last)
    {
        if (a)
            StrConv::num(a->text(), first);
        if (b)
            StrConv::num(b->text(), last);
    }

    static void showRange(bool on, Ref<InputFld> const& a, Ref<InputFld> const& b)
    {
        for (Ref<InputFld> const& field : { a, b }) {
            if (!field)
                continue;
            field->comp()->setEnabled(on);
            field->background(on ? enabledBackground : disabledBackground);
            field->color(on ? enabledText : disabledText);
        }
    }

    void disableRange(uint32_t option, Ref<InputFld> const& a, Ref<InputFld> const& b)
    {
        if (Ref<CheckButtonInt> box = check(option))
            box->comp()->setEnabled(false);
        showRange(false, a, b);
    }

    static Ref<Comp> column()
    {
        Ref<Comp> comp = Comp::create();
        if (!comp)
            return comp;
        LayoutItem* item = layoutOf(comp);
        item->setExpand(true, true);
        item->setStretch(1, 1);
        comp->setLayout(VLayout::create());
        item->setAlignment(Align::left, Align::top);
        item->setInsets(0, 0, 0, 0);
        item->setSpacing(5, 5);
        comp->setTransparent(true);
        return comp;
    }

    static Ref<Label> caption(uint32_t number, Ref<Font> const& font)
    {
        Ref<Label> label = Label::create(text(number));
        if (label) {
            if (font)
                label->font(font);
            label->color(captionColour);
        }
        return label;
    }

    Ref<TextCheckButton> makeCheck(uint32_t option, uint32_t textNumber, bool on, Ref<Font> const& font)
    {
        Ref<TextCheckButton> box = TextCheckButton::create(text(textNumber), on);
        if (box && font)
            box->setFont(font);
        m_checks[option] = box;
        return box;
    }

    static Ref<InputFld> rangeField(uint32_t width, Ref<Font> const& font)
    {
        Ref<InputFld> field = InputFld::create(width);
        if (!field)
            return field;
        field->maxLength(fieldLength);
        field->inputFilter(Ref<CharFilter>(new RadixDigitFilter(RadixDigitFilter::decimal)));
        field->comp()->setEnabled(false);
        field->background(disabledBackground);
        field->color(disabledText);
        if (font)
            field->font(font);
        return field;
    }

    static Ref<Comp> numberRow(Ref<String> const& labelText, Ref<InputFld> const& field, Ref<Font> const& font)
    {
        Ref<Comp> row = Comp::create();
        if (!row)
            return row;
        row->setLayout(HLayout::create());
        if (Ref<Label> label = Label::create(labelText)) {
            if (font)
                label->font(font);
            row->ins(label);
        }
        if (Ref<Spacer> gap = Spacer::create(Dim(5, 5)))
            row->ins(gap);
        if (field)
            row->ins(field);
        return row;
    }

    // One device column: caption, eight check boxes (the last disabled), two number rows.
    Ref<Comp> deviceColumn(uint32_t firstOption, uint32_t captionText, uint32_t fieldWidth, Ref<InputFld>* first,
                           Ref<InputFld>* last, Ref<Font> const& normal, Ref<Font> const& bold)
    {
        Ref<Comp> comp = column();
        if (!comp)
            return comp;
        if (Ref<Label> label = caption(captionText, bold))
            comp->ins(label);
        for (uint32_t i = 0; i < CopyOption::sideOptionCount; ++i) {
            Ref<TextCheckButton> box = makeCheck(firstOption + i, TextNo::deviceOptionDefault + i,
                                                 sideOptionByDefault(i), normal);
            if (!box)
                continue;
            if (i == CopyOption::sideOptionCount - 1)
                box->comp()->setEnabled(false);
            comp->ins(box);
        }
        *first = rangeField(fieldWidth, normal);
        *last = rangeField(fieldWidth, normal);
        Ref<String> firstLabel = String::create("     ");
        Ref<String> lastLabel = String::create("     ");
        if (firstLabel && lastLabel) {
            firstLabel = firstLabel->append(text(TextNo::firstBlock));
            lastLabel = lastLabel->append(text(TextNo::lastBlock));
            if (lastLabel)
                lastLabel = lastLabel->append(' ');
        }
        if (Ref<Comp> row = numberRow(firstLabel, *first, normal))
            comp->ins(row);
        if (Ref<Comp> row = numberRow(lastLabel, *last, normal))
            comp->ins(row);
        return comp;
    }

    void build()
    {
        Ref<Font> normal = appFont(AppFont::normal);
        Ref<Font> bold = appFont(AppFont::bold);
        Ref<Comp> root = Comp::create();
        Ref<Comp> row = Comp::create();
        Ref<Comp> general = column();
        if (!root || !row || !general)
            return;
        root->setLayout(VLayout::create());
        layoutOf(root)->setExpand(true, true);
        layoutOf(root)->setAlignment(Align::centre, Align::middle);
        root->setTransparent(true);
        if (Ref<Filler> filler = Filler::create(Filler::vertical, Dim(1, 1))) {
            layoutOf(filler)->setStretch(3, 3);
            root->ins(filler);
        }
        row->setTransparent(true);
        layoutOf(row)->setAlignment(Align::centre, Align::top);
        root->ins(row);
        row->setLayout(HLayout::create());
        layoutOf(row)->setExpand(true, true);
        layoutOf(row)->setSpacing(20, 20);

        for (uint32_t i = 0; i < 7; ++i)
            makeCheck(generalOptions[i], generalTexts[i], generalOptions[i] != 24, normal);

        m_tile = Ref<CheckTile>(new CheckTile(false, appImage(AppImage::keenmoveOff), lines(TextNo::keenmoveOffTitle),
                                              appImage(AppImage::keenmoveOn), lines(TextNo::keenmoveOnTitle),
                                              appImage(AppImage::keenmoveDisabled), lines(TextNo::keenmoveOffTitle)));
        m_keenCheck = CheckButton::create(Ref<ContainerInt>(m_tile), false);
        Ref<EventHdlr> handler(this);
        if (m_tile)
            m_tile->onChange()->ins(handler);
        if (m_keenCheck)
            m_keenCheck->onChange()->ins(handler);
        setOption(CopyOption::rush, false);
        setOption(CopyOption::care, false);

        if (Ref<Label> heading = caption(TextNo::generalOptions, bold))
            general->ins(heading);
        for (uint32_t option : generalOptions) {
            if (m_checks[option])
                general->ins(m_checks[option]);
        }
        if (Ref<Spacer> gap = Spacer::create(Dim(5, 5)))
            general->ins(gap);
        if (m_keenCheck)
            general->ins(m_keenCheck);
        if (Ref<Spacer> gap = Spacer::create(Dim(160, 1)))
            general->ins(gap);

        Ref<Comp> source = deviceColumn(CopyOption::sourceDeviceBits, TextNo::sourceCaption, 100, &m_sourceFirst,
                                        &m_sourceLast, normal, bold);
        Ref<Comp> target = deviceColumn(CopyOption::targetDeviceBits, TextNo::targetCaption, 80, &m_targetFirst,
                                        &m_targetLast, normal, bold);
        row->ins(general);
        if (source)
            row->ins(source);
        if (target)
            row->ins(target);
        layoutOf(row)->setFill(true, false);
        if (Ref<Filler> filler = Filler::create(Filler::vertical, Dim(1, 1))) {
            layoutOf(filler)->setStretch(3, 3);
            root->ins(filler);
        }
        m_root = root;
    }

    Ref<CheckButtonInt> m_checks[CopyOption::count];
    Ref<CheckTile> m_tile;
    Ref<CheckButton> m_keenCheck;
    Ref<InputFld> m_sourceFirst;
    Ref<InputFld> m_sourceLast;
    Ref<InputFld> m_targetFirst;
    Ref<InputFld> m_targetLast;
    Ref<Comp> m_root;
};

}

Ref<OptionsPanel> OptionsPanel::create()
{
    Ref<OptionsPage> panel(new OptionsPage());
    if (!panel || !panel->complete())
        return Ref<OptionsPanel>();
    return panel;
}
