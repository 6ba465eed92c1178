#pragma once

#include "runtime/RefCount.h"

// The controller as the wizard window, the message boxes and the wait dialogs
// drive a copy: set-up, stop and resume, the after-copy steps and the end.
class CopyControl : public virtual RefCount {
public:
    virtual ~CopyControl() = default;
    virtual void setupCopy(bool lockSources, bool lockTargets, bool askResize, bool resize) = 0;
    virtual void stopCopy() = 0;
    virtual void resume() = 0;
    // The answers of the question asked while a copy finishes: stopCopy and resume.
    virtual void stopCopyFromQuestion() = 0;
    virtual void resumeFromQuestion() = 0;
    virtual void showReport() = 0;
    virtual void resetSetup() = 0;
    virtual void finishProgram() = 0;
    virtual void afterCopy() = 0;
    virtual void removeMediaDirect() = 0;
    virtual void adjustPartitionTables(bool showDialog, bool skip) = 0;
};
