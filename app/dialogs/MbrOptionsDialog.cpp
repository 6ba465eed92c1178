/*
 * Asks which corrections to make to a partition table and boot sector and passes the answer to an
 * MbrControl. MbrOptionsDialog builds the check boxes, geometry choice and buttons from the
 * initial and enabled options, and its options() reads the widgets back. MbrOptionsWindow keeps
 * one dialog, puts fresh content into it on each open() and listens to its buttons and keys. An
 * answer reads the options first, then closes the dialog and only then calls the control. If the
 * dialog or its content cannot be made, the control is told to skip the adjustment.
 */
#include "app/dialogs/MbrOptionsDialog.h"
#include "app/model/CopyKinds.h"
#include "app/model/Palette.h"

#include "app/dialogs/FontWidgets.h"
#include "app/dialogs/RadixDigitFilter.h"
#include "app/model/AppResources.h"
#include "app/model/MbrSettings.h"
#include "app/model/TextBuilder.h"
#include "app/model/TextFormat.h"
#include "disk/Partition.h"
#include "disk/PartitionTypes.h"
#include "gui/base/ActionEv.h"
#include "gui/base/KeyEv.h"
#include "gui/compound/LayoutOf.h"
#include "gui/compound/StdDialog.h"
#include "gui/widgets/Dialog.h"
#include "gui/widgets/Filler.h"
#include "gui/widgets/WidgetFont.h"
#include "gui/widgets/WidgetKeys.h"
#include "platform/oslayout/Align.h"
#include "platform/oslayout/HLayout.h"
#include "platform/oslayout/VLayout.h"
#include "runtime/services/TextCatalog.h"
#include "runtime/services/TextNumbers.h"
#include "runtime/textio/CharPrinter.h"
#include "runtime/textio/StdIO.h"
#include "runtime/textio/StrConv.h"

namespace {

constexpr uint32_t textColour = 0x000000;
constexpr uint32_t greyed = 0xC0C0C0;
constexpr uint32_t fieldBackground = 0xFFFFFF;
// Partition number that means the drive as a whole. No partition is looked up for it, so the type
// and size change texts stay empty.
constexpr uint32_t wholeDrive = 0xFFFFFFFF;
// Modal and centred.
constexpr uint32_t dialogFlags = 3;
constexpr uint32_t frameStyle = 4;
constexpr int32_t placeX = 200;
constexpr int32_t placeY = 140;
constexpr uint32_t placeWidth = 320;
constexpr uint32_t placeHeight = 240;

// The check buttons' texts, in the order of the request flags they stand for; the
// first four form the partition-table group, the others the boot-sector group.
constexpr uint32_t checkTexts[MbrOptionsDialog::checkCount] = {
    TextNo::mbrAdjustType,  TextNo::mbrResize,   TextNo::mbrAdjustChs, TextNo::mbrResetSignature,
    TextNo::bsAdjustOffset, TextNo::bsAdjustChs, TextNo::bsPatchLba,   TextNo::bsChangeVolumeId,
};
// One index selects both the text here and the flag in MbrSettings::requestFlags. The assertion
// compares only the counts, so a change of order in one table has to be made in the other by hand.
static_assert(MbrOptionsDialog::checkCount == MbrSettings::requestCount, "one check per request flag");
// Positions in checkTexts that build() treats specially; tableChecks is the index at which the
// boot-sector group begins. They must follow any reordering of the texts.
constexpr uint32_t typeCheck = 0;
constexpr uint32_t resizeCheck = 1;
constexpr uint32_t signatureCheck = 3;
constexpr uint32_t tableChecks = 4;

char const* const geometryNames[4] = { "Normal", "Large", "LBA", "User" };
char const* const fieldNames[3] = { "C", "H", "S" };
constexpr uint32_t fieldWidths[3] = { 50, 25, 25 };
// Digits accepted per field, enough for the largest values options() can store: 65535 for C and
// 255 for H and S. Larger input still fits and is reduced there, so 99999 becomes 34463 and 999
// becomes 231.
constexpr uint32_t fieldLengths[3] = { 5, 3, 3 };

Ref<String> text(uint32_t number)
{
    return TextCatalog::globalText(number);
}

// At least the field's given width, and wide enough for its longest number.
uint32_t fieldWidth(Ref<Font> const& font, uint32_t field)
{
    if (!font)
        return fieldWidths[field];
    // Digits can differ in width, so the widest one is found and repeated to the field's full
    // length. If that is '0', the sample for the first field is "00000".
    char widest = '0';
    for (char digit = '1'; digit <= '9'; ++digit) {
        if (font->charWidth(digit) > font->charWidth(widest))
            widest = digit;
    }
    // The array starts zeroed and the loop leaves the last element alone, so the string is
    // terminated whatever length the table gives.
    char digits[8] = {};
    for (uint32_t k = 0; k < fieldLengths[field] && k + 1 < sizeof digits; ++k)
        digits[k] = widest;
    uint32_t const fitting = InputFld::widthFor(font, String::create(digits));
    return fitting > fieldWidths[field] ? fitting : fieldWidths[field];
}

// Horizontal strip for the geometry buttons, the number fields and the dialog's own buttons. The
// caller may change the spacing afterwards, as build() does, and has to cope with an empty result.
Ref<Comp> row()
{
    Ref<Comp> made = Comp::create();
    if (!made)
        return made;
    made->setLayout(HLayout::create());
    made->setTransparent(true);
    layoutOf(made)->setSpacing(10, 10);
    return made;
}

// The field's number; 0 for a text that is not one.
uint32_t fieldNumber(Ref<InputFld> const& field)
{
    uint32_t value = 0;
    if (!field || !StrConv::num(field->text(), &value, RadixDigitFilter::decimal))
        return 0;
    return value;
}

}

