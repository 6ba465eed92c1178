#pragma once

#include "runtime/RefCount.h"

// The controller's steps that message box answers start besides its CopyControl
// face: the boxes after a copy and the product information box take no controller,
// so the controller hands this face to the message boxes once at start-up.
class MessageAnswerControl : public virtual RefCount {
public:
    virtual ~MessageAnswerControl() = default;
    // The answer to a recoverable copy error: go on (true) or stop.
    virtual void continueAfterError(bool resume) = 0;
    // The step after a copy that ended with a fatal error.
    virtual void finishCopy() = 0;
    // The answer to the question whether to wipe an incomplete target.
    virtual void wipeDisk(bool confirmed) = 0;
    // A set-up question (a lock failure, the resize question) was cancelled: the
    // copy does not start and the locks it took go.
    virtual void setupCancelled() = 0;
    // The report after the disk signature notice.
    virtual void showFinalReport() = 0;
    // Formats the targets the image page handed over, behind the wait dialog.
    virtual void formatMedia() = 0;
    // Runs or pauses the main window's logo animation.
    virtual void setLogoAnimation(bool run) = 0;
};
