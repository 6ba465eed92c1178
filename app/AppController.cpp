/*
 * Builds the application's main window and moves its wizard between steps. makeController sets the
 * shared controller that getController and getMainFrame hand out, so it has to come first. run
 * then holds the toolkit lock while language, resources, hardware thread and window are set up in
 * that order. After that, next and back go through showStep, which keeps the step number, the
 * summary's highlight and the wizard's page in line.
 */
#include "app/AppController.h"

#include "app/AppResources.h"
#include "app/LogoStrip.h"
#include "app/MessageBoxes.h"
#include "disk/DriveDiscovery.h"
#include "gui/base/App.h"
#include "gui/base/CompImpl.h"
#include "gui/widgets/Spacer.h"
#include "platform/oslayout/VLayout.h"
#include "runtime/services/Hosting.h"

namespace {

// Keeps the controller alive for the whole program. Empty until makeController runs; a second call
// there would replace it.
Ref<AppController> g_controller;

constexpr uint32_t refreshPeriodMs = 1000;
constexpr uint32_t mainWidth = 640;
constexpr uint32_t mainHeight = 480;
constexpr uint32_t rootColour = 0x06274E;
constexpr uint32_t panelFill = 0x306090;
constexpr uint32_t panelBorder = 0xFFFFFF;
constexpr uint32_t infoLineCount = 4;
// The last step the wizard walks to before a copy (options).
constexpr uint32_t optionsStep = 3;

}

AppController::AppController() = default;

AppController::~AppController()
{
    releaseParts();
}

// Released in this order: the report, the timer, the wizard window, the summary,
// the strip, the root container and the frame.
void AppController::releaseParts()
{
    m_report.release();
    // Stopped before the reference goes, so that the end of the ticks does not hang on this being
    // the last reference.
    if (m_refreshTimer)
        m_refreshTimer->stop();
    m_refreshTimer.release();
    m_wizard.release();
    m_summary.release();
    m_logoStrip.release();
    m_root.release();
    m_frame.release();
}

void AppController::run()
{
    // Without an App the window is still built, just without the lock; the unlock below tests the
    // same reference, so the two stay paired.
    Ref<App> app = App::getApp();
    if (app)
        app->lock();
    selectLanguage();
    loadResources();
    startHardwareThread();
    buildWindow();
    if (app)
        app->unlock();
}

void AppController::buildWindow()
{
    m_step = 0;
    m_sourceIndex = 0;
    m_sourcePartition = 0;
    m_targetIndex = 0;
    m_targetPartition = 0;
    // Kind 1 is a whole drive, the same value as driveKind in the steps after a copy.
    m_sourceKind = 1;
    m_targetKind = 1;
    m_resize = false;
    m_resizeCopyAll = true;
    m_multiTarget = false;
    // Zero makes copyTargetCount return 0, so no loop over targets touches a drive before a target
    // is chosen.
    m_targetCount = 0;
    m_report = Ref<CopyReport>(new CopyReport());
    m_refreshTimer = Ref<RefreshTimer>(new RefreshTimer(refreshPeriodMs, Ref<ProgressTick>(this)));

    m_frame = Frame::create(String::create("Korvane"), 1);
    // Without a frame the strip, the summary and the wizard are never made, which is why later
    // code tests those members before using them.
    if (!m_frame)
        return;
    m_frame->setPos(0, 0);
    m_frame->setSize(mainWidth, mainHeight);

    m_root = Container::create(1, rootColour);
    if (m_root) {
        m_frame->content()->comp()->ins(m_root);
        m_root->comp()->setLayout(VLayout::create());
        CompImpl* item = CompImpl::of(m_root);
        item->setAlignment(1, 4);
        item->setInsets(10, 10, 10, 10);
        item->setSpacing(10, 10);
        // Fills the frame: the frame's row would leave it at its own height and
        // the window's lower part unpainted.
        item->setExpand(true, true);
        item->setFill(true, true);
    }

    m_logoStrip = createLogoStrip(m_frame);
    m_summary = SelectionSummary::create();
    if (m_summary) {
        m_summary->highlightStep(0);
        for (uint32_t line = 0; line < infoLineCount; ++line)
            m_summary->setInfo(line, productText(line));
    }
    m_wizard = WizardWindow::create(Ref<WizardControl>(this));

    if (m_root) {
        Ref<Comp> rootComp = m_root->comp();
        if (m_logoStrip)
            rootComp->ins(m_logoStrip);
        if (m_summary)
            rootComp->ins(m_summary);
        if (m_wizard)
            rootComp->ins(m_wizard);
    }
    // Shown only once its parts are inserted. The answer control is set before the first box
    // opens, so that an answer already has its receiver.
    m_frame->visible(true);
    MessageBoxes::setAnswerControl(Ref<MessageAnswerControl>(this));
    MessageBoxes::startupNotice(m_frame);
}

void AppController::buildBlankPanel()
{
    Ref<Container> panel = Container::create(1, panelFill, panelBorder, 12);
    if (!panel)
        return;
    panel->comp()->setLayout(VLayout::create());
    CompImpl* item = CompImpl::of(panel);
    item->setAlignment(1, 4);
    item->setExpand(true, true);
    if (Ref<Spacer> spacer = Spacer::create(Dim(55, 1)))
        panel->comp()->ins(spacer);
}

// Does no range check of its own; next and back keep the step between 0 and 3.
void AppController::showStep(uint32_t step)
{
    m_step = step;
    if (m_summary)
        m_summary->highlightStep(step);
    if (m_wizard)
        m_wizard->showPage(step);
}

// From step 2 this goes to 3, and at 3 it stays.
void AppController::next()
{
    if (m_step < optionsStep)
        showStep(m_step + 1);
}

// The first test keeps the unsigned step from wrapping below 0. The second makes this do nothing
// once the step lies past the options.
void AppController::back()
{
    if (m_step > 0 && m_step <= optionsStep)
        showStep(m_step - 1);
}

void AppController::resumeStep()
{
}

void AppController::start()
{
}

void AppController::requestCancel()
{
}

void AppController::unused()
{
}

void AppController::close()
{
}

void AppController::tick()
{
}

void AppController::setupCopy(bool, bool, bool, bool)
{
}

void AppController::stopCopy()
{
}

void AppController::resume()
{
}

void AppController::stopCopyFromQuestion()
{
    stopCopy();
}

void AppController::resumeFromQuestion()
{
    resume();
}

void AppController::showReport()
{
}

void AppController::resetSetup()
{
}

void AppController::finishProgram()
{
}

void AppController::afterCopy()
{
}

void AppController::removeMediaDirect()
{
}

void AppController::adjustPartitionTables(bool, bool)
{
}

void AppController::skipAdjustment()
{
}

void AppController::processMbr(MbrHelperOptions, bool)
{
}

void AppController::continueAfterError(bool)
{
}

void AppController::finishCopy()
{
}

void AppController::wipeDisk(bool)
{
}

void AppController::showFinalReport()
{
}

void AppController::formatMedia()
{
}

// The leading :: picks the free function; without it the method would call itself without end.
void AppController::setLogoAnimation(bool run)
{
    ::setLogoAnimation(run);
}

Ref<AppController> getController()
{
    return g_controller;
}

Ref<AppController> makeController()
{
    g_controller = Ref<AppController>(new AppController());
    return g_controller;
}

// Gives an empty Ref before makeController has run, so callers must test the result.
Ref<Frame> getMainFrame()
{
    return g_controller ? g_controller->frame() : Ref<Frame>();
}
