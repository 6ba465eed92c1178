#include "app/dialogs/MessageBoxes.h"
#include "app/model/CopyKinds.h"

#include "app/dialogs/MessageBoxParts.h"
#include "app/model/AppResources.h"
#include "app/model/TextBuilder.h"
#include "app/model/TextFormat.h"
#include "disk/DriveList.h"
#include "disk/PartitionEntry.h"
#include "gui/base/Comp.h"
#include "gui/base/EventHdlr.h"
#include "gui/widgets/DialogEv.h"
#include "platform/oswindows/PointerShapes.h"
#include "runtime/Sys.h"
#include "runtime/TList.h"
#include "runtime/services/Hosting.h"
#include "runtime/services/TextCatalog.h"
#include "runtime/services/TextNumbers.h"
#include "runtime/textio/StrConv.h"

namespace {

constexpr uint32_t messageCount = uint32_t(Message::count);

// Finds the answered box among the slots, runs its answer and closes it.
class MessageAnswerHandler : public Object, public EventHdlr {
public:
    void event(Ref<EventNode> const& node, Ref<Event> const& event) override;
};

Ref<StdDialog> g_slots[messageCount];
// The frame each slot's box was shown over.
Ref<Frame> g_parents[messageCount];
// Boxes replaced in their slot while still open: their answers only close them.
Ref<TList<Ref<StdDialog>>> g_replaced;
Ref<MessageAnswerHandler> g_answerHandler;
Ref<CopyControl> g_controller;
Ref<CopyControl> g_reportController;
Ref<MessageAnswerControl> g_answerControl;
MessageBoxes::DialogMaker g_maker = nullptr;

Ref<StdDialog> makeDialog(Ref<Frame> parent, Ref<String> title, uint32_t flags)
{
    return g_maker ? g_maker(parent, title, flags) : StdDialog::create(parent, title, flags);
}

// A box is closed once its frame is hidden (a box of no frame counts as open).
bool isOpen(Ref<StdDialog> const& box)
{
    Ref<Frame> const frame = box->frame();
    return !frame || frame->isVisible();
}

// Empties the slot before its message is shown again. A closed box goes, window
// and all; one still open stays on the screen, on the list of boxes whose answers
// only close them.
void retire(Message message)
{
    Ref<StdDialog>& slot = g_slots[uint32_t(message)];
    if (slot && isOpen(slot)) {
        if (!g_replaced)
            g_replaced = TList<Ref<StdDialog>>::create();
        if (g_replaced)
            g_replaced->ins(g_replaced->count(), slot);
    }
    slot = Ref<StdDialog>();
}

// The settings an answer starts the copy's set-up with.
struct SetupAnswer {
    bool lockSources;
    bool lockTargets;
    bool askResize;
    bool resize;
};
// Start: lock every drive and ask about the resize.
constexpr SetupAnswer startSetup = { true, true, true, false };
// Go on without the sources' locks.
constexpr SetupAnswer withoutSourceLocks = { false, true, true, false };
// The resize question answered: enlarge, or keep the size.
constexpr SetupAnswer enlarge = { false, false, false, true };
constexpr SetupAnswer keepSize = { false, false, false, false };

void setupCopy(SetupAnswer const& answer)
{
    if (g_controller)
        g_controller->setupCopy(answer.lockSources, answer.lockTargets, answer.askResize, answer.resize);
}

// The answer table: what answer id of which message asks of the controller.
void runAnswer(Message message, uint32_t id)
{
    CopyControl* const control = g_controller.get();
    CopyControl* const reportControl = g_reportController.get();
    MessageAnswerControl* const answers = g_answerControl.get();
    switch (message) {
    case Message::copySummary:
        if (id == 2)
            setupCopy(startSetup);
        break;
    case Message::askCancelCopy:
        if (control)
            id == 2 ? control->stopCopy() : control->resume();
        break;
    case Message::askCancelFinishing:
        if (control)
            id == 2 ? control->stopCopyFromQuestion() : control->resumeFromQuestion();
        break;
    case Message::askQuit:
        if (control && id == 1)
            control->finishProgram();
        break;
    case Message::copyReport:
        if (reportControl && id == 1)
            reportControl->resetSetup();
        else if (reportControl && id == 2)
            reportControl->finishProgram();
        break;
    case Message::askRemoveMediaDirect:
        if (control)
            id == 1 ? control->removeMediaDirect() : control->afterCopy();
        break;
    case Message::askPartitionTableAdjustment:
        if (!control)
            break;
        if (id == 1)
            control->adjustPartitionTables(false, false);
        else if (id == 2)
            control->adjustPartitionTables(true, false);
        else if (id == 3 || id == 0)
            control->adjustPartitionTables(false, true);
        break;
    case Message::sourceLockFailed:
        if (id == 1)
            setupCopy(startSetup);
        else if (id == 2)
            setupCopy(withoutSourceLocks);
        else if (answers)
            answers->setupCancelled();
        break;
    case Message::targetLockFailed:
        if (id == 1)
            setupCopy(withoutSourceLocks);
        else if (answers)
            answers->setupCancelled();
        break;
    case Message::askResize:
        if (id == 1)
            setupCopy(enlarge);
        else if (id == 2)
            setupCopy(keepSize);
        else if (answers)
            answers->setupCancelled();
        break;
    case Message::askWipeIncompleteTarget:
        if (answers)
            answers->wipeDisk(id == 1);
        break;
    case Message::diskSignatureChanged:
        if (answers)
            answers->showFinalReport();
        break;
    case Message::copyFailedRecoverable:
        if (answers)
            answers->continueAfterError(id == 1);
        break;
    case Message::copyFailedFatal:
        if (answers)
            answers->finishCopy();
        break;
    case Message::askFormatForImages:
        if (answers && id == 1)
            answers->formatMedia();
        break;
    case Message::productInfo:
        // The logo animates only while the product information is open.
        if (answers)
            answers->setLogoAnimation(false);
        break;
    default:
        break;
    }
}

void MessageAnswerHandler::event(Ref<EventNode> const&, Ref<Event> const& event)
{
    Ref<DialogEv> const answer = DialogEv::cast(event);
    if (!answer)
        return;
    Object* const answered = answer->dialog().get();
    Ref<StdDialog> box;
    for (uint32_t i = 0; i < messageCount && !box; ++i) {
        if (g_slots[i] && static_cast<Object*>(g_slots[i].get()) == answered) {
            box = g_slots[i];
            // A click still on its way when the box closed answers nothing.
            if (!isOpen(box))
                return;
            // The box goes before its answer runs, which may take a while: it takes
            // no further click, and the window below shows again where it stood.
            // What reaches that window meanwhile was aimed at the box and is dropped,
            // and the pointer shows the wait shape over it.
            Ref<Frame> const parent = g_parents[i];
            Ref<Comp> const below = parent && parent->content() ? parent->content()->comp() : Ref<Comp>();
            uint32_t const shape = below ? below->cursor() : 0;
            if (parent)
                parent->blockInput();
            if (below)
                below->setCursor(PointerShapes::wait);
            box->hide();
            if (parent)
                parent->repaintDamage();
            runAnswer(Message(i), answer->id());
            if (parent) {
                parent->ignoreInputBefore(Sys::info(SysInfo::ticks));
                parent->unblockInput();
            }
            if (below)
                below->setCursor(shape);
            return;
        }
    }
    for (uint32_t i = 0; g_replaced && i < g_replaced->count() && !box; ++i) {
        if (static_cast<Object*>(g_replaced->get(i).get()) == answered)
            box = g_replaced->get(i);
    }
    if (!box)
        return;
    box->hide();
    if (g_replaced)
        g_replaced->remove(box);
}

Ref<String> text(uint32_t number)
{
    return TextCatalog::globalText(number);
}

// A box of one bold line and one button.
void noticeBox(Message message, Ref<Frame> parent, uint32_t title, uint32_t line, uint32_t button)
{
    BoxBuilder(message, parent, title, BoxLook::questionFlags, BoxLook::infoIcon).bold(line).show(button);
}

// A box of plain lines (a range of consecutive texts) and its buttons.
BoxBuilder& plainLines(BoxBuilder& box, uint32_t first, uint32_t last)
{
    for (uint32_t n = first; n <= last; ++n)
        box.plain(n);
    return box;
}

}

