#include "app/wizard/WizardWindow.h"
#include "app/model/CopyKinds.h"

#include "app/dialogs/HelpViewer.h"
#include "app/dialogs/MessageBoxes.h"
#include "app/model/AppResources.h"
#include "disk/Disk.h"
#include "gui/base/KeyEv.h"
#include "gui/compound/LayoutOf.h"
#include "gui/widgets/ButtonEv.h"
#include "gui/widgets/Filler.h"
#include "gui/widgets/WidgetKeys.h"
#include "platform/oslayout/Align.h"
#include "platform/oslayout/HLayout.h"
#include "platform/oslayout/VLayout.h"
#include "runtime/TList.h"
#include "runtime/services/TextCatalog.h"
#include "runtime/services/TextNumbers.h"

namespace {

constexpr uint32_t helpKey = 2;
constexpr uint32_t productInfoKey = 5;
// Text colours of the navigation buttons on the theme's light button faces.
constexpr uint32_t navText = 0x06274E;
constexpr uint32_t navTextHover = 0x2D6CC0;
constexpr uint32_t navTextDisabled = 0x707070;

Ref<String> text(uint32_t n)
{
    return TextCatalog::globalText(n);
}

// The eight state images of a header button: plain, pressed, then the pointer-over
// pair for the remaining six states.
Ref<ImageButton> headerButton(AppImage plain, AppImage pressed, AppImage mouse, AppImage mousePressed)
{
    Ref<TVector<Ref<Image>>> images = TVector<Ref<Image>>::create();
    if (!images)
        return Ref<ImageButton>();
    AppImage const order[8] = { plain, pressed, mouse, mousePressed, mouse, mousePressed, mouse, mousePressed };
    for (AppImage image : order)
        images->ins(images->count(), appImage(image));
    return ImageButton::create(images, 7);
}

// The kind's heading and icon: drive, partition, image (any other kind).
uint32_t headingOf(uint32_t kind, uint32_t drive, uint32_t partition, uint32_t image)
{
    return kind == SideKind::drive ? drive : kind == SideKind::partition ? partition : image;
}

AppImage iconOf(uint32_t kind)
{
    return kind == SideKind::drive    ? AppImage::harddisk32
        : kind == SideKind::partition ? AppImage::partition32
                                      : AppImage::image32;
}

void setVisible(Ref<ContainerInt> const& item, bool visible)
{
    if (item)
        layoutOf(item)->setVisible(visible);
}

void setEnabled(Ref<ContainerInt> const& item, bool enabled)
{
    if (item)
        item->comp()->setEnabled(enabled);
}

// A page's -1 (none) passes on as the all-ones index.
uint32_t asIndex(int32_t value)
{
    return uint32_t(value);
}

} // namespace

WizardWindow::WizardWindow(Ref<WizardControl> control)
    : m_control(control)
{
    // The handlers registered while building take references to this object.
    lockRef();
    build();
    unlockRef();
}

Ref<WizardWindow> WizardWindow::create(Ref<WizardControl> control)
{
    Ref<WizardWindow> window(new WizardWindow(control));
    if (!window || !window->m_mainBox)
        return Ref<WizardWindow>();
    return window;
}

WizardWindow::~WizardWindow() = default;

Ref<Comp> WizardWindow::comp()
{
    return m_mainBox ? m_mainBox->comp() : Ref<Comp>();
}

uint32_t WizardWindow::step()
{
    return m_step;
}

void WizardWindow::build()
{
    m_mainBox = Container::create(1, 0x306090, 0xFFFFFF, 0xC);
    if (!m_mainBox)
        return;
    Ref<Comp> box = m_mainBox->comp();
    box->setLayout(VLayout::create());
    LayoutItem* item = layoutOf(box);
    item->setAlignment(Align::left, Align::top);
    item->setInsets(10, 11, 10, 11);
    // The window takes the room below the summary, across the whole width.
    item->setExpand(true, true);
    item->setFill(true, true);

    buildHeader();
    buildPageArea();
    buildNavBar();
    for (Ref<ContainerInt> part :
         { Ref<ContainerInt>(m_header), Ref<ContainerInt>(m_pageArea), Ref<ContainerInt>(m_navBar) }) {
        if (part)
            box->ins(part);
    }

    m_chooser = CopyTypeChooser::create();
    m_options = OptionsPanel::create();
    m_progress = ProgressPanel::create();
    if (m_pageArea && m_chooser)
        m_pageArea->ins(m_chooser);
    m_step = WizardStep::copyType;
    box->onKeyPress()->ins(Ref<EventHdlr>(this));
}