MbrOptionsDialog::MbrOptionsDialog(MbrHelperOptions const& initial, MbrHelperOptions const& enabled, Ref<Disk> source,
                                   uint32_t sourcePartition, Ref<Disk> target, uint32_t targetPartition,
                                   uint32_t newType, uint32_t newSize)
    : m_initial(initial)
    , m_enabled(enabled)
    , m_source(source)
    , m_sourcePartition(sourcePartition)
    , m_target(target)
    , m_targetPartition(targetPartition)
    , m_newType(newType)
    , m_newSize(newSize)
{
}

MbrOptionsDialog::~MbrOptionsDialog() = default;

Ref<MbrOptionsDialog> MbrOptionsDialog::create(MbrHelperOptions const& initial, MbrHelperOptions const& enabled,
                                               Ref<Disk> source, uint32_t sourcePartition, Ref<Disk> target,
                                               uint32_t targetPartition, uint32_t newType, uint32_t newSize)
{
    Ref<MbrOptionsDialog> dialog(
        new MbrOptionsDialog(initial, enabled, source, sourcePartition, target, targetPartition, newType, newSize));
    if (!dialog)
        return dialog;
    // buildGeometry() makes counted references from this while the dialog is being built. The lock
    // spans that work and has to be matched by the unlockRef() below.
    dialog->lockRef();
    dialog->build();
    dialog->unlockRef();
    // Only a missing root container makes the creation fail. Other widgets that could not be made
    // are simply absent, which is why later code tests each one before use.
    if (!dialog->m_root)
        return Ref<MbrOptionsDialog>();
    return dialog;
}

Ref<Comp> MbrOptionsDialog::comp()
{
    return m_root ? m_root->comp() : Ref<Comp>();
}

// Makes a framed column with a bold heading and adds it to the root, so the order of calls in
// build() is the order of the groups. m_root must exist already. The result may be empty, which
// addCheck() and buildGeometry() accept.
Ref<Container> MbrOptionsDialog::group(uint32_t heading)
{
    Ref<Container> framed = Container::create(2);
    if (!framed)
        return framed;
    Ref<Comp> comp = framed->comp();
    comp->setLayout(VLayout::create());
    LayoutItem* item = layoutOf(comp);
    item->setAlignment(Align::left, Align::top);
    item->setInsets(6, 4, 6, 6);
    item->setSpacing(2, 2);
    item->setExpand(true, false);
    item->setFill(true, false);
    if (Ref<Label> title = fontLabel(text(heading), AppFont::bold, textColour))
        comp->ins(title);
    m_root->comp()->ins(framed);
    return framed;
}