void setMessageController(Ref<CopyControl> controller)
{
    g_controller = controller;
}

void setReportController(Ref<CopyControl> controller)
{
    g_reportController = controller;
}

BoxBuilder::BoxBuilder(Message message, Ref<Frame> parent, uint32_t title, uint32_t flags, uint32_t icon)
{
    if (!g_answerHandler)
        g_answerHandler = Ref<MessageAnswerHandler>(new MessageAnswerHandler());
    retire(message);
    m_dialog = makeDialog(parent, text(title), flags);
    g_slots[uint32_t(message)] = m_dialog;
    g_parents[uint32_t(message)] = parent;
    if (m_dialog && icon != BoxLook::noIcon)
        m_dialog->setIcon(icon);
}

BoxBuilder& BoxBuilder::bold(uint32_t number)
{
    return bold(text(number));
}

BoxBuilder& BoxBuilder::bold(Ref<String> line)
{
    if (!m_dialog)
        return *this;
    // Without the bold font the line keeps the dialog's own rather than vanishing.
    if (Ref<Font> font = appFont(AppFont::bold))
        m_dialog->addText(line ? line : String::create(), font);
    else
        m_dialog->addText(line ? line : String::create());
    return *this;
}

BoxBuilder& BoxBuilder::plain(uint32_t number)
{
    return plain(text(number));
}