void WizardWindow::buildHeader()
{
    m_header = Comp::create();
    if (!m_header)
        return;
    m_header->setTransparent(true);
    LayoutItem* item = layoutOf(m_header);
    item->setSpacing(10, 0);
    item->setAlignment(Align::left, Align::middle);
    // Across the window, so that the filler pushes the buttons to the right edge.
    item->setFill(true, false);

    m_headerIcon = ImageField::create(appImage(AppImage::harddisk32));
    m_headerLabel = Label::create(text(TextNo::copyTypeHeading));
    if (m_headerLabel) {
        if (Ref<Font> font = appFont(AppFont::largeBold))
            m_headerLabel->font(font);
        m_headerLabel->color(0xFFFFFF);
    }
    Ref<Filler> filler = Filler::create(Filler::horizontal, Dim(40, 4));
    m_helpButton = headerButton(AppImage::helpButton, AppImage::helpButtonPressed, AppImage::helpButtonMouse,
                                AppImage::helpButtonMousePressed);
    m_closeButton = headerButton(AppImage::closeButton, AppImage::closeButtonPressed, AppImage::closeButtonMouse,
                                 AppImage::closeButtonMousePressed);
    for (Ref<ContainerInt> part :
         { Ref<ContainerInt>(m_headerIcon), Ref<ContainerInt>(m_headerLabel), Ref<ContainerInt>(filler),
           Ref<ContainerInt>(m_helpButton), Ref<ContainerInt>(m_closeButton) }) {
        if (part)
            m_header->ins(part);
    }
    for (Ref<ImageButton> button : { m_helpButton, m_closeButton }) {
        if (button)
            button->onClick()->ins(Ref<EventHdlr>(this));
    }
}

void WizardWindow::buildPageArea()
{
    m_pageArea = Comp::create();
    if (!m_pageArea)
        return;
    m_pageArea->setTransparent(true);
    LayoutItem* item = layoutOf(m_pageArea);
    item->setSpacing(10, 0);
    item->setExpand(true, true);
    item->setStretch(3, 3);
}

void WizardWindow::buildNavBar()
{
    m_navBar = Container::create(0);
    if (!m_navBar)
        return;
    m_navBar->comp()->setLayout(HLayout::create());
    LayoutItem* item = layoutOf(m_navBar);
    item->setAlignment(Align::justified, Align::top);
    item->setSpacing(10, 10);
    item->setExpand(true, false);
    item->setFill(true, false);

    m_backButton = TextButton::create(text(TextNo::back));
    m_actionButton = TextButton::create(text(TextNo::start));
    m_nextButton = TextButton::create(text(TextNo::next));
    for (Ref<TextButton> button : { m_backButton, m_actionButton, m_nextButton }) {
        if (!button)
            continue;
        button->onClick()->ins(Ref<EventHdlr>(this));
        // The text button's own colours are light, for a dark face; the widget
        // theme draws a light one.
        button->setColor(navText);
        button->setFocusColor(navText);
        button->setHoverColor(navTextHover);
        button->setHoverFocusColor(navTextHover);
        button->setDisabledColor(navTextDisabled);
        // Buttons keep their own width; the bar spreads them.
        layoutOf(button)->setExpand(false, false);
        m_navBar->comp()->ins(button);
    }
    setVisible(m_backButton, false);
    setVisible(m_actionButton, false);
}

void WizardWindow::setHeader(uint32_t heading, Ref<Image> icon)
{
    if (m_headerLabel)
        m_headerLabel->text(text(heading));
    if (m_headerIcon)
        m_headerIcon->image(icon);
}

void WizardWindow::makePages()
{
    Ref<SelectionListener> listener(this);
    if (!m_sourceDrivePage)
        m_sourceDrivePage = DriveSelectPage::create(listener, false);
    if (!m_sourcePartitionPage)
        m_sourcePartitionPage = PartitionSelectPage::create(listener, false);
    if (!m_targetDrivePage)
        m_targetDrivePage = DriveSelectPage::create(listener, true);
    if (!m_targetPartitionPage)
        m_targetPartitionPage = PartitionSelectPage::create(listener, true);
    if (m_sourceImagePage)
        m_sourceImagePage->refill();
    else
        m_sourceImagePage = ImageSourcePage::create(listener);
    if (m_targetImagePage) {
        m_targetImagePage->refill();
        // A new source: the target's choices start again.
        m_targetImagePage->resetTargetOptions();
    } else if ((m_targetImagePage = ImageTargetPage::create(listener))) {
        m_targetImagePage->setFormatControl(m_formatControl);
    }
}