// Makes check i and keeps it under the index of its request flag. A check that does not apply is
// greyed and cannot be changed, but it keeps the state passed in, and options() still reads that
// state.
Ref<TextCheckButton> MbrOptionsDialog::addCheck(Ref<Container> const& group, uint32_t i, bool on, bool applies)
{
    Ref<TextCheckButton> check = TextCheckButton::create(text(checkTexts[i]), on, textColour);
    if (!check)
        return check;
    if (Ref<Font> font = appFont(AppFont::normal))
        check->setFont(font);
    if (!applies) {
        check->comp()->setEnabled(false);
        check->setColor(greyed);
    }
    // Stored before the group is tested, so options() can read the check even when there is no
    // group to show it in.
    m_checks[i] = check;
    if (group)
        group->comp()->ins(check);
    return check;
}

// Describes the target partition's present type and m_newType, each in hexadecimal with its name.
// The text is empty when the request is not enabled or no target partition is found, as with
// wholeDrive.
Ref<String> MbrOptionsDialog::typeChangeText()
{
    Ref<Partition> part = m_target && m_targetPartition != wholeDrive ? m_target->partition(m_targetPartition)
                                                                      : Ref<Partition>();
    if (!m_enabled.adjustPartitionType || !part)
        return String::create();
    uint32_t const current = part->entry().type();
    return TextBuilder()
        .add(text(TextNo::mbrCurrent))
        .add(": 0x")
        .add(StrConv::str(current, RadixDigitFilter::hexadecimal))
        .add(" (")
        .add(partitionTypeName(current))
        .add("), ")
        .add(text(TextNo::mbrNew))
        .add(": 0x")
        .add(StrConv::str(m_newType, RadixDigitFilter::hexadecimal))
        .add(" (")
        .add(partitionTypeName(m_newType))
        .add(")")
        .text();
}

// Follows the same conditions as typeChangeText(). Here the empty text has a second use: build()
// takes it as the sign to disable the resize check.
Ref<String> MbrOptionsDialog::sizeChangeText()
{
    Ref<Partition> part = m_target && m_targetPartition != wholeDrive ? m_target->partition(m_targetPartition)
                                                                      : Ref<Partition>();
    if (!m_enabled.resizePartition || !part)
        return String::create();
    // The present size is counted in the partition's own blocks, the new one in units of
    // blockBytes, so each needs its own factor before the two can be compared in the text.
    return TextBuilder()
        .add(text(TextNo::mbrCurrent))
        .add(": ")
        .add(mibText(part->blockCount(), part->blockSize()))
        .add(", ")
        .add(text(TextNo::mbrNew))
        .add(": ")
        .add(mibText(m_newSize, blockBytes))
        .text();
}

