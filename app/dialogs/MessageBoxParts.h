#pragma once

#include "app/faces/CopyControl.h"
#include "app/model/CopyRecord.h"
#include "gui/base/Frame.h"
#include "gui/compound/StdDialog.h"
#include "runtime/Ref.h"
#include "runtime/String.h"

#include <cstdint>

// The pieces the message boxes are built from, shared by the sources of MessageBoxes.

// One slot per message; a box is answered only while it is in its slot. The copy
// error box has one slot per kind of error.
enum class Message : uint32_t {
    copySummary,
    askCancelCopy,
    askCancelFinishing,
    askQuit,
    copyReport,
    startupNotice,
    productInfo,
    blockRangeInvalid,
    sourceDriveMissing,
    targetDriveMissing,
    sourcePartitionMissing,
    targetPartitionMissing,
    askRemoveMediaDirect,
    askPartitionTableAdjustment,
    sourceLockFailed,
    targetLockFailed,
    sameDeviceChosen,
    askResize,
    askWipeIncompleteTarget,
    diskSignatureChanged,
    askFormatForImages,
    formatTargetMissing,
    imageTargetRejected,
    copyFailedRecoverable,
    copyFailedFatal,
    copyNotStarted,
    count
};

namespace BoxLook {
constexpr uint32_t modal = 1;
constexpr uint32_t escapeDismisses = 4;
constexpr uint32_t questionFlags = modal | escapeDismisses;
constexpr uint32_t xmIcon = 0;
constexpr uint32_t infoIcon = 1;
constexpr uint32_t noIcon = 0xFFFFFFFF;
}

// The controller the questions answer to; the copy report keeps its own.
void setMessageController(Ref<CopyControl> controller);
void setReportController(Ref<CopyControl> controller);

// A copy's targets as the error boxes name them: host volumes by letter,
// partitions by drive and number, drives by number.
Ref<String> copyTargetNames(CopyRecord const& copy);

// Builds one box in the order every message uses: the box in its slot, the icon,
// the lines, the buttons, the answer handler, then shows it. Does nothing once the
// box could not be made.
class BoxBuilder {
public:
    BoxBuilder(Message message, Ref<Frame> parent, uint32_t title, uint32_t flags, uint32_t icon);

    BoxBuilder& bold(uint32_t text);
    BoxBuilder& bold(Ref<String> text);
    BoxBuilder& plain(uint32_t text);
    BoxBuilder& plain(Ref<String> text);
    BoxBuilder& empty();
    // Buttons of text 0 are left out.
    void show(uint32_t button1, uint32_t button2 = 0, uint32_t button3 = 0);

    Ref<StdDialog> dialog() const { return m_dialog; }

private:
    Ref<StdDialog> m_dialog;
};