Ref<ContainerInt> WizardWindow::sourcePage(uint32_t kind)
{
    if (kind == SideKind::drive)
        return m_sourceDrivePage;
    if (kind == SideKind::partition)
        return m_sourcePartitionPage;
    return m_sourceImagePage;
}

Ref<ContainerInt> WizardWindow::targetPage(uint32_t kind)
{
    if (kind == SideKind::drive)
        return m_targetDrivePage;
    if (kind == SideKind::partition)
        return m_targetPartitionPage;
    return m_targetImagePage;
}

bool WizardWindow::pageReady(bool target, uint32_t kind)
{
    if (kind == SideKind::drive) {
        Ref<DriveSelectPage> const& page = target ? m_targetDrivePage : m_sourceDrivePage;
        return page && page->hasSelectableRow();
    }
    if (kind == SideKind::partition) {
        Ref<PartitionSelectPage> const& page = target ? m_targetPartitionPage : m_sourcePartitionPage;
        return page && page->hasSelectableRow();
    }
    Ref<ImageSelectPage> const page = imagePage(target);
    return page && page->isValid();
}

void WizardWindow::showPage(uint32_t n)
{
    uint32_t src = 0, dst = 0;
    kinds(&src, &dst);
    if (n == m_step || !m_pageArea)
        return;
    // A click or key made before the new page shows was aimed at the old one (a
    // second click on Next would take this page's Next unseen); like a box, the
    // window takes none until a moment after the page is drawn, but a row or
    // control of the page itself takes a click a moment after it shows.
    if (Ref<Comp> const own = comp()) {
        if (Ref<Frame> const frame = own->getFrame())
            frame->holdInputUntilDrawn(StdDialog::inputGuardMs);
    }
    if (m_pageArea->count() > 0)
        m_pageArea->delAt(0);
    m_step = n;
    Ref<ContainerInt> page;
    switch (n) {
    case WizardStep::copyType:
        page = m_chooser;
        setHeader(TextNo::copyTypeHeading, appImage(AppImage::harddisk32));
        setVisible(m_backButton, false);
        setVisible(m_actionButton, false);
        setVisible(m_nextButton, true);
        setEnabled(m_nextButton, true);
        break;
    case WizardStep::source:
        makePages();
        page = sourcePage(src);
        setHeader(
            headingOf(src, TextNo::sourceDriveHeading, TextNo::sourcePartitionHeading, TextNo::sourceImageHeading),
            appImage(iconOf(src)));
        setVisible(m_backButton, true);
        setVisible(m_actionButton, false);
        setVisible(m_nextButton, true);
        setEnabled(m_nextButton, pageReady(false, src));
        break;
    case WizardStep::targets: {
        // The source may not be chosen as target.
        int32_t drive = -1, partition = -1;
        selection(false, &drive, &partition);
        if (dst == 1 && m_targetDrivePage)
            m_targetDrivePage->setForbiddenDrive(drive);
        else if (dst == 2 && m_targetPartitionPage)
            m_targetPartitionPage->setForbidden(drive, partition);
        else if (dst != 1 && dst != 2 && m_targetImagePage)
            m_targetImagePage->setForbidden(src == 1 || src == 2 ? drive : -1, src == 1 || src == 2 ? partition : -1);
        page = targetPage(dst);
        setHeader(
            headingOf(dst, TextNo::targetDriveHeading, TextNo::targetPartitionHeading, TextNo::targetImageHeading),
            appImage(iconOf(dst)));
        setVisible(m_backButton, true);
        setVisible(m_actionButton, false);
        setVisible(m_nextButton, true);
        setEnabled(m_nextButton, pageReady(true, dst));
        break;
    }
    case WizardStep::options:
        if (m_options)
            m_options->setup(src, dst);
        page = m_options;
        setHeader(TextNo::optionsHeading, appImage(AppImage::optionsIconBig));
        setVisible(m_backButton, true);
        setVisible(m_actionButton, false);
        setVisible(m_nextButton, true);
        break;
    case WizardStep::copyScreen:
        if (m_progress)
            m_progress->reset();
        page = m_progress;
        setHeader(TextNo::copyHeading, appImage(AppImage::cycle32));
        setVisible(m_backButton, true);
        setVisible(m_actionButton, true);
        if (m_actionButton)
            m_actionButton->setText(text(TextNo::start));
        setVisible(m_nextButton, false);
        break;
    default:
        break;
    }
    if (page)
        m_pageArea->ins(0, page);
    // Showing or hiding a button requests no layout of its own.
    if (m_navBar)
        layoutOf(m_navBar)->invalidateLayout(true);
}