BoxBuilder& BoxBuilder::plain(Ref<String> line)
{
    if (m_dialog)
        m_dialog->addText(line ? line : String::create());
    return *this;
}

BoxBuilder& BoxBuilder::empty()
{
    return plain(String::create());
}

void BoxBuilder::show(uint32_t button1, uint32_t button2, uint32_t button3)
{
    if (!m_dialog)
        return;
    for (uint32_t button : { button1, button2, button3 }) {
        if (button != 0)
            m_dialog->addButton(text(button));
    }
    if (g_answerHandler)
        m_dialog->onDialog()->ins(g_answerHandler);
    m_dialog->show();
}

void MessageBoxes::setAnswerControl(Ref<MessageAnswerControl> control)
{
    g_answerControl = control;
}

void MessageBoxes::setDialogMaker(DialogMaker maker)
{
    g_maker = maker;
}

void MessageBoxes::release()
{
    for (Ref<StdDialog>& slot : g_slots)
        slot = Ref<StdDialog>();
    for (Ref<Frame>& parent : g_parents)
        parent = Ref<Frame>();
    g_replaced = Ref<TList<Ref<StdDialog>>>();
    g_answerHandler = Ref<MessageAnswerHandler>();
    g_controller = Ref<CopyControl>();
    g_reportController = Ref<CopyControl>();
    g_answerControl = Ref<MessageAnswerControl>();
}

void MessageBoxes::startupNotice(Ref<Frame> parent)
{
    BoxBuilder box(Message::startupNotice, parent, TextNo::startupTitle, BoxLook::questionFlags, BoxLook::infoIcon);
    box.bold(TextNo::startupLine0);
    plainLines(box, TextNo::startupLine1, TextNo::startupLine5).empty();
    plainLines(box, TextNo::startupLine6, TextNo::startupLine8).show(TextNo::startupOk);
}

void MessageBoxes::productInfo(Ref<Frame> parent)
{
    BoxBuilder box(Message::productInfo, parent, TextNo::productInfoTitle, BoxLook::questionFlags, BoxLook::infoIcon);
    auto present = [](uint32_t n) { return bool(productText(n)); };
    auto filled = [](uint32_t n) { return productText(n) && !productText(n)->isEmpty(); };
    if (present(10))
        box.bold(productText(10));
    for (uint32_t n : { 11u, 12u })
        if (present(n))
            box.plain(productText(n));
    if (filled(13))
        box.plain(productText(13));
    if (present(15))
        box.plain(productText(15));
    bool anyFilled = false;
    for (uint32_t n = 4; n <= 9; ++n)
        anyFilled = anyFilled || filled(n);
    if (anyFilled) {
        box.empty();
        if (filled(4))
            box.bold(productText(4));
        for (uint32_t n = 5; n <= 9; ++n)
            if (filled(n))
                box.plain(productText(n));
    }
    box.empty();
    if (present(16))
        box.bold(productText(16));
    for (uint32_t n = 17; present(n); ++n)
        box.plain(productText(n));
    box.show(TextNo::productInfoClose);
    if (box.dialog() && g_answerControl)
        g_answerControl->setLogoAnimation(true);
}