// Puts the geometry buttons above the C, H and S fields. If the group, a row or the radio group is
// missing, nothing is added and m_geometry and m_fields stay empty.
void MbrOptionsDialog::buildGeometry(Ref<Container> const& group)
{
    Ref<Comp> buttons = row();
    Ref<Comp> numbers = row();
    m_group = Ref<RadioGroup>(new RadioGroup());
    if (!group || !buttons || !numbers || !m_group)
        return;
    Ref<Font> normal = appFont(AppFont::normal);
    Ref<EventHdlr> self(this);
    // The position in geometryNames is also the mode number: it indexes m_geometry, selects the
    // values in showLayout() and becomes chsMode in options(). The names must therefore keep the
    // order of the MbrSettings modes.
    for (uint32_t mode = 0; mode < 4; ++mode) {
        Ref<TextRadioButton> button = TextRadioButton::create(String::create(geometryNames[mode]), textColour);
        if (!button)
            continue;
        if (normal)
            button->setFont(normal);
        m_group->ins(button);
        button->onChange()->ins(self);
        buttons->ins(button);
        m_geometry[mode] = button;
    }
    for (uint32_t i = 0; i < 3; ++i) {
        // Without the application's font the field draws in the widgets' own.
        Ref<InputFld> field = InputFld::create(fieldWidth(normal ? normal : fontGet(), i));
        if (Ref<Label> name = fontLabel(String::create(fieldNames[i]), AppFont::normal, textColour))
            numbers->ins(name);
        if (!field)
            continue;
        field->inputFilter(Ref<CharFilter>(new RadixDigitFilter(RadixDigitFilter::decimal)));
        field->maxLength(fieldLengths[i]);
        field->background(fieldBackground);
        if (normal)
            field->font(normal);
        // Fields start locked because the initial choice is LBA; event() opens them when the user
        // mode is selected.
        field->comp()->setEnabled(false);
        numbers->ins(field);
        m_fields[i] = field;
    }
    // event() ignores changes until build() has finished, so selecting the LBA button there would
    // leave the fields blank. This call fills them with the values that belong to that button.
    showLayout(MbrSettings::lbaMode);
    group->comp()->ins(buttons);
    group->comp()->ins(numbers);
}

// Reads from m_initial, not from the fields, so numbers typed earlier are lost when a preset is
// chosen. Going from User to Large and back leaves the Large values as the new starting point.
void MbrOptionsDialog::showLayout(uint32_t mode)
{
    uint32_t const values[3] = { m_initial.cylinders[mode], m_initial.heads[mode], m_initial.sectors[mode] };
    for (uint32_t i = 0; i < 3; ++i) {
        if (m_fields[i])
            m_fields[i]->text(StrConv::str(values[i]));
    }
}

void MbrOptionsDialog::build()
{
    m_root = Container::create(1, Palette::dialogFill);
    if (!m_root)
        return;
    Ref<Comp> root = m_root->comp();
    root->setLayout(VLayout::create());
    LayoutItem* item = layoutOf(root);
    item->setSpacing(10, 10);
    item->setInsets(10, 10, 10, 10);

    Ref<Container> table = group(TextNo::mbrTableHeading);
    for (uint32_t i = 0; i < tableChecks; ++i) {
        // requestFlags holds pointers to members, so the same index picks matching flags out of
        // m_enabled and m_initial.
        bool const applies = m_enabled.*MbrSettings::requestFlags[i];
        Ref<TextCheckButton> check = addCheck(table, i, m_initial.*MbrSettings::requestFlags[i], applies);
        if (i == typeCheck || i == resizeCheck) {
            // Only the type and size checks have a line below them with the current and new
            // values; the label is added even when its text is empty.
            Ref<String> info = i == typeCheck ? typeChangeText() : sizeChangeText();
            m_info[i] = fontLabel(info, AppFont::normal, textColour);
            if (table && m_info[i])
                table->comp()->ins(m_info[i]);
            // A size change needs a partition to resize.
            if (i == resizeCheck && check && info && info->length() == 0) {
                // For a request that is not enabled this repeats what addCheck() did. It matters
                // when resizing is enabled but the target is a whole drive or has no such
                // partition.
                check->comp()->setEnabled(false);
                check->setColor(greyed);
            }
        }
        if (i == signatureCheck) {
            if (Ref<CharPrinter> out = StdIO::stdOutPrinter())
                (out << (applies ? "mbrResetDiskSignature enabled" : "mbrResetDiskSignature disabled"))->endl();
        }
    }

    buildGeometry(group(TextNo::mbrGeometryHeading));

    Ref<Container> boot = group(TextNo::mbrBootSectorHeading);
    for (uint32_t i = tableChecks; i < checkCount; ++i)
        addCheck(boot, i, m_initial.*MbrSettings::requestFlags[i], m_enabled.*MbrSettings::requestFlags[i]);

    Ref<Comp> buttons = row();
    if (buttons) {
        layoutOf(buttons)->setSpacing(4, 4);
        layoutOf(buttons)->setExpand(true, false);
        layoutOf(buttons)->setFill(true, false);
        if (Ref<Filler> filler = Filler::create(Filler::vertical, Dim(1, 1))) {
            layoutOf(filler)->setStretch(3, 3);
            buttons->ins(filler);
        }
        m_apply = StdDialog::create(text(TextNo::mbrOptionsApply));
        m_skip = StdDialog::create(text(TextNo::mbrOptionsSkip));
        for (Ref<TextButton> const& button : { m_apply, m_skip }) {
            if (!button)
                continue;
            // The events carry no command; MbrOptionsWindow tells the two buttons apart by the
            // node that sent them.
            button->action(Ref<ActionEv>(new ActionEv()));
            buttons->ins(button);
        }
        root->ins(buttons);
    }

    // Selected while m_built is still false, so a change event raised here has no effect. The
    // fields already show the LBA values.
    if (m_geometry[MbrSettings::lbaMode])
        m_geometry[MbrSettings::lbaMode]->selected(true);
    m_built = true;
}