Ref<ContainerInt> WizardWindow::page()
{
    return m_pageArea ? m_pageArea->child(0) : Ref<ContainerInt>();
}

void WizardWindow::setKinds(uint32_t source, uint32_t target, bool multi)
{
    if (m_chooser) {
        m_chooser->setSourceKind(source);
        m_chooser->setTargetKind(target);
    }
    if (m_progress)
        m_progress->setIcons(source, target, multi);
}

void WizardWindow::kinds(uint32_t* source, uint32_t* target)
{
    *source = m_chooser ? m_chooser->sourceKind() : 0;
    *target = m_chooser ? m_chooser->targetKind() : 0;
}

uint32_t WizardWindow::kindOf(bool target)
{
    uint32_t src = 0, dst = 0;
    kinds(&src, &dst);
    return target ? dst : src;
}

bool WizardWindow::selection(bool target, int32_t* drive, int32_t* partition)
{
    *drive = -1;
    *partition = -1;
    uint32_t const kind = kindOf(target);
    if (kind == SideKind::drive) {
        Ref<DriveSelectPage> const& page = target ? m_targetDrivePage : m_sourceDrivePage;
        if (page)
            *drive = page->selectedDrive();
        return bool(page);
    }
    if (kind == SideKind::partition) {
        Ref<PartitionSelectPage> const& page = target ? m_targetPartitionPage : m_sourcePartitionPage;
        if (page) {
            *drive = page->selectedDrive();
            *partition = page->selectedPartition();
        }
        return bool(page);
    }
    Ref<ImageSelectPage> const page = imagePage(target);
    if (page) {
        *drive = page->selectedDrive();
        *partition = page->selectedPartition();
    }
    return bool(page);
}

void WizardWindow::select(bool target, int32_t drive, int32_t partition)
{
    uint32_t const kind = kindOf(target);
    if (kind == SideKind::drive) {
        if (Ref<DriveSelectPage> const& page = target ? m_targetDrivePage : m_sourceDrivePage)
            page->selectDrive(drive);
    } else if (kind == SideKind::partition) {
        if (Ref<PartitionSelectPage> const& page = target ? m_targetPartitionPage : m_sourcePartitionPage)
            page->selectPartition(drive, partition);
    } else if (Ref<ImageSelectPage> const page = imagePage(target)) {
        page->select(drive, partition);
    }
}

uint32_t WizardWindow::driveOf(bool target)
{
    int32_t drive = -1, partition = -1;
    return selection(target, &drive, &partition) ? asIndex(drive) : 0;
}

uint32_t WizardWindow::partitionOf(bool target)
{
    int32_t drive = -1, partition = -1;
    if (kindOf(target) == SideKind::drive || !selection(target, &drive, &partition))
        return 0;
    return asIndex(partition);
}

void WizardWindow::selectPartitionOf(bool target, uint32_t partition)
{
    if (kindOf(target) != SideKind::drive)
        select(target, 0, int32_t(partition));
}

Ref<String> WizardWindow::imageNameOf(bool target)
{
    Ref<ImageSelectPage> const page = imagePage(target);
    if (kindOf(target) == SideKind::image && page)
        return page->imageName();
    return String::create();
}

uint32_t WizardWindow::sourceIndex()
{
    return driveOf(false);
}

void WizardWindow::selectSource(uint32_t index)
{
    select(false, int32_t(index), 0);
}

Ref<String> WizardWindow::sourceImageName()
{
    return imageNameOf(false);
}

bool WizardWindow::sourceImageValid()
{
    return m_sourceImagePage && m_sourceImagePage->isValid();
}

