#include "app/controller/AppController.h"
#include "app/model/CopyKinds.h"

#include "app/controller/PowerOffExec.h"
#include "app/dialogs/MessageBoxes.h"
#include "app/dialogs/ScanWaitBox.h"
#include "app/model/AppResources.h"
#include "app/model/CopySetup.h"
#include "app/model/PlannedTask.h"
#include "app/model/TextBuilder.h"
#include "app/model/TextFormat.h"
#include "app/wizard/ImageSelectPage.h"
#include "app/wizard/LogoStrip.h"
#include "copyengine/image/BackupSettings.h"
#include "copyengine/image/ImageDescriptor.h"
#include "copyengine/image/ImagingCopyTask.h"
#include "copyengine/image/RestoreSettings.h"
#include "copyengine/keenmove/KeenmoveTask.h"
#include "copyengine/keenmove/MultiKeenmoveTask.h"
#include "copyengine/sectorcopy/SectorCopyJob.h"
#include "disk/BlockDevWindow.h"
#include "disk/Disk.h"
#include "disk/DriveDiscovery.h"
#include "disk/DriveList.h"
#include "disk/Partition.h"
#include "gui/base/App.h"
#include "gui/compound/LayoutOf.h"
#include "gui/widgets/Spacer.h"
#include "platform/blockdev/TransferLimit.h"
#include "platform/oslayout/Align.h"
#include "platform/oslayout/VLayout.h"
#include "runtime/services/Hosting.h"
#include "runtime/services/TextCatalog.h"
#include "runtime/services/TextNumbers.h"
#include "runtime/textio/CharPrinter.h"
#include "runtime/textio/StdIO.h"

namespace {

Ref<AppController> g_controller;

constexpr uint32_t refreshPeriodMs = 1000;
constexpr uint32_t mainWidth = 640;
constexpr uint32_t mainHeight = 480;
constexpr uint32_t rootColour = 0x06274E;
constexpr uint32_t panelFill = 0x306090;
constexpr uint32_t panelBorder = 0xFFFFFF;
constexpr uint32_t infoLineCount = 4;

Ref<String> text(uint32_t number)
{
    return TextCatalog::globalText(number);
}

char const* boolText(bool value)
{
    return value ? "true" : "false";
}

Ref<String> onOff(bool value)
{
    return text(value ? TextNo::optionOn : TextNo::optionOff);
}

// Entry i of a target list; -1 (none, the whole drive) past its end.
int32_t entry(Ref<TList<int32_t>> const& list, uint32_t i)
{
    return list && i < list->count() ? list->get(i) : -1;
}

// Whether the pair names an entry the disk model made up for space outside
// partitions (free space, a drive without a table): nothing to copy from or to.
bool isOutsidePartitions(uint32_t drive, uint32_t partition)
{
    Ref<Disk> disk = partition != noIndex ? DriveList::disk(drive) : Ref<Disk>();
    Ref<Partition> part = disk ? disk->partition(partition) : Ref<Partition>();
    return part && part->isSynthetic();
}

}

void AppController::advance()
{
    uint32_t step = m_step + 1;
    if (step == WizardStep::count)
        step = 0;
    m_step = step;
    if (m_wizard)
        m_wizard->showPage(step);
}

Ref<BlockDev> AppController::deviceOf(uint32_t kind, uint32_t drive, uint32_t partition)
{
    Ref<Disk> disk = DriveList::disk(drive);
    if (!disk)
        return Ref<BlockDev>();
    if (kind == SideKind::drive || partition == noIndex)
        return Ref<BlockDev>(disk);
    return Ref<BlockDev>(disk->partition(partition));
}

Ref<BlockDev> AppController::sourceDevice()
{
    return deviceOf(m_sourceKind, m_sourceIndex, m_sourcePartition);
}

// A range from first to last inside the device's blocks.
bool AppController::rangeValid(Ref<BlockDev> device, uint32_t first, uint32_t last)
{
    if (!device)
        return false;
    uint32_t blocks = device->blockCount();
    return blocks != 0 && first <= last && last <= blocks - 1;
}

