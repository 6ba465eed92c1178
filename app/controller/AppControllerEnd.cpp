// The controller's end of the work (close, finishProgram) and the medium format
// request of the image page (setFormatRequest, formatMedia).
#include "app/controller/AppController.h"
#include "app/model/CopyKinds.h"

#include "app/dialogs/MessageBoxes.h"
#include "app/dialogs/WaitDialog.h"
#include "app/wizard/ImageSelectPage.h"
#include "gui/widgets/Spacer.h"
#include "runtime/services/Hosting.h"

namespace {

constexpr uint32_t endSpacerHeight = 40;

}

void AppController::close()
{
    if (m_step == WizardStep::copyScreen && task() && !task()->isFinished()) {
        requestCancel();
        return;
    }
    MessageBoxes::askQuit(m_frame, Ref<CopyControl>(this));
}

void AppController::finishProgram()
{
    if (isHosted() || machineHardwareGone()) {
        // The host ends the program here; the end screen is for the own system,
        // which a simulated machine whose hardware is gone no longer is.
        endHostedProgram();
        return;
    }
    if (!m_root)
        return;
    Ref<Comp> root = m_root->comp();
    if (m_wizard)
        root->del(m_wizard);
    if (m_summary)
        root->del(m_summary);
    if (!m_endScreen)
        m_endScreen = EndScreen::create();
    if (!m_endScreen)
        return;
    // Ended once already: the screen and its spacer are in place.
    if (m_endScreen->comp()->parent())
        return;
    root->ins(m_endScreen);
    if (Ref<Spacer> spacer = Spacer::create(Dim(0, endSpacerHeight)))
        root->ins(spacer);
}

void AppController::setFormatRequest(uint32_t const* drives, uint32_t const* partitions, uint32_t count)
{
    delete[] m_formatDrives;
    delete[] m_formatPartitions;
    m_formatDrives = count ? new uint32_t[count] : nullptr;
    m_formatPartitions = count ? new uint32_t[count] : nullptr;
    m_formatCount = m_formatDrives && m_formatPartitions ? count : 0;
    for (uint32_t i = 0; i < m_formatCount; ++i) {
        m_formatDrives[i] = drives[i];
        m_formatPartitions[i] = partitions[i];
    }
}

void AppController::formatMedia()
{
    m_formatWorker = FormatExec::start(m_formatDrives, m_formatPartitions, m_formatCount);
    if (m_formatWorker && m_formatWait)
        m_formatWait->open(frame(), m_formatWorker);
}

void AppController::releaseEndParts()
{
    if (m_wizard)
        m_wizard->setFormatControl(Ref<FormatRequestControl>());
    m_formatWorker.release();
    m_endScreen.release();
    delete[] m_formatDrives;
    delete[] m_formatPartitions;
    m_formatDrives = nullptr;
    m_formatPartitions = nullptr;
    m_formatCount = 0;
}