void WizardWindow::sourceImage(Ref<ImageDescriptor>* out)
{
    *out = m_sourceImagePage ? m_sourceImagePage->selectedImage() : Ref<ImageDescriptor>();
}

uint32_t WizardWindow::targetIndex()
{
    return driveOf(true);
}

void WizardWindow::selectTarget(uint32_t index)
{
    select(true, int32_t(index), 0);
}

Ref<TList<int32_t>> WizardWindow::targetList()
{
    uint32_t src = 0, dst = 0;
    kinds(&src, &dst);
    Ref<TList<int32_t>> drives;
    if (dst == SideKind::drive)
        drives = m_targetDrivePage ? m_targetDrivePage->selectedDrives() : drives;
    else if (dst == SideKind::partition)
        drives = m_targetPartitionPage ? m_targetPartitionPage->selectedDrives() : drives;
    else
        drives = m_targetImagePage ? m_targetImagePage->selectedDrives() : drives;
    return drives ? drives : TList<int32_t>::create();
}

Ref<String> WizardWindow::targetImageName()
{
    return imageNameOf(true);
}

bool WizardWindow::targetImageQuery1()
{
    return m_targetImagePage && m_targetImagePage->plainImage();
}

bool WizardWindow::targetImageQuery2()
{
    return m_targetImagePage && m_targetImagePage->usedAreasOnly();
}

bool WizardWindow::targetImageValid()
{
    return m_targetImagePage && m_targetImagePage->isValid();
}

bool WizardWindow::checkTargetImage(Ref<BlockDev> source, uint32_t* code)
{
    *code = 0;
    return m_targetImagePage && m_targetImagePage->checkTarget(source, code);
}

void WizardWindow::showDriveInfo(Ref<BlockDev> source)
{
    // The box over the window's own frame, which is the main frame.
    Ref<Frame> frame = m_mainBox ? m_mainBox->comp()->getFrame() : Ref<Frame>();
    m_infoBox = StdDialog::create(frame, text(TextNo::driveInfoWaitTitle), 1);
    if (m_infoBox) {
        m_infoBox->setIcon(1);
        m_infoBox->addText(text(TextNo::driveInfoWaitLine1));
        m_infoBox->addText(text(TextNo::driveInfoWaitLine2));
        m_infoBox->show();
    }
    m_infoSource = source;
    m_infoWorker = DriveInfoExec::start(source, Ref<DriveInfoListener>(this));
    // Without a worker the target step follows at once, with no estimate.
    if (!m_infoWorker)
        driveInfoDone();
}

void WizardWindow::driveInfoDone()
{
    if (m_infoBox) {
        m_infoBox->hide();
        m_infoBox = Ref<StdDialog>();
    }
    if (m_targetImagePage) {
        m_targetImagePage->setDriveInfo(m_infoWorker);
        m_targetImagePage->setEstimateSource(m_infoSource);
    }
    // The window lives as long as the program: it keeps no drive of an earlier scan.
    m_infoSource = Ref<BlockDev>();
    showPage(WizardStep::targets);
}

uint32_t WizardWindow::sourcePartition()
{
    return partitionOf(false);
}

void WizardWindow::selectSourcePartition(uint32_t partition)
{
    selectPartitionOf(false, partition);
}

uint32_t WizardWindow::targetPartition()
{
    return partitionOf(true);
}

void WizardWindow::selectTargetPartition(uint32_t partition)
{
    selectPartitionOf(true, partition);
}

Ref<TList<int32_t>> WizardWindow::targetPartitionList()
{
    uint32_t src = 0, dst = 0;
    kinds(&src, &dst);
    Ref<TList<int32_t>> partitions;
    if (dst == SideKind::partition && m_targetPartitionPage)
        partitions = m_targetPartitionPage->selectedPartitions();
    else if (dst == SideKind::image && m_targetImagePage)
        partitions = m_targetImagePage->selectedPartitions();
    return partitions ? partitions : TList<int32_t>::create();
}

bool WizardWindow::option(uint32_t i)
{
    return m_options && m_options->option(i);
}

void WizardWindow::setOption(uint32_t i, bool on)
{
    if (m_options)
        m_options->setOption(i, on);
}

void WizardWindow::setOptionEnabled(uint32_t i, bool enabled)
{
    if (m_options)
        m_options->setOptionEnabled(i, enabled);
}