void AppController::showSide(bool target, uint32_t kind, uint32_t drive, uint32_t partition)
{
    if (!m_summary || !m_wizard)
        return;
    Ref<Disk> disk = DriveList::disk(drive);
    Ref<String> driveName = disk ? numberedWithSize(disk, drive) : Ref<String>();
    Ref<Partition> part = disk && partition != noIndex ? disk->partition(partition) : Ref<Partition>();
    Ref<String> partName = part ? numberedWithSize(part, partition) : Ref<String>();
    if (kind == SideKind::image) {
        Ref<String> image = target ? m_wizard->targetImageName() : m_wizard->sourceImageName();
        if (!target) {
            // The chosen image with the size of what it holds.
            Ref<ImageDescriptor> chosen;
            m_wizard->sourceImage(&chosen);
            uint64_t const blocks = chosen ? chosen->getSourceSize() : 0;
            if (blocks != 0)
                image = TextBuilder()
                            .add(image)
                            .add(" (")
                            .add(mibOfSectors(blocks > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(blocks)))
                            .add(" MB)")
                            .text();
        }
        if (disk && partition == noIndex && disk->isHostVolume()) {
            // A volume of the host has no blocks of its own: its path and size, and
            // the disk it lies on when there is one.
            Ref<Disk> const host = disk->firstHostDisk();
            partName = volumeShortText(disk);
            driveName = host ? numberedWithSize(host, uint32_t(DriveList::indexOf(host))) : String::create();
        }
        if (target)
            m_summary->showTargetImageOn(driveName, partName, image);
        else
            m_summary->showSourceImageOn(driveName, partName, image);
    } else if (kind == SideKind::partition && part) {
        if (target)
            m_summary->showTargetPartition(driveName, partName);
        else
            m_summary->showSourcePartition(driveName, partName);
    } else if (target) {
        m_summary->showTargetDrive(driveName);
    } else {
        m_summary->showSourceDrive(driveName);
    }
}

void AppController::validateCopy(bool rescan)
{
    if (!m_wizard)
        return;
    switch (m_step) {
    case WizardStep::copyType:
        m_wizard->kinds(&m_sourceKind, &m_targetKind);
        if (rescan) {
            DriveList::rescan();
            m_wizard->dropPages();
        }
        // The box calls resumeStep at the scan's end, which runs this step again.
        if (!DriveList::isReady()) {
            if (m_scanWait)
                m_scanWait->open(m_frame, Ref<ScanResume>(this));
            return;
        }
        if (m_summary) {
            m_summary->showCopyType(m_sourceKind, m_targetKind);
            m_summary->highlightStep(WizardStep::source);
        }
        advance();
        return;
    case WizardStep::source:
        validateSource();
        return;
    case WizardStep::targets:
        validateTargets();
        return;
    case WizardStep::options:
        validateOptions();
        return;
    default:
        advance();
        return;
    }
}

void AppController::validateSource()
{
    if (m_sourceKind == SideKind::image && !m_wizard->sourceImageValid())
        return;
    uint32_t index = m_wizard->sourceIndex();
    bool const outside = m_sourceKind == SideKind::partition && index != noIndex
        && isOutsidePartitions(index, m_wizard->sourcePartition());
    if (index == noIndex || outside) {
        if (m_sourceKind == SideKind::drive)
            MessageBoxes::sourceDriveMissing(m_frame);
        else
            MessageBoxes::sourcePartitionMissing(m_frame);
        return;
    }
    m_sourceIndex = index;
    m_sourcePartition = m_wizard->sourcePartition();
    showSide(false, m_sourceKind, m_sourceIndex, m_sourcePartition);
    if (m_summary)
        m_summary->highlightStep(WizardStep::targets);
    if (isHosted() && m_sourceKind == m_targetKind) {
        if (m_sourceKind == SideKind::drive)
            m_wizard->setTargetHostView(m_wizard->sourceHostView());
        else
            m_wizard->setTargetPartitionHostView(m_wizard->sourcePartitionHostView());
    }
    if (m_targetKind == SideKind::image) {
        // The drive information estimates the image of the source, the drive or
        // the partition, and shows the image page.
        m_step = WizardStep::targets;
        m_wizard->showDriveInfo(sourceDevice());
        return;
    }
    advance();
}

void AppController::validateTargets()
{
    uint32_t index = m_wizard->targetIndex();
    if (index == noIndex) {
        if (m_targetKind == SideKind::drive)
            MessageBoxes::targetDriveMissing(m_frame);
        else
            MessageBoxes::targetPartitionMissing(m_frame);
        return;
    }
    if (m_targetKind == SideKind::image) {
        if (!m_wizard->targetImageValid())
            return;
        uint32_t code = 0;
        if (!m_wizard->checkTargetImage(sourceDevice(), &code)) {
            MessageBoxes::imageTargetRejected(m_frame, code);
            return;
        }
    }
    m_targetIndex = index;
    m_targetIndexes = m_wizard->targetList();
    uint32_t const count = m_targetIndexes ? m_targetIndexes->count() : 0;
    m_targetCount = count;
    m_targetPartitions = m_targetKind != SideKind::drive ? m_wizard->targetPartitionList() : Ref<TList<int32_t>>();
    if (!m_targetPartitions || m_targetPartitions->count() < count) {
        m_targetPartitions = TList<int32_t>::create();
        for (uint32_t i = 0; m_targetPartitions && i < count; ++i)
            m_targetPartitions->ins(i, -1);
    }
    m_multiTarget = count > 1;
    m_targetPartition = m_wizard->targetPartition();
    for (uint32_t i = 0; m_targetKind == SideKind::partition && i < count; ++i) {
        if (isOutsidePartitions(uint32_t(entry(m_targetIndexes, i)), uint32_t(entry(m_targetPartitions, i)))) {
            MessageBoxes::targetPartitionMissing(m_frame);
            return;
        }
    }
    if (isHosted()) {
        Ref<Disk> source = DriveList::disk(m_sourceIndex);
        for (uint32_t i = 0; source && i < count; ++i) {
            Ref<Disk> target = DriveList::disk(uint32_t(entry(m_targetIndexes, i)));
            if (target && source->sameDevice(target)) {
                MessageBoxes::sameDeviceChosen(m_frame);
                return;
            }
        }
    }
    if (m_summary) {
        if (m_multiTarget) {
            uint32_t distinct = 0;
            for (uint32_t i = 0; i < count; ++i) {
                bool seen = false;
                for (uint32_t j = 0; j < i; ++j)
                    seen = seen || entry(m_targetIndexes, j) == entry(m_targetIndexes, i);
                if (!seen)
                    ++distinct;
            }
            TextBuilder line;
            line.add(groupedNumber(distinct)).add(' ').add(text(TextNo::drives));
            m_summary->showTargetDrive(line.text());
        } else {
            showSide(true, m_targetKind, m_targetIndex, m_targetPartition);
        }
        m_summary->highlightStep(WizardStep::options);
    }
    setDeviceOptions();
    advance();
}