void MessageBoxes::askCancelCopy(Ref<Frame> parent, Ref<CopyControl> controller, bool severalTargets)
{
    setMessageController(controller);
    BoxBuilder(Message::askCancelCopy, parent, TextNo::cancelCopyTitle, BoxLook::questionFlags, BoxLook::xmIcon)
        .plain(TextNo::cancelCopyQuestion)
        .plain(severalTargets ? TextNo::cancelCopyTargetsNote : TextNo::cancelCopyTargetNote)
        .show(TextNo::cancelCopyContinue, TextNo::cancelCopyStop);
}

void MessageBoxes::askCancelFinishing(Ref<Frame> parent, Ref<CopyControl> controller)
{
    setMessageController(controller);
    BoxBuilder box(Message::askCancelFinishing, parent, TextNo::cancelFinishTitle, BoxLook::questionFlags,
                   BoxLook::xmIcon);
    plainLines(box, TextNo::cancelFinishLine1, TextNo::cancelFinishLine3)
        .show(TextNo::cancelFinishContinue, TextNo::cancelFinishStop);
}

void MessageBoxes::askQuit(Ref<Frame> parent, Ref<CopyControl> controller)
{
    setMessageController(controller);
    BoxBuilder(Message::askQuit, parent, TextNo::quitTitle, BoxLook::questionFlags, BoxLook::xmIcon)
        .plain(TextNo::quitQuestion)
        .show(TextNo::quitYes, TextNo::quitNo);
}

void MessageBoxes::blockRangeInvalid(Ref<Frame> parent)
{
    BoxBuilder box(Message::blockRangeInvalid, parent, TextNo::rangeInvalidTitle, BoxLook::questionFlags,
                   BoxLook::infoIcon);
    box.bold(TextNo::rangeInvalidLine0);
    plainLines(box, TextNo::rangeInvalidLine1, TextNo::rangeInvalidLine3).show(TextNo::rangeInvalidOk);
}

void MessageBoxes::sourceDriveMissing(Ref<Frame> parent)
{
    noticeBox(Message::sourceDriveMissing, parent, TextNo::sourceDriveMissingTitle, TextNo::sourceDriveMissingLine,
              TextNo::sourceDriveMissingOk);
}

void MessageBoxes::copyNotStarted(Ref<Frame> parent)
{
    noticeBox(Message::copyNotStarted, parent, TextNo::copyFailedTitle, TextNo::copyNotStarted, TextNo::imageTargetOk);
}

void MessageBoxes::targetDriveMissing(Ref<Frame> parent)
{
    noticeBox(Message::targetDriveMissing, parent, TextNo::targetDriveMissingTitle, TextNo::targetDriveMissingLine,
              TextNo::targetDriveMissingOk);
}

void MessageBoxes::sourcePartitionMissing(Ref<Frame> parent)
{
    noticeBox(Message::sourcePartitionMissing, parent, TextNo::sourcePartitionMissingTitle,
              TextNo::sourcePartitionMissingLine, TextNo::sourcePartitionMissingOk);
}

void MessageBoxes::targetPartitionMissing(Ref<Frame> parent)
{
    noticeBox(Message::targetPartitionMissing, parent, TextNo::targetPartitionMissingTitle,
              TextNo::targetPartitionMissingLine, TextNo::targetPartitionMissingOk);
}

void MessageBoxes::formatTargetMissing(Ref<Frame> parent)
{
    noticeBox(Message::formatTargetMissing, parent, TextNo::formatMissingTitle, TextNo::formatMissingLine,
              TextNo::formatMissingOk);
}

void MessageBoxes::askRemoveMediaDirect(Ref<Frame> parent, Ref<CopyControl> controller)
{
    setMessageController(controller);
    BoxBuilder box(Message::askRemoveMediaDirect, parent, TextNo::removeMarkerTitle, BoxLook::questionFlags,
                   BoxLook::xmIcon);
    plainLines(box, TextNo::removeMarkerLine1, TextNo::removeMarkerLine4)
        .empty()
        .plain(TextNo::removeMarkerQuestion)
        .show(TextNo::removeMarkerYes, TextNo::removeMarkerNo);
}