bool WizardWindow::optionEnabled(uint32_t i)
{
    return m_options && m_options->optionEnabled(i);
}

void WizardWindow::setSourceNumbers(uint32_t first, uint32_t last)
{
    if (m_options)
        m_options->setSourceNumbers(first, last);
}

void WizardWindow::sourceNumbers(uint32_t* first, uint32_t* last)
{
    *first = *last = 0;
    if (m_options)
        m_options->sourceNumbers(first, last);
}

void WizardWindow::setTargetNumbers(uint32_t first, uint32_t last)
{
    if (m_options)
        m_options->setTargetNumbers(first, last);
}

void WizardWindow::targetNumbers(uint32_t* first, uint32_t* last)
{
    *first = *last = 0;
    if (m_options)
        m_options->targetNumbers(first, last);
}

void WizardWindow::setValue(uint32_t row, Ref<String> value)
{
    if (m_progress)
        m_progress->setValue(row, value);
}

void WizardWindow::setNumber(uint32_t row, uint32_t n)
{
    if (m_progress)
        m_progress->setNumber(row, n);
}

void WizardWindow::clearValue(uint32_t row)
{
    if (m_progress)
        m_progress->clearValue(row);
}

void WizardWindow::setPercent(uint32_t percent)
{
    if (m_progress)
        m_progress->setPercent(percent);
}

void WizardWindow::clearPercent()
{
    if (m_progress)
        m_progress->clearPercent();
}

bool WizardWindow::isCopyRunning()
{
    return m_progress && m_progress->isRunning();
}

void WizardWindow::copyStarted()
{
    if (m_step != WizardStep::copyScreen)
        return;
    if (m_progress)
        m_progress->start();
    setEnabled(m_backButton, false);
    if (m_actionButton)
        m_actionButton->setText(text(TextNo::cancel));
}

void WizardWindow::stopTimer()
{
    if (m_step == WizardStep::copyScreen && m_progress)
        m_progress->stop();
}

void WizardWindow::startTimer()
{
    if (m_step == WizardStep::copyScreen && m_progress)
        m_progress->start();
}

void WizardWindow::copyEnded()
{
    if (m_step != WizardStep::copyScreen)
        return;
    if (m_progress)
        m_progress->stop();
    setEnabled(m_backButton, !m_navigationHeld);
    if (m_actionButton)
        m_actionButton->setText(text(TextNo::start));
}

void WizardWindow::holdNavigation(bool held)
{
    m_navigationHeld = held;
    setEnabled(m_backButton, !held);
    setEnabled(m_actionButton, !held);
}

void WizardWindow::setStatus(Ref<String> status)
{
    if (m_progress)
        m_progress->setStatus(status);
}

bool WizardWindow::isAnimating()
{
    return m_progress && m_progress->isAnimating();
}

void WizardWindow::setAnimating(bool animating)
{
    if (m_progress)
        m_progress->setAnimating(animating);
}

void WizardWindow::dropPages()
{
    m_sourceDrivePage = Ref<DriveSelectPage>();
    m_targetDrivePage = Ref<DriveSelectPage>();
    m_sourcePartitionPage = Ref<PartitionSelectPage>();
    m_targetPartitionPage = Ref<PartitionSelectPage>();
    m_sourceImagePage = Ref<ImageSourcePage>();
    m_targetImagePage = Ref<ImageTargetPage>();
}

void WizardWindow::setFormatControl(Ref<FormatRequestControl> control)
{
    m_formatControl = control;
    if (m_targetImagePage)
        m_targetImagePage->setFormatControl(control);
}

Ref<ImageSelectPage> WizardWindow::imagePage(bool target)
{
    if (target)
        return m_targetImagePage;
    return m_sourceImagePage;
}

bool WizardWindow::hostViewOf(bool target, uint32_t kind)
{
    if (kindOf(target) != kind)
        return false;
    if (kind == SideKind::drive) {
        Ref<DriveSelectPage> const& page = target ? m_targetDrivePage : m_sourceDrivePage;
        return page && page->hostView();
    }
    Ref<PartitionSelectPage> const& page = target ? m_targetPartitionPage : m_sourcePartitionPage;
    return page && page->hostView();
}