// Handles a change of any geometry button by looking for the one now selected; the sender does not
// matter. The user mode unlocks the fields, while another mode locks them and shows its preset.
void MbrOptionsDialog::event(Ref<EventNode> const&, Ref<Event> const&)
{
    if (!m_built)
        return;
    // The value 4 is one past the last mode and means that no button was found selected; the
    // fields are then left as they are.
    uint32_t selected = 4;
    for (uint32_t mode = 0; mode < 4 && selected == 4; ++mode) {
        if (m_geometry[mode] && m_geometry[mode]->selected())
            selected = mode;
    }
    if (selected == 4)
        return;
    bool const user = selected == MbrSettings::userMode;
    for (Ref<InputFld> const& field : m_fields) {
        if (field)
            field->comp()->setEnabled(user);
    }
    // The user's geometry starts from the values shown.
    if (!user)
        showLayout(selected);
}

// Starts from a copy of m_initial, so settings without a widget pass through unchanged. A check
// that was never made counts as off. The field values go into the user layout whatever mode is
// chosen: with LBA selected, that layout receives the LBA numbers on show.
MbrHelperOptions MbrOptionsDialog::options()
{
    MbrHelperOptions options = m_initial;
    for (uint32_t i = 0; i < checkCount; ++i)
        options.*MbrSettings::requestFlags[i] = m_checks[i] && m_checks[i]->selected();
    options.newType = m_newType;
    options.newSize = m_newSize;
    // Fallback for the case that no geometry button exists or is selected.
    options.chsMode = MbrSettings::normalMode;
    for (uint32_t mode = 0; mode < 4; ++mode) {
        if (m_geometry[mode] && m_geometry[mode]->selected()) {
            options.chsMode = mode;
            break;
        }
    }
    // Only the low bits of what the user typed are kept.
    MbrSettings::setLayout(options, MbrSettings::userMode, uint16_t(fieldNumber(m_fields[0])),
                           uint8_t(fieldNumber(m_fields[1])), uint8_t(fieldNumber(m_fields[2])));
    return options;
}

Ref<MbrOptionsWindow> MbrOptionsWindow::create()
{
    return Ref<MbrOptionsWindow>(new MbrOptionsWindow());
}

MbrOptionsWindow::~MbrOptionsWindow() = default;