void MessageBoxes::askPartitionTableAdjustment(Ref<Frame> parent, Ref<CopyControl> controller, bool complete)
{
    setMessageController(controller);
    BoxBuilder box(Message::askPartitionTableAdjustment, parent, TextNo::adjustTitle, BoxLook::questionFlags,
                   BoxLook::xmIcon);
    box.plain(complete ? TextNo::adjustLine1 : TextNo::reportNotDone);
    plainLines(box, TextNo::adjustLine2, TextNo::adjustLine3)
        .show(TextNo::adjustRecommended, TextNo::adjustCustom, TextNo::adjustSkip);
}

namespace {

// The bold first line of a lock failure: one volume or several, of the sources or the targets.
Ref<String> lockFailureLine(Ref<String> letters, bool source)
{
    TextBuilder line;
    uint32_t const count = letters ? letters->length() : 0;
    if (count > 1) {
        line.add(text(TextNo::lockFailedManyPrefix));
        for (uint32_t i = 0; i < count; ++i)
            line.add(letters->at(i)).add(": ");
        line.add(text(source ? TextNo::lockFailedManySource : TextNo::lockFailedManyTarget));
    } else {
        line.add(text(TextNo::lockFailedOnePrefix)).add(letters).add(": ");
        line.add(text(source ? TextNo::lockFailedOneSource : TextNo::lockFailedOneTarget));
    }
    return line.text();
}

}

void MessageBoxes::sourceLockFailed(Ref<Frame> parent, Ref<String> letters, bool note)
{
    BoxBuilder(Message::sourceLockFailed, parent, TextNo::lockFailedTitle, BoxLook::questionFlags, BoxLook::xmIcon)
        .bold(lockFailureLine(letters, true))
        .plain(TextNo::lockFailedLine1)
        .plain(TextNo::lockFailedLine2)
        .plain(note ? TextNo::lockFailedKeenNote : TextNo::lockFailedLine3)
        .show(TextNo::lockFailedRetry, TextNo::lockFailedGoOn, TextNo::lockFailedCancel);
}

void MessageBoxes::targetLockFailed(Ref<Frame> parent, Ref<String> letters)
{
    BoxBuilder(Message::targetLockFailed, parent, TextNo::lockFailedTitle, BoxLook::questionFlags, BoxLook::xmIcon)
        .bold(lockFailureLine(letters, false))
        .plain(TextNo::lockFailedLine1)
        .plain(TextNo::lockFailedLine2)
        .show(TextNo::lockFailedRetry, TextNo::lockFailedCancel);
}

void MessageBoxes::sameDeviceChosen(Ref<Frame> parent)
{
    BoxBuilder(Message::sameDeviceChosen, parent, TextNo::sameDeviceTitle, BoxLook::questionFlags, BoxLook::xmIcon)
        .plain(TextNo::sameDeviceLine1)
        .plain(TextNo::sameDeviceLine2)
        .show(TextNo::sameDeviceOk);
}

void MessageBoxes::askResize(Ref<Frame> parent, uint32_t kind, Ref<String> partition)
{
    BoxBuilder box(Message::askResize, parent, TextNo::resizeTitle, BoxLook::questionFlags, BoxLook::infoIcon);
    if (kind == ResizeQuestion::wholeDrive) {
        box.bold(TextNo::resizeDriveLine1).bold(TextNo::resizeDriveLine2);
    } else if (kind == ResizeQuestion::namedPartition) {
        box.bold(TextNo::resizePartitionLine1)
            .bold(TextBuilder().add("Partition: ").add(partition).text())
            .bold(TextNo::resizePartitionLine2)
            .plain(TextNo::resizePartitionLine3);
    } else if (kind == ResizeQuestion::partition) {
        box.bold(TextNo::resizeTargetLine1).bold(TextNo::resizeTargetLine2);
    }
    box.plain(TextNo::resizeQuestion).empty().plain(TextNo::resizeNote);
    box.show(TextNo::resizeYes, TextNo::resizeNo, TextNo::resizeCancel);
}

