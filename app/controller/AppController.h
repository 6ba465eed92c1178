#pragma once

#include "app/controller/AfterCopyFlow.h"
#include "app/controller/DriveLocks.h"
#include "app/controller/RefreshTimer.h"
#include "app/controller/RunningCopy.h"
#include "app/dialogs/MbrOptionsDialog.h"
#include "app/dialogs/ScanWaitBox.h"
#include "app/dialogs/WaitDialog.h"
#include "app/faces/CopyControl.h"
#include "app/faces/FormatRequestControl.h"
#include "app/faces/MbrControl.h"
#include "app/faces/MessageAnswerControl.h"
#include "app/faces/ProgressTick.h"
#include "app/faces/ScanResume.h"
#include "app/faces/WizardControl.h"
#include "app/model/CopyKinds.h"
#include "app/model/CopyPlan.h"
#include "app/model/CopyRecord.h"
#include "app/model/CopyReport.h"
#include "app/model/FormatExec.h"
#include "app/wizard/EndScreen.h"
#include "app/wizard/LogoStrip.h"
#include "app/wizard/SelectionSummary.h"
#include "app/wizard/WizardWindow.h"
#include "copyengine/CopyTask.h"
#include "gui/base/Comp.h"
#include "gui/base/Frame.h"
#include "gui/widgets/Container.h"
#include "platform/blockdev/BlockDev.h"
#include "runtime/Object.h"
#include "runtime/TList.h"

#include <cstdint>