void MbrOptionsWindow::open(Ref<Frame> parent, MbrHelperOptions const& initial, MbrHelperOptions const& enabled,
                            Ref<MbrControl> control, Ref<Disk> source, uint32_t sourcePartition, Ref<Disk> target,
                            uint32_t targetPartition, uint32_t newType, uint32_t newSize)
{
    // The dialog is made on the first call and kept; later calls only exchange its content, at
    // least until release() drops it.
    bool const first = !m_window;
    if (first) {
        m_window = Dialog::create(parent, text(TextNo::mbrOptionsTitle), dialogFlags);
        if (!m_window) {
            // Without the dialog the tables stay as copied.
            if (control)
                control->skipAdjustment();
            return;
        }
        m_window->frame()->setStyle(frameStyle);
    } else if (m_window->comp()->count() > 0) {
        // close() removes the content after an answer. This covers a call to open() while earlier
        // content is still in the dialog, which would otherwise end up beside the new one.
        m_window->comp()->delAt(0);
    }
    m_control = control;
    Ref<MbrOptionsDialog> content = MbrOptionsDialog::create(initial, enabled, source, sourcePartition, target,
                                                             targetPartition, newType, newSize);
    // Called even with empty content, so that after a failure m_content no longer refers to the
    // previous dialog and event() does nothing.
    take(content);
    if (!content) {
        if (control)
            control->skipAdjustment();
        return;
    }
    m_window->comp()->ins(content);
    Ref<Frame> frame = m_window->frame();
    // A dialog that is still visible stays where it is; a new or hidden one gets the standard
    // place and size.
    if (first || !frame->isVisible()) {
        frame->setPos(placeX, placeY);
        frame->setSize(placeWidth, placeHeight);
    }
    m_window->show();
    frame->winOp5();
    // The keys reach the dialog through the focused control.
    if (content->applyButton())
        frame->focus(content->applyButton());
}

Ref<Frame> MbrOptionsWindow::frame() const
{
    return m_window ? m_window->frame() : Ref<Frame>();
}

// Gives up the dialog, its content and the control, whereas close() keeps the dialog and the
// control. A later open() starts again with a new dialog.
void MbrOptionsWindow::release()
{
    if (m_window) {
        m_window->hide();
        while (m_window->comp()->count() > 0)
            m_window->comp()->delAt(0);
    }
    m_content.release();
    m_control.release();
    m_window.release();
}

// Makes the content current and listens to its buttons and key presses. It is meant to run once
// per content, since each call attaches this window again.
void MbrOptionsWindow::take(Ref<MbrOptionsDialog> const& content)
{
    m_content = content;
    if (!content)
        return;
    Ref<EventHdlr> self(this);
    if (content->applyButton())
        content->applyButton()->onAction()->ins(self);
    if (content->skipButton())
        content->skipButton()->onAction()->ins(self);
    content->comp()->onKeyPress()->ins(self);
}

void MbrOptionsWindow::event(Ref<EventNode> const& node, Ref<Event> const& event)
{
    // The local reference keeps the content alive through the handler, because answer() calls
    // close(), which releases m_content.
    Ref<MbrOptionsDialog> content = m_content;
    if (!content)
        return;
    if (Ref<KeyEv> key = KeyEv::cast(event)) {
        // Only the press counts, so letting go of a key cannot give an answer.
        if (key->id() != KeyEv::press)
            return;
        // Escape means skip, whichever control has the focus.
        if (key->key() == WidgetKeys::escape) {
            answer(false);
        } else if (key->key() == WidgetKeys::enter || key->key() == WidgetKeys::keypadEnter) {
            // Return chooses the dialog button that has the focus.
            if (content->applyButton() && content->applyButton()->comp()->hasFocus())
                answer(true);
            else if (content->skipButton() && content->skipButton()->comp()->hasFocus())
                answer(false);
        }
        return;
    }
    if (!ActionEv::cast(event))
        return;
    if (content->applyButton() && node == content->applyButton()->onAction())
        answer(true);
    else if (content->skipButton() && node == content->skipButton()->onAction())
        answer(false);
}

// The order matters: options() needs the widgets, so it runs before close() releases them. The
// dialog is hidden before the control starts, and the local reference keeps the control alive even
// if m_control is replaced or released during the call.
void MbrOptionsWindow::answer(bool apply)
{
    Ref<MbrOptionsDialog> content = m_content;
    MbrHelperOptions const options = content->options();
    close();
    Ref<MbrControl> control = m_control;
    if (!control)
        return;
    if (apply)
        control->processMbr(options, false);
    else
        control->skipAdjustment();
}

// Hides the dialog and drops the content but keeps the dialog for the next open(). With m_content
// empty, event() ignores further keys and clicks, so one dialog is not answered twice.
void MbrOptionsWindow::close()
{
    if (!m_window)
        return;
    m_window->hide();
    if (m_window->comp()->count() > 0)
        m_window->comp()->delAt(0);
    m_content.release();
}