void MessageBoxes::askWipeIncompleteTarget(Ref<Frame> parent, bool cancelled, Ref<TList<Ref<String>>> targets)
{
    BoxBuilder box(Message::askWipeIncompleteTarget, parent, TextNo::wipeTitle, BoxLook::questionFlags,
                   BoxLook::infoIcon);
    box.bold(cancelled ? TextNo::wipeCancelled : TextNo::wipeFailed).empty();
    plainLines(box, TextNo::wipeLine1, TextNo::wipeLine3).empty();
    if (targets && targets->count() > 0) {
        box.bold(TextNo::wipeTargetsCaption);
        for (uint32_t i = 0; i < targets->count(); ++i)
            box.plain(targets->get(i));
        box.empty();
    }
    plainLines(box, TextNo::wipeLine4, TextNo::wipeLine5).show(TextNo::wipeYes, TextNo::wipeNo);
}

namespace {

// The signature bytes in their stored order, each as two hex digits and a blank.
Ref<String> signatureText(uint8_t const* signature)
{
    TextBuilder bytes;
    for (uint32_t i = 0; signature && i < PartitionTableLayout::diskSignatureBytes; ++i) {
        if (signature[i] < 0x10)
            bytes.add('0');
        bytes.add(StrConv::str(signature[i], 16)).add(' ');
    }
    return bytes.text();
}

}

void MessageBoxes::diskSignatureChanged(Ref<Frame> parent, uint8_t const* signature)
{
    diskSignaturesChanged(parent, Ref<TList<Ref<String>>>(), signature, false);
}

void MessageBoxes::diskSignaturesChanged(Ref<Frame> parent, Ref<TList<Ref<String>>> drives, uint8_t const* signatures,
                                         bool fromImage)
{
    uint32_t const count = drives && drives->count() > 0 ? drives->count() : 1;
    bool const several = count > 1;
    BoxBuilder box(Message::diskSignatureChanged, parent, TextNo::signatureTitle, BoxLook::questionFlags,
                   BoxLook::infoIcon);
    box.bold(several ? TextNo::signaturesLine1 : TextNo::signatureLine1);
    if (fromImage)
        box.plain(several ? TextNo::signaturesRestoredLine : TextNo::signatureRestoredLine);
    else if (several)
        box.plain(TextBuilder()
                      .add(TextCatalog::globalText(TextNo::signaturesSourcePrefix))
                      .add(StrConv::str(count))
                      .add(TextCatalog::globalText(TextNo::signaturesSourceSuffix))
                      .text());
    else
        box.plain(TextNo::signatureLine2);
    box.empty().plain(several ? TextNo::signaturesLine3 : TextNo::signatureLine3);
    // One target shows its bytes alone; several each behind the drive's name.
    for (uint32_t i = 0; i < count; ++i) {
        Ref<String> const bytes = signatureText(signatures ? signatures + PartitionTableLayout::diskSignatureBytes * i
                                                           : nullptr);
        box.bold(several ? TextBuilder().add(drives->get(i)).add(": ").add(bytes).text() : bytes);
    }
    box.show(TextNo::signatureOk);
}

void MessageBoxes::askFormatForImages(Ref<Frame> parent, uint32_t const* drives, uint32_t const* partitions,
                                      uint32_t count)
{
    bool const one = count == 1;
    BoxBuilder box(Message::askFormatForImages, parent, one ? TextNo::formatTitle : TextNo::formatTitleMany,
                   BoxLook::questionFlags, BoxLook::xmIcon);
    box.bold(one ? TextNo::formatLine1 : TextNo::formatLine1Many)
        .bold(one ? TextNo::formatLine2 : TextNo::formatLine2Many)
        .empty()
        .plain(one ? TextNo::formatQuestion : TextNo::formatQuestionMany);
    Ref<Disk> const drive = count > 0 && drives ? DriveList::disk(drives[0]) : Ref<Disk>();
    if (isHosted()) {
        if (one && drive) {
            if (Ref<Disk> host = drive->firstHostDisk()) {
                uint32_t const index = uint32_t(DriveList::indexOf(host));
                box.plain(TextBuilder().add(text(TextNo::formatDrive)).add(numberedWithSize(host, index)).text());
            }
            box.plain(TextBuilder().add(text(TextNo::formatVolume)).add(volumeText(drive)).text());
        } else if (!one) {
            box.plain(TextBuilder().add(text(TextNo::formatVolumes)).add(volumeLetters(drives, count)).text());
        }
    } else if (one && drive && partitions) {
        box.plain(TextBuilder().add(text(TextNo::formatDrive)).add(numberedWithSize(drive, drives[0])).text());
        box.plain(TextBuilder()
                      .add(text(TextNo::formatVolume))
                      .add(numberedWithSize2(drive->partition(partitions[0]), partitions[0]))
                      .text());
    } else if (!one && partitions) {
        box.plain(
            TextBuilder().add(text(TextNo::formatVolumes)).add(partitionNumbers(drives, partitions, count)).text());
    }
    box.show(TextNo::formatYes, TextNo::formatNo);
}

