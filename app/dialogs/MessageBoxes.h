#pragma once

#include "app/faces/CopyControl.h"
#include "app/faces/MessageAnswerControl.h"
#include "app/model/CopyReport.h"
#include "app/model/CopySetup.h"
#include "gui/base/Frame.h"
#include "gui/compound/StdDialog.h"
#include "runtime/Ref.h"
#include "runtime/String.h"
#include "runtime/TList.h"

#include <cstdint>

// The application's message boxes: each operation shows its box over the parent
// and returns at once; the answer comes back later as a DialogEv, which the one
// answer handler turns into a call of the controller and then closes the box.
// A box is answered only while it is the newest of its message; an older one is
// only closed. Application thread only.
class MessageBoxes {
public:
    // In copyFailed's code: the copy stopped on a fatal error.
    static constexpr uint32_t fatalBit = 0x80000000;

    static void startupNotice(Ref<Frame> parent);
    static void productInfo(Ref<Frame> parent);

    static void copySummary(Ref<Frame> parent, Ref<CopyControl> controller, Ref<CopySetup> setup);
    static void askCancelCopy(Ref<Frame> parent, Ref<CopyControl> controller, bool severalTargets);
    static void askCancelFinishing(Ref<Frame> parent, Ref<CopyControl> controller);
    static void askQuit(Ref<Frame> parent, Ref<CopyControl> controller);
    static void copyReport(Ref<Frame> parent, Ref<CopyControl> controller, Ref<CopyReport> report);
    static void blockRangeInvalid(Ref<Frame> parent);
    static void sourceDriveMissing(Ref<Frame> parent);
    // The set-up could not make the copy's task: nothing was written.
    static void copyNotStarted(Ref<Frame> parent);
    static void targetDriveMissing(Ref<Frame> parent);
    static void sourcePartitionMissing(Ref<Frame> parent);
    static void targetPartitionMissing(Ref<Frame> parent);
    static void askRemoveMediaDirect(Ref<Frame> parent, Ref<CopyControl> controller);
    // complete: the copy wrote everything; else the box says the copy is incomplete.
    static void askPartitionTableAdjustment(Ref<Frame> parent, Ref<CopyControl> controller, bool complete = true);
    // letters: one character per volume whose lock failed.
    static void sourceLockFailed(Ref<Frame> parent, Ref<String> letters, bool note);
    static void targetLockFailed(Ref<Frame> parent, Ref<String> letters);
    static void sameDeviceChosen(Ref<Frame> parent);
    // kind: a ResizeQuestion value (any other shows the question alone); partition
    // names the partition that grows.
    static void askResize(Ref<Frame> parent, uint32_t kind, Ref<String> partition);
    // The targets named are the ones a wipe would erase (none named: the box
    // names none).
    static void askWipeIncompleteTarget(Ref<Frame> parent, bool cancelled,
                                        Ref<TList<Ref<String>>> targets = Ref<TList<Ref<String>>>());
    // The four signature bytes in their stored order.
    static void diskSignatureChanged(Ref<Frame> parent, uint8_t const* signature);
    // The new signatures of the target drives named (four bytes each, in the
    // drives' order); fromImage: the copy restored an image.
    static void diskSignaturesChanged(Ref<Frame> parent, Ref<TList<Ref<String>>> drives, uint8_t const* signatures,
                                      bool fromImage);
    // count drive-list indexes and the partition index of each (-1 a host volume), count >= 1.
    static void askFormatForImages(Ref<Frame> parent, uint32_t const* drives, uint32_t const* partitions,
                                   uint32_t count);
    static void formatTargetMissing(Ref<Frame> parent);
    static void imageTargetRejected(Ref<Frame> parent, uint32_t code);
    // Bit 31 of the code set: fatal, else recoverable. The box names the copy's
    // kinds and, where the reason is theirs, its targets.
    static void copyFailed(Ref<Frame> parent, uint32_t code, Ref<CopyRecord> copy);

    // The controller's face for the answers of the boxes that take no controller.
    static void setAnswerControl(Ref<MessageAnswerControl> control);

    // How the boxes are made (tests record them); null restores StdDialog::create.
    using DialogMaker = Ref<StdDialog> (*)(Ref<Frame> parent, Ref<String> title, uint32_t flags);
    static void setDialogMaker(DialogMaker maker);

    // Drops every box, the handler and the controller references (end of the process, tests).
    static void release();

    MessageBoxes() = delete;
};