void AppController::validateOptions()
{
    uint32_t first = 0, last = 0;
    if (m_wizard->option(CopyOption::sourceRange)) {
        m_wizard->sourceNumbers(&first, &last);
        if (!rangeValid(sourceDevice(), first, last)) {
            MessageBoxes::blockRangeInvalid(m_frame);
            return;
        }
    }
    if (m_wizard->option(CopyOption::targetRange)) {
        m_wizard->targetNumbers(&first, &last);
        if (!rangeValid(deviceOf(m_targetKind, m_targetIndex, m_targetPartition), first, last)) {
            MessageBoxes::blockRangeInvalid(m_frame);
            return;
        }
    }
    updateOptionSummary();
    if (m_summary)
        m_summary->highlightStep(WizardStep::copyScreen);
    m_wizard->setKinds(m_sourceKind, m_targetKind, m_targetCount > 1);
    advance();
}

void AppController::setOptionDefaults()
{
    if (!m_wizard)
        return;
    m_wizard->setOption(CopyOption::verify, false);
    m_wizard->setOption(CopyOption::contiguousMemory, true);
    m_wizard->setOption(CopyOption::contiguousWrite, true);
    m_wizard->setOption(CopyOption::animate, true);
    for (uint32_t bit = 0; bit < CopyOption::deviceBitCount; ++bit) {
        m_wizard->setOption(CopyOption::sourceDeviceBits + bit, deviceBits[bit].byDefault);
        m_wizard->setOption(CopyOption::targetDeviceBits + bit, deviceBits[bit].byDefault);
    }
    m_wizard->setOption(CopyOption::keen, false);
}

void AppController::deviceOptions(Ref<BlockDev> device, uint32_t first)
{
    uint32_t mask = device ? device->flagMask() : 0;
    uint32_t flags = device ? device->flags() : 0;
    for (uint32_t bit = 0; bit < CopyOption::deviceBitCount; ++bit) {
        m_wizard->setOptionEnabled(first + bit, (mask & deviceBits[bit].flag) != 0);
        m_wizard->setOption(first + bit, (flags & deviceBits[bit].flag) != 0);
    }
}

void AppController::setDeviceOptions()
{
    if (!m_wizard)
        return;
    m_wizard->setOption(CopyOption::verify, false);
    m_wizard->setOption(CopyOption::contiguousMemory, true);
    m_wizard->setOption(CopyOption::contiguousWrite, m_sourceIndex != m_targetIndex);
    if (m_targetCount > 1) {
        for (uint32_t i = 0; i < m_targetCount; ++i) {
            for (uint32_t j = 0; j < i; ++j) {
                if (entry(m_targetIndexes, i) == entry(m_targetIndexes, j))
                    m_wizard->setOption(CopyOption::contiguousWrite, false);
            }
        }
    } else {
        m_wizard->setOptionEnabled(CopyOption::keen, true);
    }
    m_wizard->setOption(CopyOption::animate, true);

    Ref<Disk> sourceDrive = DriveList::disk(m_sourceIndex);
    deviceOptions(Ref<BlockDev>(sourceDrive), CopyOption::sourceDeviceBits);
    m_wizard->setOption(CopyOption::sourceRange, false);
    if (Ref<BlockDev> source = sourceDevice())
        m_wizard->setSourceNumbers(0, source->blockCount() ? source->blockCount() - 1 : 0);

    Ref<Disk> targetDrive = DriveList::disk(m_targetIndex);
    deviceOptions(Ref<BlockDev>(targetDrive), CopyOption::targetDeviceBits);
    m_wizard->setOption(CopyOption::targetRange, false);
    if (Ref<BlockDev> target = deviceOf(m_targetKind, m_targetIndex, m_targetPartition))
        m_wizard->setTargetNumbers(0, target->blockCount() ? target->blockCount() - 1 : 0);

    bool offer = false;
    if (m_sourceKind == SideKind::drive && m_targetKind == SideKind::drive && sourceDrive) {
        uint8_t* blocks = new uint8_t[4 * blockBytes];
        if (blocks && sourceDrive->blockSize() == blockBytes && sourceDrive->blockCount() > 3
            && sourceDrive->read(0, 4, blocks) == 4)
            offer = offerClearBlock3(blocks, blocks + 3 * blockBytes);
        delete[] blocks;
    }
    m_wizard->setOptionEnabled(CopyOption::clearBlock3, offer);
    m_wizard->setOption(CopyOption::clearBlock3, false);
}

