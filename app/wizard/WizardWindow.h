#pragma once

#include "app/dialogs/HelpViewer.h"
#include "app/faces/FormatRequestControl.h"
#include "app/faces/WizardControl.h"
#include "app/model/CopyKinds.h"
#include "app/model/DriveInfoExec.h"
#include "app/model/DriveInfoListener.h"
#include "app/wizard/CopyTypeChooser.h"
#include "app/wizard/DriveSelectPage.h"
#include "app/wizard/ImageSelectPage.h"
#include "app/wizard/OptionsPanel.h"
#include "app/wizard/PartitionSelectPage.h"
#include "app/wizard/ProgressPanel.h"
#include "app/wizard/SelectionListener.h"
#include "disk/Disk.h"
#include "gui/base/Comp.h"
#include "gui/base/ContainerInt.h"
#include "gui/base/EventHdlr.h"
#include "gui/compound/StdDialog.h"
#include "gui/compound/TextButton.h"
#include "gui/widgets/Container.h"
#include "gui/widgets/ImageButton.h"
#include "gui/widgets/ImageField.h"
#include "gui/widgets/Label.h"
#include "runtime/Object.h"
#include "runtime/Ref.h"
#include "runtime/String.h"
#include "runtime/TList.h"

#include <cstdint>

// The copy wizard below the logo strip and the selection summary: a header with
// the step's icon and title and the help and close buttons, the page of the
// current step, and the Back, Start/Cancel and Next buttons. It owns every page;
// the controller decides when the step changes and reads the choices through it.
// Steps: 0 copy type, 1 source, 2 targets, 3 options, 4 copy screen.
class WizardWindow : public Object,
                     public virtual ContainerInt,
                     public EventHdlr,
                     public SelectionListener,
                     public DriveInfoListener {
public:
    explicit WizardWindow(Ref<WizardControl> control);
    // Empty Ref when memory is short.
    static Ref<WizardWindow> create(Ref<WizardControl> control);
    ~WizardWindow() override;

    virtual uint32_t step();
    virtual void showPage(uint32_t step);
    virtual void setKinds(uint32_t source, uint32_t target, bool multi);
    virtual void kinds(uint32_t* source, uint32_t* target);

    // The page forwarders use the chooser's kinds at the time of the call; before
    // the pages exist they answer 0, false or an empty text and change nothing.
    virtual uint32_t sourceIndex();
    virtual void selectSource(uint32_t index);
    virtual Ref<String> sourceImageName();
    virtual bool sourceImageValid();
    // The selected image of the source image page; empty when none.
    virtual void sourceImage(Ref<ImageDescriptor>* out);
    virtual uint32_t targetIndex();
    virtual void selectTarget(uint32_t index);
    // The drives of the target page's selected rows; empty before the pages exist.
    virtual Ref<TList<int32_t>> targetList();
    virtual Ref<String> targetImageName();
    // Plain image; used areas only.
    virtual bool targetImageQuery1();
    virtual bool targetImageQuery2();
    virtual bool targetImageValid();
    // The target image page's check of its volumes against the source device; on
    // false, code holds the imaging error code (0 when the page does not exist).
    virtual bool checkTargetImage(Ref<BlockDev> source, uint32_t* code);
    virtual void showDriveInfo(Ref<BlockDev> source);
    virtual uint32_t sourcePartition();
    virtual void selectSourcePartition(uint32_t partition);
    virtual uint32_t targetPartition();
    virtual void selectTargetPartition(uint32_t partition);
    // Their partitions; empty for a drive target or before the pages exist.
    virtual Ref<TList<int32_t>> targetPartitionList();

    virtual bool option(uint32_t i);
    virtual void setOption(uint32_t i, bool on);
    virtual void setOptionEnabled(uint32_t i, bool enabled);
    virtual bool optionEnabled(uint32_t i);
    virtual void setSourceNumbers(uint32_t first, uint32_t last);
    virtual void sourceNumbers(uint32_t* first, uint32_t* last);
    virtual void setTargetNumbers(uint32_t first, uint32_t last);
    virtual void targetNumbers(uint32_t* first, uint32_t* last);

    virtual void setValue(uint32_t row, Ref<String> text);
    virtual void setNumber(uint32_t row, uint32_t n);
    virtual void clearValue(uint32_t row);
    virtual void setPercent(uint32_t percent);
    virtual void clearPercent();
    virtual bool isCopyRunning();
    // The next four act only on the copy screen.
    virtual void copyStarted();
    virtual void stopTimer();
    virtual void startTimer();
    virtual void copyEnded();
    // While held (the steps after a copy still run), Back and the action button
    // stay disabled, also on the copy screen's end.
    virtual void holdNavigation(bool held);
    bool navigationHeld() const { return m_navigationHeld; }
    virtual void setStatus(Ref<String> text);
    virtual bool isAnimating();
    virtual void setAnimating(bool animating);
    // Forgets the six selection pages; the next entry to step 1 makes them anew.
    virtual void dropPages();
    // Who receives the media the image target page's format button offers (the
    // controller), now and for the pages made later; empty: nobody.
    void setFormatControl(Ref<FormatRequestControl> control);
    // The host check boxes (Windows host) of the drive and partition pages; false
    // and nothing while the side's kind is another or the page does not exist.
    virtual bool sourceHostView();
    virtual void setSourceHostView(bool on);
    virtual bool targetHostView();
    virtual void setTargetHostView(bool on);
    virtual bool sourcePartitionHostView();
    virtual void setSourcePartitionHostView(bool on);
    virtual bool targetPartitionHostView();
    virtual void setTargetPartitionHostView(bool on);

    virtual void build();
    virtual void buildHeader();
    virtual void buildPageArea();
    virtual void buildNavBar();
    // Opens the help page of the current step and kinds.
    virtual void showHelp();
    // Opens the product information box over the window's frame.
    virtual void showProductInfo();

    // The help page's name for a step and the kinds of the copy.
    static Ref<String> helpPage(uint32_t step, uint32_t sourceKind, uint32_t targetKind);

    Ref<Comp> comp() override;
    void event(Ref<EventNode> const& node, Ref<Event> const& event) override;
    void selectionChanged() override;
    // The speed test of the pages' buttons; a running one holds back a copy's set-up.
    Ref<SpeedTestDialog> speedTest() override { return m_speedTest; }
    void driveInfoDone() override;

    // The widgets, for the controller's and the tests' eyes.
    Ref<TextButton> back() { return m_backButton; }
    Ref<TextButton> actionButton() { return m_actionButton; }
    Ref<TextButton> next() { return m_nextButton; }
    Ref<ImageButton> help() { return m_helpButton; }
    Ref<ImageButton> close() { return m_closeButton; }
    Ref<Label> headerLabel() { return m_headerLabel; }
    // The page shown now; empty when none.
    Ref<ContainerInt> page();

private:
    // Source (false) or target side: its kind, the selection of its page (false
    // without the page; -1 for none and for the partition of a drive), and the
    // operations shared by both sides.
    uint32_t kindOf(bool target);
    bool selection(bool target, int32_t* drive, int32_t* partition);
    Ref<ImageSelectPage> imagePage(bool target);
    void select(bool target, int32_t drive, int32_t partition);
    uint32_t driveOf(bool target);
    uint32_t partitionOf(bool target);
    void selectPartitionOf(bool target, uint32_t partition);
    Ref<String> imageNameOf(bool target);
    // The host view of a side's drive (kind 1) or partition (kind 2) page.
    bool hostViewOf(bool target, uint32_t kind);
    void setHostViewOf(bool target, uint32_t kind, bool on);
    Ref<ContainerInt> sourcePage(uint32_t kind);
    Ref<ContainerInt> targetPage(uint32_t kind);
    // The readiness of the source or target page of a kind; false without the page.
    bool pageReady(bool target, uint32_t kind);
    void makePages();
    void setHeader(uint32_t text, Ref<Image> icon);

    Ref<TextButton> m_backButton;
    Ref<TextButton> m_actionButton;
    bool m_navigationHeld = false;
    Ref<TextButton> m_nextButton;
    Ref<ImageButton> m_helpButton;
    Ref<ImageButton> m_closeButton;
    Ref<Label> m_headerLabel;
    Ref<ImageField> m_headerIcon;
    Ref<Container> m_mainBox;
    Ref<Comp> m_header;
    Ref<Comp> m_pageArea;
    Ref<Container> m_navBar;
    Ref<CopyTypeChooser> m_chooser;
    Ref<DriveSelectPage> m_sourceDrivePage;
    Ref<DriveSelectPage> m_targetDrivePage;
    Ref<PartitionSelectPage> m_sourcePartitionPage;
    Ref<PartitionSelectPage> m_targetPartitionPage;
    Ref<ImageSourcePage> m_sourceImagePage;
    Ref<ImageTargetPage> m_targetImagePage;
    Ref<FormatRequestControl> m_formatControl;
    Ref<HelpViewer> m_help;
    Ref<SpeedTestDialog> m_speedTest = SpeedTestDialog::create();
    Ref<OptionsPanel> m_options;
    Ref<ProgressPanel> m_progress;
    uint32_t m_step = WizardStep::copyType;
    Ref<WizardControl> m_control;
    // Shown while the drive information is gathered.
    Ref<StdDialog> m_infoBox;
    Ref<BlockDev> m_infoSource;
    Ref<DriveInfoExec> m_infoWorker;
};
