#pragma once

#include "app/controller/DriveLocks.h"
#include "app/controller/RefreshTimer.h"
#include "app/controller/RunningCopy.h"
#include "app/dialogs/MbrOptionsDialog.h"
#include "app/faces/CopyControl.h"
#include "app/faces/MbrControl.h"
#include "app/faces/MessageAnswerControl.h"
#include "app/model/CopyRecord.h"
#include "app/model/CopyReport.h"
#include "copyengine/CopyTask.h"
#include "copyengine/mbr/MbrHelperOptions.h"
#include "disk/Disk.h"
#include "gui/base/Frame.h"
#include "runtime/Object.h"
#include "runtime/Ref.h"

#include <cstdint>

// The steps after a copy of the running copy: the wipe of an incomplete target,
// the media marker, the partition-table adjustment, the report and the drive
// release. A step that finds the task still running runs again once it has
// ended. The steps go on through the faces given (the controller, which owns
// this), so that what answers a box is what answers the next step.
class AfterCopyFlow : public Object {
public:
    struct Faces {
        CopyControl* copy;
        MessageAnswerControl* answers;
        MbrControl* mbr;
    };

    // The locks are the controller's, kept for its life; the options window is the
    // controller's too.
    AfterCopyFlow(Ref<Frame> frame, Ref<CopyReport> report, Ref<RunningCopy> running, Ref<MbrOptionsWindow> mbrOptions,
                  DriveLocks* locks, Faces faces);
    ~AfterCopyFlow() override;

    // A copy that ended or stopped with errors: the wipe question for a target
    // that lacks data, else the media marker question or afterCopy. finishCopy
    // takes the set-up's target kind for a copy that left no record.
    void finishCopy(uint32_t setupTargetKind);
    void afterStop();
    void wipeDisk(bool confirmed);
    void removeMediaDirect();
    void afterCopy();
    void adjustPartitionTables(bool showDialog, bool skip);
    void processMbr(MbrHelperOptions options, bool showSignature);
    void skipAdjustment();
    // Cuts or removes the entries of each target drive's table that reach past its end.
    void fitTables();
    // The report box; the chain after the copy ends with it.
    void showReport();
    // Releases the host's locks on the copy's source and targets.
    void releaseDrives();
    // Stops a wait for the task's end.
    void stopWaiting();

private:
    friend class TaskEndWait;
    enum class Step : uint32_t { none, afterStop, afterCopy, wipeDisk, removeMediaDirect, adjust, processMbr, skip };

    Ref<CopyTask> task() const { return m_running->task(); }
    Ref<CopyRecord> copy() const { return m_running->copy(); }
    // Remembers the step and true while the task still runs; the step then runs
    // again once the task has ended.
    bool waitForTaskEnd(Step step, bool first, bool second, MbrHelperOptions const& options);
    void taskEndCheck();
    // Target i as the boxes name it: its drive, and for a partition target the
    // partition; empty when it is gone.
    Ref<String> targetName(uint32_t i);
    // Asks whether to wipe the targets that lack data, naming them.
    void askWipe(bool cancelled);
    // The media marker question when the copy asked for it, else afterCopy.
    void markerOrAfterCopy();
    // Target i of the copy that ran: its drive and partition index (the whole
    // drive for a drive target, or a host volume); false for a target that is not
    // the user's choice of drive or partition (an image, a missing partition).
    bool copyTarget(uint32_t i, Ref<Disk>* drive, uint32_t* partition);
    uint32_t copyTargetCount() const;
    uint32_t copySourcePartition() const;
    // Whether target i lacks data: not written whole (a stopped copy, read
    // errors) or with write or verify errors of its own.
    bool targetIncomplete(uint32_t i);
    // The drive made afresh for a drive target, so that the table the copy wrote
    // is read; the listed drive for a partition target.
    Ref<Disk> adjustmentTarget(Ref<Disk> const& listed);
    // The type and size a partition target needs after the copy; the size never
    // below what the file system in the partition takes (a grown one keeps its size).
    bool partitionNeeds(Ref<Disk> const& source, Ref<Disk> const& target, uint32_t partition, bool* type, bool* resize,
                        uint32_t* newType, uint32_t* newSize);
    // A drive target after growth: its last data partition, the type the file
    // system now in it asks for, and whether its entry should take that type.
    bool grownTypeWanted(Ref<Disk> const& target, uint32_t* partition, uint32_t* type);
    // Whether growth turned the FAT16 file system copied to target i into FAT32.
    bool grewIntoFat32(uint32_t i);
    void reportAndRelease();

    Ref<Frame> m_frame;
    Ref<CopyReport> m_report;
    Ref<RunningCopy> m_running;
    Ref<MbrOptionsWindow> m_mbrOptions;
    DriveLocks* m_locks;
    Faces m_faces;
    Ref<RefreshTimer> m_taskEndWait;
    Step m_waitingStep = Step::none;
    bool m_waitingFirst = false;
    bool m_waitingSecond = false;
    MbrHelperOptions m_waitingOptions = {};
};