void AppController::updateOptionSummary()
{
    if (!m_wizard || !m_summary)
        return;
    TextBuilder line;
    line.add("Rush=").add(onOff(m_wizard->option(CopyOption::rush))).add("  |  ");
    line.add("Care=").add(onOff(m_wizard->option(CopyOption::care))).add("  |  ");
    line.add(text(TextNo::optionVerify)).add('=').add(onOff(m_wizard->option(CopyOption::verify)));
    if (m_targetKind == SideKind::image)
        line.add("  |  ").add("Keen").add('=').add(onOff(m_wizard->targetImageQuery2()));
    else if (m_sourceKind != SideKind::image)
        line.add("  |  ").add("Keen").add('=').add(onOff(m_wizard->option(CopyOption::keen)));
    m_summary->showOptions(line.text());
}

AppController::AppController()
    : m_scanWait(ScanWaitBox::create())
    , m_mbrOptions(MbrOptionsWindow::create())
    , m_formatWait(WaitWindow::create())
{
}

AppController::~AppController()
{
    releaseParts();
}

// Released in this order: the report, the timer, the wizard window, the summary,
// the strip, the root container and the frame.
void AppController::releaseParts()
{
    releaseEndParts();
    if (m_scanWait)
        m_scanWait->close();
    if (m_mbrOptions)
        m_mbrOptions->release();
    if (m_formatWait)
        m_formatWait->release();
    m_report.release();
    m_running.release();
    m_targetIndexes.release();
    m_targetPartitions.release();
    m_targetCount = 0;
    if (m_refreshTimer)
        m_refreshTimer->stop();
    m_refreshTimer.release();
    if (m_after)
        m_after->stopWaiting();
    m_after.release();
    m_wizard.release();
    m_summary.release();
    m_logo.release();
    m_root.release();
    m_frame.release();
}

void AppController::run()
{
    Ref<App> app = App::getApp();
    if (app)
        app->lock();
    selectLanguage();
    loadResources();
    startHardwareThread();
    buildWindow();
    if (app)
        app->unlock();
    if (isHosted())
        startPowerOffThread();
}

void AppController::buildWindow()
{
    m_step = WizardStep::copyType;
    m_sourceIndex = 0;
    m_sourcePartition = 0;
    m_targetIndex = 0;
    m_targetPartition = 0;
    m_sourceKind = SideKind::drive;
    m_targetKind = SideKind::drive;
    m_resize = false;
    m_resizeCopyAll = true;
    m_multiTarget = false;
    m_targetCount = 0;
    m_report = Ref<CopyReport>(new CopyReport());
    m_refreshTimer = Ref<RefreshTimer>(new RefreshTimer(refreshPeriodMs, Ref<ProgressTick>(this)));

    m_frame = Frame::create(String::create("Korvane"), 1);
    if (!m_frame)
        return;
    m_frame->setPos(0, 0);
    m_frame->setSize(mainWidth, mainHeight);

    m_root = Container::create(1, rootColour);
    if (m_root) {
        m_frame->content()->comp()->ins(m_root);
        m_root->comp()->setLayout(VLayout::create());
        LayoutItem* item = layoutOf(m_root);
        item->setAlignment(Align::left, Align::top);
        item->setInsets(10, 10, 10, 10);
        item->setSpacing(10, 10);
        // Fills the frame: the frame's row would leave it at its own height and
        // the window's lower part unpainted.
        item->setExpand(true, true);
        item->setFill(true, true);
    }

    m_logo = LogoStrip::create(m_frame);
    m_summary = SelectionSummary::create();
    if (m_summary) {
        m_summary->highlightStep(WizardStep::copyType);
        for (uint32_t line = 0; line < infoLineCount; ++line)
            m_summary->setInfo(line, productText(line));
    }
    m_wizard = WizardWindow::create(Ref<WizardControl>(this));
    m_running = Ref<RunningCopy>(new RunningCopy(m_frame, m_wizard, m_refreshTimer, m_report, this));
    m_after = Ref<AfterCopyFlow>(new AfterCopyFlow(m_frame, m_report, m_running, m_mbrOptions, &m_locks,
                                                   AfterCopyFlow::Faces { this, this, this }));

    if (m_root) {
        Ref<Comp> rootComp = m_root->comp();
        if (Ref<Comp> strip = logoStrip())
            rootComp->ins(strip);
        if (m_summary)
            rootComp->ins(m_summary);
        if (m_wizard)
            rootComp->ins(m_wizard);
    }
    m_frame->visible(true);
    MessageBoxes::setAnswerControl(Ref<MessageAnswerControl>(this));
    if (m_wizard)
        m_wizard->setFormatControl(Ref<FormatRequestControl>(this));
    MessageBoxes::startupNotice(m_frame);
}