// The spine of the copy application: owns the main window, the wizard's choices
// and the running copy, and is reached by the other parts through its faces.
// One per process, kept from the program's start to its end.
class AppController : public Object,
                      public CopyControl,
                      public WizardControl,
                      public ProgressTick,
                      public ScanResume,
                      public MbrControl,
                      public MessageAnswerControl,
                      public FormatRequestControl {
public:
    AppController();
    ~AppController() override;

    // Loads the texts and pictures, starts the drive scan and builds the main
    // window, all under the application lock.
    virtual void run();
    // Builds and drops an empty framed panel.
    virtual void buildBlankPanel();

    // The window part of run (the caller holds the application lock).
    void buildWindow();
    // Drops the window, the timer and the parts (the destructor; tests, where the
    // timer's hold on the controller would otherwise keep it alive).
    void releaseParts();

    uint32_t step() const { return m_step; }
    Ref<Frame> frame() const { return m_frame; }
    Ref<Container> root() const { return m_root; }
    Ref<Comp> logoStrip() const { return m_logo ? m_logo->comp() : Ref<Comp>(); }
    Ref<LogoStrip> logo() const { return m_logo; }
    Ref<SelectionSummary> summary() const { return m_summary; }
    Ref<WizardWindow> wizard() const { return m_wizard; }
    Ref<RefreshTimer> refreshTimer() const { return m_refreshTimer; }
    Ref<CopyReport> report() const { return m_report; }

    // CopyControl
    void setupCopy(bool lockSources, bool lockTargets, bool askResize, bool resize) override;
    void stopCopy() override;
    void resume() override;
    void stopCopyFromQuestion() override;
    void resumeFromQuestion() override;
    void showReport() override;
    void resetSetup() override;
    void finishProgram() override;
    void afterCopy() override;
    void removeMediaDirect() override;
    void adjustPartitionTables(bool showDialog, bool skip) override;
    // WizardControl
    void next() override;
    void back() override;
    void start() override;
    void requestCancel() override;
    void unused() override;
    void close() override;
    // The step machine behind Next: checks the page of the current step, records
    // the choice and shows the next page or a message box.
    void validateCopy(bool rescan);
    void setOptionDefaults();
    void setDeviceOptions();
    void updateOptionSummary();
    // Opens the copy summary, whose start answer calls setupCopy.
    void showCopySummary();
    // Windows host: the read lock on the source drive, the write lock on the
    // target drives; false (after the box) when a volume refuses.
    bool lockDrives(bool lockSources, bool lockTargets);
    // Windows host: asks the host to update the targets' disks and volumes and
    // releases the locks on the source and the targets.
    void releaseDrives();

    // What the last setupCopy decided (its task kind and settings).
    CopyPlan lastPlan() const { return m_lastPlan; }
    Ref<CopyTask> task() const { return m_running ? m_running->task() : Ref<CopyTask>(); }
    uint32_t targetCount() const { return m_targetCount; }
    // What the running or last copy works on (empty before the first start).
    Ref<CopyRecord> copyRecord() const { return m_running ? m_running->copy() : Ref<CopyRecord>(); }
    // A copy's task runs or ends, or a step after it is still to come: no set-up,
    // Back or Start until its report is shown.
    bool copyInHand() const;

    // FormatRequestControl: keeps the image page's selection for formatMedia.
    void setFormatRequest(uint32_t const* drives, uint32_t const* partitions, uint32_t count) override;
    Ref<FormatExec> formatWorker() const { return m_formatWorker; }
    Ref<EndScreen> endScreen() const { return m_endScreen; }
    // The box the first step shows while the drive scan runs.
    Ref<ScanWaitBox> scanWaitBox() const { return m_scanWait; }
    // The partition-table options dialog of the after-copy steps.
    Ref<MbrOptionsWindow> mbrOptions() const { return m_mbrOptions; }
    // The box shown while the format worker runs.
    Ref<WaitWindow> formatWait() const { return m_formatWait; }

    // ProgressTick: the running copy's once-a-second look.
    void tick() override;
    // The copy screen's values: cleared before the start (after the set-up's
    // devices were touched once), refreshed by tick; the running copy shows them.
    virtual void prepareProgress();
    virtual void refreshProgress();
    // ScanResume
    void resumeStep() override;
    // MbrControl
    void skipAdjustment() override;
    void processMbr(MbrHelperOptions options, bool showSignature) override;
    // MessageAnswerControl
    void continueAfterError(bool resume) override;
    void finishCopy() override;
    void wipeDisk(bool confirmed) override;
    void setupCancelled() override;
    void showFinalReport() override;
    void formatMedia() override;
    void setLogoAnimation(bool run) override;

protected:
    // The steps after the copy are over (the report is shown): Back, Start and a
    // new set-up are offered again once the task has ended.
    void closeCopy();
    // Builds the engine task the plan names on these devices; tests replace it to
    // see the plan without starting a copy.
    virtual Ref<CopyTask> buildTask(CopyPlan const& plan, Ref<BlockDev> source, Ref<TList<Ref<BlockDev>>> targets);

private:
    // Moves to the next step (0 after the copy screen) and shows its page.
    void advance();
    void validateSource();
    void validateTargets();
    void validateOptions();
    // The device of a side: the drive, or its partition (-1: the drive).
    Ref<BlockDev> deviceOf(uint32_t kind, uint32_t drive, uint32_t partition);
    Ref<BlockDev> sourceDevice();
    // The wizard's choices as the copy plan reads them.
    CopyChoice copyChoice(bool sourceLocked);
    bool rangeValid(Ref<BlockDev> device, uint32_t first, uint32_t last);
    // Options first..first+6 from a device's flag mask and flags.
    void deviceOptions(Ref<BlockDev> device, uint32_t first);
    void showSide(bool target, uint32_t kind, uint32_t drive, uint32_t partition);
    // Drops the end screen, the format request and its worker.
    void releaseEndParts();
    // The steps of setupCopy: whether a speed test still runs, the drives locked,
    // the target devices (and the blocks of the largest), the resize question
    // (true when it was asked and the set-up waits for the answer), the chosen
    // ranges, the wizard's choices, the set-up's log line and the device bits.
    bool speedTestRunning();
    bool lockCopyDrives(bool lockSources, bool lockTargets);
    Ref<TList<Ref<BlockDev>>> targetDevices(uint64_t& largestBlocks);
    bool askedToResize(Ref<BlockDev> const& source, uint64_t targetBlocks, bool host);
    void narrowToRanges(Ref<BlockDev>& source, Ref<TList<Ref<BlockDev>>>& targets);
    void printCopySetup();
    void applyDeviceBits(Ref<BlockDev> const& source, Ref<BlockDev> const& firstTarget);
    // The end of setupCopy: starts the task on these targets and its supervision.
    void startProgress(Ref<CopyTask> task, Ref<TList<Ref<BlockDev>>> targets);

    Ref<Frame> m_frame;
    Ref<Container> m_root;
    Ref<LogoStrip> m_logo;
    Ref<SelectionSummary> m_summary;
    Ref<WizardWindow> m_wizard;
    uint32_t m_step = WizardStep::copyType;
    uint32_t m_sourceIndex = 0;
    uint32_t m_sourcePartition = 0;
    uint32_t m_targetIndex = 0;
    uint32_t m_targetPartition = 0;
    uint32_t m_sourceKind = SideKind::drive;
    uint32_t m_targetKind = SideKind::drive;
    bool m_resize = false;
    bool m_resizeCopyAll = true;
    Ref<RefreshTimer> m_refreshTimer;
    Ref<CopyReport> m_report;
    bool m_multiTarget = false;
    uint32_t m_targetCount = 0;
    // The chosen target drives and their partitions (-1: the whole drive), one per target.
    Ref<TList<int32_t>> m_targetIndexes;
    Ref<TList<int32_t>> m_targetPartitions;
    DriveLocks m_locks;
    CopyPlan m_lastPlan;
    // The copy whose task runs or ran last (made with the window).
    Ref<RunningCopy> m_running;
    // End screen and medium format.
    Ref<EndScreen> m_endScreen;
    uint32_t* m_formatDrives = nullptr;
    uint32_t* m_formatPartitions = nullptr;
    uint32_t m_formatCount = 0;
    Ref<FormatExec> m_formatWorker;
    Ref<ScanWaitBox> m_scanWait;
    Ref<MbrOptionsWindow> m_mbrOptions;
    Ref<WaitWindow> m_formatWait;

    // The steps after the copy (made with the window).
    Ref<AfterCopyFlow> m_after;
    // The record of the copy the set-up describes.
    Ref<CopyRecord> recordOfSetup();
};

// The process's controller (empty before the program made it).
Ref<AppController> getController();
// Makes the process's controller; the program's start calls it once.
Ref<AppController> makeController();
// The controller's main window; empty before run built it.
Ref<Frame> getMainFrame();