void WizardWindow::setHostViewOf(bool target, uint32_t kind, bool on)
{
    if (kindOf(target) != kind)
        return;
    if (kind == SideKind::drive) {
        if (Ref<DriveSelectPage> const& page = target ? m_targetDrivePage : m_sourceDrivePage)
            page->setHostView(on);
    } else if (Ref<PartitionSelectPage> const& page = target ? m_targetPartitionPage : m_sourcePartitionPage) {
        page->setHostView(on);
    }
}

bool WizardWindow::sourceHostView()
{
    return hostViewOf(false, SideKind::drive);
}

void WizardWindow::setSourceHostView(bool on)
{
    setHostViewOf(false, SideKind::drive, on);
}

bool WizardWindow::targetHostView()
{
    return hostViewOf(true, SideKind::drive);
}

void WizardWindow::setTargetHostView(bool on)
{
    setHostViewOf(true, SideKind::drive, on);
}

bool WizardWindow::sourcePartitionHostView()
{
    return hostViewOf(false, SideKind::partition);
}

void WizardWindow::setSourcePartitionHostView(bool on)
{
    setHostViewOf(false, SideKind::partition, on);
}

bool WizardWindow::targetPartitionHostView()
{
    return hostViewOf(true, SideKind::partition);
}

void WizardWindow::setTargetPartitionHostView(bool on)
{
    setHostViewOf(true, SideKind::partition, on);
}

Ref<String> WizardWindow::helpPage(uint32_t step, uint32_t sourceKind, uint32_t targetKind)
{
    static char const* const kindPages[2][3] = {
        { "korvane.srcdrv.hlp", "korvane.srcpart.hlp", "korvane.srcimage.hlp" },
        { "korvane.dstdrv.hlp", "korvane.dstpart.hlp", "korvane.dstimage.hlp" },
    };
    char const* name = "korvane.topics.hlp";
    if (step == WizardStep::copyType)
        name = "korvane.copytype.hlp";
    else if (step == WizardStep::source && sourceKind >= SideKind::drive && sourceKind <= SideKind::image)
        name = kindPages[0][sourceKind - 1];
    else if (step == WizardStep::targets && targetKind >= SideKind::drive && targetKind <= SideKind::image)
        name = kindPages[1][targetKind - 1];
    else if (step == WizardStep::options)
        name = "korvane.options.hlp";
    else if (step == WizardStep::copyScreen)
        name = "korvane.copyscreen.hlp";
    return String::create(name);
}

void WizardWindow::showHelp()
{
    uint32_t src = 0, dst = 0;
    kinds(&src, &dst);
    if (!m_help)
        m_help = HelpViewer::create();
    if (m_help)
        m_help->open(helpPage(m_step, src, dst));
}

void WizardWindow::showProductInfo()
{
    MessageBoxes::productInfo(comp() ? comp()->getFrame() : Ref<Frame>());
}

void WizardWindow::event(Ref<EventNode> const&, Ref<Event> const& event)
{
    if (Ref<ButtonEv> click = ButtonEv::cast(event)) {
        Ref<ButtonInt> source = click->button();
        if (click->id() != ButtonEv::clicked || !source)
            return;
        if (source == Ref<ButtonInt>(m_helpButton))
            showHelp();
        else if (!m_control)
            return;
        else if (m_navigationHeld
                 && (source == Ref<ButtonInt>(m_backButton) || source == Ref<ButtonInt>(m_actionButton)))
            return;
        else if (source == Ref<ButtonInt>(m_backButton))
            m_control->back();
        else if (source == Ref<ButtonInt>(m_nextButton))
            m_control->next();
        else if (source == Ref<ButtonInt>(m_actionButton)) {
            if (isCopyRunning())
                m_control->requestCancel();
            else
                m_control->start();
        } else if (source == Ref<ButtonInt>(m_closeButton))
            m_control->close();
        return;
    }
    if (Ref<KeyEv> key = KeyEv::cast(event)) {
        if (key->key() == helpKey)
            showHelp();
        else if (key->key() == productInfoKey)
            showProductInfo();
        else if (key->key() == WidgetKeys::escape && m_control)
            m_control->close();
    }
}

void WizardWindow::selectionChanged()
{
    uint32_t src = 0, dst = 0;
    kinds(&src, &dst);
    if (m_step == WizardStep::source)
        setEnabled(m_nextButton, pageReady(false, src));
    else if (m_step == WizardStep::targets)
        setEnabled(m_nextButton, pageReady(true, dst));
}