void AppController::buildBlankPanel()
{
    Ref<Container> panel = Container::create(1, panelFill, panelBorder, 12);
    if (!panel)
        return;
    panel->comp()->setLayout(VLayout::create());
    LayoutItem* item = layoutOf(panel);
    item->setAlignment(Align::left, Align::top);
    item->setExpand(true, true);
    if (Ref<Spacer> spacer = Spacer::create(Dim(55, 1)))
        panel->comp()->ins(spacer);
}

void AppController::next()
{
    if (copyInHand())
        return;
    validateCopy(true);
}

void AppController::back()
{
    if (m_step == WizardStep::copyType || copyInHand())
        return;
    m_step -= 1;
    if (m_wizard)
        m_wizard->showPage(m_step);
    if (!m_summary)
        return;
    switch (m_step) {
    case WizardStep::copyType:
        m_summary->highlightStep(WizardStep::copyType);
        m_summary->clearCopyType();
        break;
    case WizardStep::source:
        if (isHosted() && m_wizard && m_sourceKind == m_targetKind) {
            if (m_sourceKind == SideKind::drive)
                m_wizard->setSourceHostView(m_wizard->targetHostView());
            else
                m_wizard->setSourcePartitionHostView(m_wizard->targetPartitionHostView());
        }
        m_summary->highlightStep(WizardStep::source);
        m_summary->clearSource();
        break;
    case WizardStep::targets:
        m_summary->highlightStep(WizardStep::targets);
        m_summary->clearTarget();
        break;
    default:
        m_summary->highlightStep(WizardStep::options);
        m_summary->clearOptions();
        break;
    }
}

void AppController::resumeStep()
{
    validateCopy(false);
}

void AppController::start()
{
    showCopySummary();
}

void AppController::showCopySummary()
{
    // One copy at a time: a second task never runs on the drives of the first.
    if (!m_wizard || copyInHand())
        return;
    Ref<CopySetup> setup(new CopySetup());
    if (!setup)
        return;
    setup->sourceRange = m_wizard->option(CopyOption::sourceRange);
    m_wizard->sourceNumbers(&setup->sourceFirst, &setup->sourceLast);
    setup->targetRange = m_wizard->option(CopyOption::targetRange);
    m_wizard->targetNumbers(&setup->targetFirst, &setup->targetLast);
    m_locks.forget();
    m_wizard->kinds(&m_sourceKind, &m_targetKind);
    setup->sourceKind = m_sourceKind;
    setup->sourceDrive = m_sourceIndex;
    setup->sourcePartition = m_sourcePartition;
    setup->targetKind = m_targetKind;
    setup->targetDrive = m_targetIndex;
    setup->targetPartition = m_targetPartition;
    setup->targetCount = m_targetCount;
    setup->targetDrives = m_targetIndexes ? reinterpret_cast<uint32_t const*>(m_targetIndexes->items()) : nullptr;
    setup->targetPartitions = m_targetPartitions ? reinterpret_cast<uint32_t const*>(m_targetPartitions->items())
                                                 : nullptr;
    if (m_sourceKind == SideKind::image) {
        setup->sourceImageName = m_wizard->sourceImageName();
        m_wizard->sourceImage(&setup->sourceImage);
    }
    if (m_targetKind == SideKind::image)
        setup->targetImageName = m_wizard->targetImageName();
    // As the start will plan it, the source's lock taken (a failed lock is asked about first).
    // The resize question comes only after it, and only for larger targets.
    CopyChoice choice = copyChoice(true);
    choice.resize = false;
    CopyTaskKind const kind = planCopy(choice).kind;
    setup->fileSystemsChecked = kind == CopyTaskKind::keenmove || kind == CopyTaskKind::multiKeenmove
        || kind == CopyTaskKind::restoreImage;
    MessageBoxes::copySummary(m_frame, Ref<CopyControl>(this), setup);
}

bool AppController::lockDrives(bool lockSources, bool lockTargets)
{
    if (lockSources) {
        bool const note = m_wizard && m_wizard->option(CopyOption::keen) && m_targetKind != SideKind::image;
        if (!m_locks.lockSource(m_frame, DriveList::disk(m_sourceIndex), note))
            return false;
    }
    if (lockTargets) {
        Ref<TList<Ref<Disk>>> drives = TList<Ref<Disk>>::create();
        for (uint32_t i = 0; drives && i < m_targetCount; ++i)
            drives->ins(i, DriveList::disk(uint32_t(entry(m_targetIndexes, i))));
        if (!m_locks.lockTargets(m_frame, drives))
            return false;
    }
    return true;
}