void MessageBoxes::imageTargetRejected(Ref<Frame> parent, uint32_t code)
{
    BoxBuilder box(Message::imageTargetRejected, parent, TextNo::imageTargetTitle, BoxLook::questionFlags,
                   BoxLook::xmIcon);
    box.plain(TextNo::imageTargetLine);
    switch (code & ~MessageBoxes::fatalBit) {
    case 0x1000:
    case 0x1001:
        box.plain(TextNo::imageTargetNoRoom);
        break;
    case 0x1002:
        box.plain(TextNo::imageTargetExists);
        break;
    case 0x1003:
        box.plain(TextNo::imageTargetNoName);
        break;
    case 0x1004:
        box.plain(TextNo::imageTargetNoFileSystem);
        break;
    default:
        break;
    }
    box.show(TextNo::imageTargetOk);
}

void MessageBoxes::copyFailed(Ref<Frame> parent, uint32_t code, Ref<CopyRecord> copy)
{
    uint32_t const sourceKind = copy ? copy->sourceKind : uint32_t(SideKind::drive);
    uint32_t const targetKind = copy ? copy->targetKind : uint32_t(SideKind::drive);
    bool const fatal = (code & MessageBoxes::fatalBit) != 0;
    BoxBuilder box(fatal ? Message::copyFailedFatal : Message::copyFailedRecoverable, parent, TextNo::copyFailedTitle,
                   BoxLook::questionFlags, BoxLook::xmIcon);
    if (targetKind == SideKind::image)
        box.plain(TextNo::copyFailedImageWrite);
    else if (sourceKind == SideKind::image)
        box.plain(TextNo::copyFailedImageRead);
    switch (code & ~MessageBoxes::fatalBit) {
    case 0x1000:
        box.plain(TextNo::copyFailedNoRoom);
        if (!fatal)
            box.plain(TextNo::copyFailedMakeRoom);
        break;
    case 0x1001:
        box.plain(TextNo::copyFailedNoRoom);
        break;
    case 0x1002:
        box.plain(TextNo::copyFailedExists);
        break;
    case 0x1003:
        box.plain(TextNo::copyFailedBroken);
        break;
    case 0x1004:
        box.plain(TextNo::copyFailedBuffer);
        break;
    case 0x1005:
        box.plain(TextNo::copyFailedBroken);
        box.plain(TextNo::reportPartlyRestored);
        break;
    case 0x1006:
        box.plain(TextNo::copyFailedDamagedOrIncomplete);
        box.plain(TextNo::reportNotRestored);
        break;
    case 0x1008:
        box.plain(sourceKind == SideKind::image ? TextNo::copyFailedTooLarge : TextNo::copyFailedSourceTooLarge);
        box.plain(sourceKind == SideKind::image ? TextNo::reportNotRestored : TextNo::reportNotCopied);
        break;
    case 0x1009:
        box.plain(TextNo::copyFailedPastSource);
        box.plain(sourceKind == SideKind::image ? TextNo::reportNotRestored : TextNo::reportNotCopied);
        break;
    case 0x1007:
        box.plain(TextBuilder()
                      .add(text(TextNo::copyFailedNoFolder))
                      .add(' ')
                      .add(copy ? copyTargetNames(*copy) : Ref<String>())
                      .add('.')
                      .text());
        break;
    default:
        break;
    }
    if (fatal)
        box.show(TextNo::copyFailedOk);
    else
        box.show(TextNo::copyFailedContinue, TextNo::copyFailedStop);
}