void AppController::unused()
{
}

CopyChoice AppController::copyChoice(bool sourceLocked)
{
    CopyChoice choice;
    choice.sourceKind = m_sourceKind;
    choice.targetKind = m_targetKind;
    choice.targetCount = m_targetCount;
    choice.windowsHost = isHosted();
    choice.sourceLocked = sourceLocked;
    choice.transferLimit = TransferLimit::contiguousBytes();
    choice.rush = m_wizard->option(CopyOption::rush);
    choice.care = m_wizard->option(CopyOption::care);
    choice.verify = m_wizard->option(CopyOption::verify);
    choice.contiguousMemory = m_wizard->option(CopyOption::contiguousMemory);
    choice.contiguousWrite = m_wizard->option(CopyOption::contiguousWrite);
    choice.keen = m_wizard->option(CopyOption::keen);
    choice.resize = m_resize;
    choice.resizeCopyAll = m_resizeCopyAll;
    choice.plainImage = m_wizard->targetImageQuery1();
    choice.usedOnly = m_wizard->targetImageQuery2();
    return choice;
}

void AppController::setupCopy(bool lockSources, bool lockTargets, bool askResize, bool resize)
{
    if (!m_wizard || copyInHand() || speedTestRunning())
        return;
    bool host = isHosted();
    if (m_targetKind == SideKind::image) {
        askResize = false;
        resize = false;
    }
    if (host && (lockSources || lockTargets) && !lockCopyDrives(lockSources, lockTargets))
        return;

    Ref<BlockDev> source = sourceDevice();
    uint64_t targetBlocks = 0;
    Ref<TList<Ref<BlockDev>>> targets = targetDevices(targetBlocks);
    if (askResize) {
        if (askedToResize(source, targetBlocks, host))
            return;
        resize = false;
    }
    m_resize = resize;
    m_wizard->setPercent(0);
    narrowToRanges(source, targets);

    m_resizeCopyAll = true;
    CopyChoice const choice = copyChoice(m_locks.sourceLocked());
    if (m_running)
        m_running->dropTask();
    m_lastPlan = planCopy(choice);
    printCopySetup();
    Ref<CopyTask> task = buildTask(m_lastPlan, source, targets);
    m_wizard->setAnimating(m_wizard->option(CopyOption::animate));

    if (!host)
        applyDeviceBits(source, targets ? targets->get(0) : Ref<BlockDev>());
    if (!task || !m_running) {
        // Nothing was written: the locks go and the user hears why nothing runs.
        setupCancelled();
        MessageBoxes::copyNotStarted(m_frame);
        return;
    }
    startProgress(task, targets);
}

bool AppController::speedTestRunning()
{
    // A speed test still reads the drives through memory of its own: no copy starts
    // beside it; its window comes back instead, and Start works again once it ends.
    Ref<SpeedTestDialog> speedTest = m_wizard->speedTest();
    return speedTest && speedTest->showRunning();
}

bool AppController::lockCopyDrives(bool lockSources, bool lockTargets)
{
    // An image is a file, not a drive to lock.
    if (m_targetKind == SideKind::image)
        lockTargets = false;
    if (m_sourceKind == SideKind::image)
        lockSources = false;
    return lockDrives(lockSources, lockTargets);
}

Ref<TList<Ref<BlockDev>>> AppController::targetDevices(uint64_t& largestBlocks)
{
    Ref<TList<Ref<BlockDev>>> targets = TList<Ref<BlockDev>>::create();
    largestBlocks = 0;
    for (uint32_t i = 0; targets && i < m_targetCount; ++i) {
        Ref<BlockDev> target = deviceOf(m_targetKind, uint32_t(entry(m_targetIndexes, i)),
                                        uint32_t(entry(m_targetPartitions, i)));
        if (target && target->blockCount() > largestBlocks)
            largestBlocks = target->blockCount();
        targets->ins(targets->count(), target);
    }
    return targets;
}

bool AppController::askedToResize(Ref<BlockDev> const& source, uint64_t targetBlocks, bool host)
{
    ResizeFacts facts;
    facts.sourceKind = m_sourceKind;
    facts.windowsHost = host;
    facts.sourceLocked = m_locks.sourceLocked();
    facts.sourceBlocks = source ? source->blockCount() : 0;
    facts.targetBlocks = targetBlocks;
    Ref<String> lastName = String::create();
    if (m_sourceKind == SideKind::image) {
        Ref<ImageDescriptor> image;
        m_wizard->sourceImage(&image);
        uint64_t limits[3] = { 0, 0, 0 };
        facts.imageLimitsKnown = image && image->getSizeLimits(&limits[0], &limits[1], &limits[2]);
        facts.imageFirstLimit = limits[0];
        lastName = text(TextNo::resizeImageNote);
    } else if (facts.targetBlocks > facts.sourceBlocks && facts.sourceBlocks != 0) {
        facts.canResize = KeenmoveTask::canResize(source, nullptr, nullptr);
        Ref<Disk> drive = DriveList::disk(m_sourceIndex);
        for (uint32_t i = 0; m_sourceKind == SideKind::drive && drive && i < drive->partitionCount(); ++i) {
            Ref<Partition> partition = drive->partition(i);
            if (partition && !partition->isVirtual()) {
                ++facts.unflaggedPartitions;
                lastName = numberedWithSize(partition, i);
            }
        }
    }
    uint32_t const kind = resizeQuestionKind(facts);
    if (kind == ResizeQuestion::none)
        return false;
    bool const named = kind == ResizeQuestion::namedPartition || m_sourceKind == SideKind::image;
    MessageBoxes::askResize(m_frame, kind, named ? lastName : String::create());
    return true;
}

void AppController::narrowToRanges(Ref<BlockDev>& source, Ref<TList<Ref<BlockDev>>>& targets)
{
    uint32_t first = 0, last = 0;
    if (m_wizard->option(CopyOption::sourceRange) && source) {
        m_wizard->sourceNumbers(&first, &last);
        source = BlockDevWindow::create(source, first, last);
    }
    if (m_wizard->option(CopyOption::targetRange) && targets) {
        m_wizard->targetNumbers(&first, &last);
        Ref<TList<Ref<BlockDev>>> windows = TList<Ref<BlockDev>>::create();
        for (uint32_t i = 0; windows && i < targets->count(); ++i)
            windows->ins(i, BlockDevWindow::create(targets->get(i), first, last));
        targets = windows;
    }
}

void AppController::printCopySetup()
{
    if (Ref<CharPrinter> out = StdIO::stdOutPrinter()) {
        (out << "Korvane copy setup = "
             << " imaging = " << boolText(m_lastPlan.imaging) << " manymove = " << boolText(m_multiTarget)
             << " keenmove = " << boolText(m_lastPlan.keen) << " resizeFilesystem = " << boolText(m_resize)
             << " resizeCopyAll = " << boolText(m_resizeCopyAll))
            ->endl();
    }
}

void AppController::applyDeviceBits(Ref<BlockDev> const& source, Ref<BlockDev> const& firstTarget)
{
    for (uint32_t bit = 0; bit < CopyOption::deviceBitCount; ++bit) {
        uint32_t const flag = deviceBits[bit].flag;
        if (source) {
            uint32_t flags = source->flags() & ~flag;
            source->setFlags(flags | (m_wizard->option(CopyOption::sourceDeviceBits + bit) ? flag : 0));
        }
        if (firstTarget) {
            uint32_t flags = firstTarget->flags() & ~flag;
            firstTarget->setFlags(flags | (m_wizard->option(CopyOption::targetDeviceBits + bit) ? flag : 0));
        }
    }
}

void AppController::startProgress(Ref<CopyTask> task, Ref<TList<Ref<BlockDev>>> targets)
{
    m_running->take(task, recordOfSetup(), targets);
    prepareProgress();
    m_running->start();
}

void AppController::prepareProgress()
{
    if (!m_wizard)
        return;
    // Each device once, as the copy will see it (the counts are not used).
    if (Ref<BlockDev> source = sourceDevice())
        source->blockCount();
    if (Ref<BlockDev> target = deviceOf(m_targetKind, m_targetIndex, m_targetPartition))
        target->blockCount();
    if (m_running)
        m_running->prepareProgress();
}

void AppController::refreshProgress()
{
    if (m_running)
        m_running->refreshProgress();
}

void AppController::tick()
{
    if (m_running && m_running->tick())
        finishCopy();
}

void AppController::requestCancel()
{
    if (m_running)
        m_running->requestCancel();
}

void AppController::resume()
{
    if (m_running)
        m_running->resume();
}

void AppController::continueAfterError(bool resumeCopy)
{
    if (resumeCopy)
        resume();
    else
        stopCopy();
}

void AppController::stopCopy()
{
    if (!m_running || !m_running->stop())
        return;
    if (m_after)
        m_after->afterStop();
    m_running->cancelTask();
}

void AppController::stopCopyFromQuestion()
{
    stopCopy();
}

void AppController::resumeFromQuestion()
{
    resume();
}

Ref<CopyTask> AppController::buildTask(CopyPlan const& plan, Ref<BlockDev> source, Ref<TList<Ref<BlockDev>>> targets)
{
    if (!targets || targets->count() == 0)
        return Ref<CopyTask>();
    bool host = isHosted();
    switch (plan.kind) {
    case CopyTaskKind::createImage: {
        Ref<BackupSettings> settings = plannedBackupSettings(plan, m_wizard->targetImageName());
        if (!settings)
            return Ref<CopyTask>();
        if (!host)
            return ImagingCopyTask::createImage(source, targets, settings);
        Ref<TList<uint32_t>> numbers = TList<uint32_t>::create();
        for (uint32_t i = 0; numbers && i < m_targetCount; ++i) {
            Ref<Disk> drive = DriveList::disk(uint32_t(entry(m_targetIndexes, i)));
            numbers->ins(numbers->count(), drive ? drive->hostDiskNumber() : noIndex);
        }
        return ImagingCopyTask::createImageW32(source, numbers, settings);
    }
    case CopyTaskKind::restoreImage: {
        Ref<RestoreSettings> settings = plannedRestoreSettings(plan, m_wizard->sourceImageName());
        if (!settings)
            return Ref<CopyTask>();
        if (!host)
            return ImagingCopyTask::restoreImage(source, targets, settings);
        Ref<Disk> drive = DriveList::disk(m_sourceIndex);
        return ImagingCopyTask::restoreImageW32(drive ? drive->hostDiskNumber() : noIndex, targets, settings);
    }
    default:
        return plannedDriveCopy(plan, source, targets);
    }
}

void AppController::resetSetup()
{
    if (copyInHand())
        return;
    if (m_running)
        m_running->dropTask();
    m_step = WizardStep::copyType;
    m_sourceIndex = noIndex;
    m_targetIndex = noIndex;
    m_sourcePartition = noIndex;
    m_targetPartition = noIndex;
    m_sourceKind = SideKind::drive;
    m_targetKind = SideKind::drive;
    m_resize = false;
    m_resizeCopyAll = true;
    if (m_summary) {
        m_summary->clearSource();
        m_summary->clearTarget();
        m_summary->clearOptions();
        m_summary->clearCopyType();
        m_summary->highlightStep(WizardStep::copyType);
    }
    if (!m_wizard)
        return;
    m_wizard->dropPages();
    m_wizard->showPage(WizardStep::copyType);
    m_wizard->selectSource(noIndex);
    m_wizard->selectTarget(noIndex);
    m_wizard->selectSourcePartition(noIndex);
    m_wizard->selectTargetPartition(noIndex);
    m_wizard->setKinds(SideKind::drive, SideKind::drive, false);
    setOptionDefaults();
}

void AppController::setLogoAnimation(bool run)
{
    if (m_logo)
        m_logo->setAnimation(run);
}

Ref<CopyRecord> AppController::recordOfSetup()
{
    Ref<CopyRecord> record(new CopyRecord());
    if (!record || !record->targets)
        return Ref<CopyRecord>();
    record->sourceKind = m_sourceKind;
    record->targetKind = m_targetKind;
    record->sourceIndex = m_sourceIndex;
    record->sourcePartition = m_sourcePartition;
    record->sourceDrive = DriveList::disk(m_sourceIndex);
    record->multiTarget = m_multiTarget;
    record->grown = m_resize;
    record->clearBlock3 = m_wizard && m_wizard->option(CopyOption::clearBlock3);
    uint32_t const count = m_multiTarget ? m_targetCount : (m_targetCount ? 1 : 0);
    for (uint32_t i = 0; i < count; ++i) {
        CopyRecord::Target target;
        target.drive = m_multiTarget && m_targetIndexes ? uint32_t(entry(m_targetIndexes, i)) : m_targetIndex;
        target.partition = m_multiTarget ? uint32_t(entry(m_targetPartitions, i)) : m_targetPartition;
        target.disk = DriveList::disk(target.drive);
        record->targets->ins(record->targets->count(), target);
    }
    return record;
}

bool AppController::copyInHand() const
{
    return m_running && m_running->inHand();
}

void AppController::closeCopy()
{
    if (m_running)
        m_running->close();
}

void AppController::setupCancelled()
{
    if (copyInHand() || !isHosted() || !m_locks.any())
        return;
    m_locks.release(recordOfSetup());
}

void AppController::releaseDrives()
{
    if (m_after)
        m_after->releaseDrives();
}

void AppController::finishCopy()
{
    if (m_after)
        m_after->finishCopy(m_targetKind);
}

void AppController::showReport()
{
    if (m_after)
        m_after->showReport();
}

void AppController::showFinalReport()
{
    showReport();
}

void AppController::wipeDisk(bool confirmed)
{
    if (m_after)
        m_after->wipeDisk(confirmed);
}

void AppController::removeMediaDirect()
{
    if (m_after)
        m_after->removeMediaDirect();
}

void AppController::afterCopy()
{
    if (m_after)
        m_after->afterCopy();
}

void AppController::adjustPartitionTables(bool showDialog, bool skip)
{
    if (m_after)
        m_after->adjustPartitionTables(showDialog, skip);
}

void AppController::processMbr(MbrHelperOptions options, bool showSignature)
{
    if (m_after)
        m_after->processMbr(options, showSignature);
}

void AppController::skipAdjustment()
{
    if (m_after)
        m_after->skipAdjustment();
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

Ref<Frame> getMainFrame()
{
    return g_controller ? g_controller->frame() : Ref<Frame>();
}
