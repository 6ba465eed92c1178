/*
 * Brings one adapter up through the chip layer's entry table and then runs SCSI requests on it,
 * one at a time. A request is copied into the single I/O block and queued; the interrupt thread
 * serves the chip, whose completion callback lands in completed() and wakes the waiting caller,
 * which copies the answer back. m_owner tracks who holds the block: a request, a late one or an
 * event. The request lock is taken first and spans a whole request with its data, the chip lock is
 * taken inside it and spans single chip calls. Targets keep their own request and data list but
 * share the controller's transfer buffer.
 */
#include "drivers/scsi/osm/ScsiController.h"

#include "drivers/common/Deadline.h"
#include "drivers/common/DriverLog.h"
#include "drivers/scsi/osm/OsmRules.h"
#include "drivers/scsi/osm/OsmServices.h"
#include "runtime/Exec.h"
#include "runtime/Heap.h"
#include "runtime/Mem.h"

namespace {

// Joined to the block's options only after the bus scan has succeeded, so the scan itself runs
// without them being added.
constexpr uint32_t moduleOptions = OptionAutoSense | OptionModule1 | OptionModule2;
constexpr uint32_t eventPollMs = 10;
constexpr uint32_t inquiryBufferBytes = 512;
constexpr uint32_t inquiryClearBytes = 256;

// Gives null when the heap has no room; the caller owns the block and frees it with Heap::free.
uint8_t* zeroed(uint32_t bytes)
{
    auto* p = static_cast<uint8_t*>(Heap::alloc(bytes));
    if (p)
        Mem::fill8(p, bytes, 0);
    return p;
}

// The chip layer takes addresses as 32-bit words, so this code needs a platform whose pointers fit
// in 32 bits.
uint32_t address(void const* p)
{
    return reinterpret_cast<uint32_t>(p);
}

// The reference keeps the controller alive for as long as the thread's body exists, which is why a
// failed bring-up has to end the thread.
class SCSIIrqThread final : public Exec {
public:
    explicit SCSIIrqThread(Ref<SCSIController> const& controller)
        : m_controller(controller)
    {
    }
    void run() override { m_controller->irqLoop(); }

private:
    Ref<SCSIController> m_controller;
};

// Holds the chip lock for a scope.
class ChipCall {
public:
    // The lock is a semaphore of count 1 and does not nest: a thread that already holds it would
    // wait for itself. Code called back from the chip layer, such as completed() and event(),
    // therefore must not create a ChipCall.
    explicit ChipCall(Ref<Sem> const& lock)
        : m_lock(lock)
    {
        m_lock->wait();
    }
    ~ChipCall() { m_lock->signal(); }

private:
    Ref<Sem> const& m_lock;
};

}

// The layout is kept by reference and the entry table by pointer; both must outlive the
// controller, which frees neither.
SCSIController::SCSIController(Ref<PCISpace> const& space, ChipProgramLayout const& layout, ChipEntryTable* entries,
                               ChipHandle init)
    : m_layout(layout)
    , m_space(space)
    , m_header(PCIHeader::create(space))
    , m_presence(AdapterPresence::create(space, "SCSI adapter"))
    , m_entries(entries)
    , m_init(init)
{
}

SCSIController::~SCSIController()
{
    // Comes first, so that the callbacks no longer find this controller while its blocks are being
    // freed.
    OsmServices::setAdapter(nullptr);
    Heap::free(m_adapterMemory);
    Heap::free(m_profile);
    Heap::free(m_config);
    Heap::free(m_block);
    OsmServices::unmapLast();
}

Ref<SCSIController> SCSIController::create(Ref<PCISpace> const& space, ChipProgramLayout const& layout,
                                           ChipEntryTable* entries, ChipHandle init)
{
    // A missing space or entry table gives an empty reference, as does a failed bring-up.
    if (!space || !entries)
        return {};
    Ref<SCSIController> controller = new SCSIController(space, layout, entries, init);
    if (!controller->m_header || !controller->init())
        return {};
    return controller;
}

bool SCSIController::init()
{
    OsmServices::dmaMap();
    // The two semaphores that start at 0 carry signals, a completion and a late completion; the
    // two that start at 1 are locks.
    m_completion = Sem::create(0);
    m_requestLock = Sem::create(1);
    m_chipLock = Sem::create(1);
    m_lateDone = Sem::create(0);
    if (!m_completion || !m_requestLock || !m_chipLock || !m_lateDone)
        return false;
    // Device in the high half, vendor in the low: device 0x1234 and vendor 0xABCD give 0x1234ABCD.
    m_pciId = uint32_t(m_header->deviceId()) << 16 | m_header->vendorId();

    m_config = zeroed(m_layout.configBytes);
    if (!m_config)
        return false;
    auto* config = reinterpret_cast<ChipConfig*>(m_config);
    // The chip layer fills the zeroed block with its configuration first, and the same block is
    // then handed back to it unchanged.
    m_entries->getConfig(m_init, config, m_pciId);
    if (m_entries->setConfig(m_init, config, m_pciId) != 0)
        return false;

    uint32_t const adapterBytes = m_entries->adapterBlockSize(m_init, m_pciId);
    m_adapterMemory = zeroed(adapterBytes);
    if (!m_adapterMemory)
        return false;
    // The context is passed by address, so it is a member and not a local, and is filled before
    // the call that receives it.
    m_context.pciId = m_pciId;
    m_context.space = m_space;
    m_context.header = m_header;
    PciLocation const location = { 0, m_space->bus(), m_space->device(), m_space->function() };
    m_adapter = m_entries->createAdapterBlock(m_init, m_adapterMemory, &m_context, location, m_pciId);

    auto* callbacks = reinterpret_cast<OsmCallbacks*>(zeroed(m_layout.callbackBytes));
    if (!callbacks)
        return false;
    OsmServices::fillCallbacks(callbacks, m_layout.callbackBytes);
    // The table is freed right after this call, whether it was accepted or not, so its memory is
    // valid only during the call.
    uint32_t const accepted = m_entries->setOsmCallbacks(m_adapter, callbacks, m_layout.callbackBytes);
    Heap::free(callbacks);
    if (accepted != 0 || m_entries->verifyAdapter(m_adapter) != 0 || !giveMemory())
        return false;

    // Must be false before the thread starts: until bringUp sets it, the thread leaves interrupts
    // unserved, as the I/O block and the process's adapter are not set yet.
    m_up = false;
    Ref<Exec> body = new SCSIIrqThread(Ref<SCSIController>(this));
    m_thread = Thd::create(body, threadPriority);
    if (!m_thread)
        return false;
    m_thread->start();
    // Leaves the thread 300 ms to claim its interrupt before the adapter is allowed to raise one.
    Thd::sleep(threadStartMs);
    m_entries->enableIrq(m_adapter);
    if (!bringUp()) {
        // The thread is stopped before the adapter is closed, so that it does not go on serving
        // interrupts on a closed adapter.
        stopInterruptThread();
        close();
        return false;
    }
    return true;
}

bool SCSIController::giveMemory()
{
    // The chip layer is asked slot by slot what memory it wants, until it answers 0 bytes. Slots 0
    // to 18 are available; a request for slot 19 fails the bring-up.
    for (uint32_t k = 0;; ++k) {
        uint32_t kind = 0, second = 0, record = 0, alignment = 0;
        uint32_t const bytes = m_entries->memoryNeeded(m_init, m_adapter, m_pciId, k, &kind, &second, &record,
                                                       &alignment);
        if (bytes == 0)
            return true;
        // The last slot holds the chip area.
        if (k >= chipAreaSlot)
            return false;
        if (kind == DmaMemory) {
            m_memory[k] = PMem::create(bytes, true);
            if (!m_memory[k] || m_memory[k]->size() < bytes)
                return false;
            uint8_t* at = m_memory[k]->address(0);
            // Entered before setMemory, so that the chip layer can already translate the block's
            // address during that call. The allocated size is used, which may exceed the size
            // asked for.
            OsmServices::dmaMap().add(m_memory[k]->physicalAddress(0), address(at), m_memory[k]->size());
            uint32_t const r = m_entries->setMemory(m_adapter, k, kind, at, bytes);
            Mem::fill8(at, m_memory[k]->size(), 0);
            if (r != 0)
                return false;
        } else {
            uint8_t* block = static_cast<uint8_t*>(Heap::alloc(bytes));
            if (!block)
                return false;
            // Ordinary heap memory is entered with the same address on both sides.
            OsmServices::dmaMap().add(address(block), address(block), bytes);
            if (m_entries->setMemory(m_adapter, k, kind, block, bytes) != 0) {
                Heap::free(block);
                return false;
            }
        }
    }
}

bool SCSIController::bringUp()
{
    if (m_entries->initAdapter(m_adapter) != 0)
        return false;
    m_profile = zeroed(m_layout.profileBytes);
    if (!m_profile || m_entries->getAdapterProfile(m_adapter, reinterpret_cast<AdapterProfile*>(m_profile)) != 0)
        return false;
    m_block = zeroed(m_layout.ioBlock.size);
    if (!m_block)
        return false;
    IoBlockView block(reinterpret_cast<IoBlock*>(m_block), m_layout.ioBlock);
    block.set(IoField::Handle, m_adapter);

    uint32_t chipArea = 0;
    // The chip area's size sits at an offset that depends on the layout, so it is copied out as
    // bytes and not read through a struct field.
    Mem::copy(m_profile + m_layout.profileChipAreaOffset, &chipArea, sizeof(chipArea));
    m_memory[chipAreaSlot] = PMem::create(chipArea, true);
    if (!m_memory[chipAreaSlot] || m_memory[chipAreaSlot]->size() < chipArea)
        return false;
    Mem::fill8(m_memory[chipAreaSlot]->address(0), m_memory[chipAreaSlot]->size(), 0);
    block.set(IoField::ChipAreaBus, m_memory[chipAreaSlot]->physicalAddress(0));
    block.set(IoField::ChipAreaLength, chipArea);
    block.set(IoField::ChipArea, address(m_memory[chipAreaSlot]->address(0)));
    block.set(IoField::Completion, reinterpret_cast<uint32_t>(&OsmServices::completion));

    // The adapter must be known before m_up lets the thread serve interrupts, since the completion
    // routine finds this controller through it. Without both steps the scan below would get no
    // answer.
    OsmServices::setAdapter(this);
    m_up = true;
    bool reset = false;
    uint32_t status = busScan(&reset);
    // One retry at most. A scan that timed out leaves reset false and is not repeated.
    if (reset) {
        DriverLog::hex("bus reset during the bus scan, scanning once more; the scan ended with status ", status);
        status = busScan(&reset);
    }
    if (status != StatusGood) {
        DriverLog::hex("bus scan failed with status ", status);
        return false;
    }
    {
        ChipCall call(m_chipLock);
        // Added to the bits already there, so options the block holds from before are kept.
        block.set(IoField::Options, block.get(IoField::Options) | moduleOptions);
        // Starts the event work noted during the scan, now that the block is free.
        runEvents();
    }

    // Has to exist before the targets are scanned: each target's INQUIRY answer arrives in this
    // buffer, and SCSITarget::scan fails without it.
    m_transfer = PMem::create(transferBytes, true);
    if (!m_transfer || m_transfer->size() < transferBytes)
        return false;
    Mem::fill8(m_transfer->address(0), transferBytes, 0);
    scanTargets(m_entries->targetBlockSize(m_adapter));
    return true;
}

// Only the Function field is written; the other fields keep what bringUp stored. A block that is
// still held gives statusTimedOut without queuing anything, which is also the second scan's result
// if the block is not free again.
uint32_t SCSIController::busScan(bool* reset)
{
    IoBlockView block(reinterpret_cast<IoBlock*>(m_block), m_layout.ioBlock);
    *reset = false;
    {
        ChipCall call(m_chipLock);
        if (!m_owner.takeForRequest())
            return statusTimedOut;
        block.set(IoField::Function, FunctionBusScan);
        queue();
    }
    if (!awaitCompletion(busScanWaitMs))
        return statusTimedOut;
    ChipCall call(m_chipLock);
    m_owner.copiedBack();
    // Read after copiedBack but still under the chip lock, so no event can reuse the block in
    // between. With a good status takeBusReset is not called at all.
    uint32_t const status = block.get(IoField::Status);
    // The reset's own scan request is the retry's: it is dropped.
    *reset = status != StatusGood && m_owner.takeBusReset();
    return status;
}

// m_targetCount is both the number of targets kept and the index asked for next. The scan ends at
// the first index checkTarget denies, at 56 targets, or when a target block cannot be allocated or
// validated; targets found before that stay usable, and bringUp still succeeds.
void SCSIController::scanTargets(uint32_t blockBytes)
{
    m_targetCount = 0;
    while (m_targetCount < maxTargets && m_entries->checkTarget(m_adapter, m_targetCount) != 0) {
        void* memory = zeroed(blockBytes);
        if (!memory)
            return;
        ChipHandle const th = m_entries->createTargetBlock(m_adapter, m_targetCount, memory);
        if (m_entries->validateTarget(th) != 0)
            return;
        if (Ref<SCSITarget> target = SCSITarget::create(th, Ref<SCSIController>(this)))
            m_targets[m_targetCount++] = target;
    }
}

void SCSIController::close()
{
    ChipCall call(m_chipLock);
    m_entries->closeAdapter(m_adapter);
}

void SCSIController::stopInterruptThread()
{
    // Cleared before the cancel, so an interrupt arriving meanwhile is no longer served. The loop
    // looks for its cancel at least every 500 ms when idle, well within the 5000 ms allowed here.
    m_up = false;
    m_thread->cancel();
    if (!m_thread->wait(threadStopMs)) {
        DriverLog::line("interrupt thread did not stop");
        return;
    }
    // The thread's body held this controller.
    m_thread = Ref<Thd>();
}

Ref<SCSITarget> SCSIController::target(uint32_t j) const
{
    // An index past the last target gives an empty reference.
    return j < m_targetCount ? m_targets[j] : Ref<SCSITarget>();
}

void SCSIController::queue()
{
    m_entries->queueIob(reinterpret_cast<IoBlock*>(m_block));
}

// Must not be called with the request lock held, as it would wait for itself; such callers use
// executeLocked.
void SCSIController::execute(ScsiRequest* request)
{
    lockRequests();
    executeLocked(request);
    unlockRequests();
}

bool SCSIController::awaitCompletion(uint32_t milliseconds)
{
    // In slices: an adapter that has gone completes nothing, and the request ends
    // once that is known rather than at the end of its time.
    // The count of slices bounds it where the clock stands still.
    Deadline const deadline(milliseconds);
    bool answered = false;
    // A request of 10000 ms gets at most 20 slices of 500 ms, a bus scan of 15000 ms at most 30.
    for (uint32_t waited = 0; waited < milliseconds; waited += presenceSliceMs) {
        uint32_t const left = deadline.remaining();
        // The last slice is cut to the time left: with 200 ms remaining it waits 200, not 500.
        answered = left > 0 && m_completion->wait(left < presenceSliceMs ? left : presenceSliceMs);
        if (answered || left == 0 || (m_presence && m_presence->check()))
            break;
    }
    // Taken on success too: the completion is signalled from inside a chip call, and this waits
    // until the holder of the lock is done.
    ChipCall call(m_chipLock);
    if (answered)
        return true;
    // Asked under the chip lock, so a completion cannot slip in while the block is marked late. If
    // it had already come, its signal must be taken off the semaphore, or the next request would
    // wake before its own answer.
    if (!m_owner.timedOut())
        return false;
    // The completion came between the end of the wait and the lock.
    m_completion->wait(0);
    return true;
}

void SCSIController::executeLocked(ScsiRequest* request)
{
    using Holder = OsmRules::IoBlockOwner::Holder;
    IoBlockView block(reinterpret_cast<IoBlock*>(m_block), m_layout.ioBlock);
    // The request is treated as a run of 32-bit words starting at function. Word w belongs to the
    // field requestWordField[w], so the order of the struct's members and of that table must
    // agree.
    uint32_t const* words = &request->function;
    uint32_t* out = &request->function;
    // Set in advance, so each early return below reads as a time-out unless a more exact status
    // replaces it.
    request->status = statusTimedOut;
    if (m_presence && m_presence->check()) {
        request->status = statusAdapterGone;
        return;
    }
    m_chipLock->wait();
    // A request that timed out still holds the block: its late completion
    // gives it back.
    if (m_owner.holder() == Holder::late) {
        // The lock is released for the wait, because the late completion arrives inside a chip
        // call that needs it.
        m_chipLock->signal();
        m_lateDone->wait(requestWaitMs);
        m_chipLock->wait();
    }
    // Events do not wait for answers; their completion frees the block.
    for (uint32_t waited = 0; m_owner.holder() == Holder::event && waited < requestWaitMs; waited += eventPollMs) {
        m_chipLock->signal();
        Thd::sleep(eventPollMs);
        m_chipLock->wait();
    }
    // Still held after both waits: the request is not queued and keeps statusTimedOut.
    if (!m_owner.takeForRequest()) {
        m_chipLock->signal();
        return;
    }
    // A late completion may have been signalled when nobody waited for it. Such leftovers are
    // removed, or a later wait for a late block would end at once.
    while (m_lateDone->wait(0)) {}
    for (uint32_t w = 0; w < scsiRequestWords; ++w)
        block.set(requestWordField[w], words[w]);
    queue();
    m_chipLock->signal();

    // On a time-out the block is not copied back, since the chip layer may still be using it; the
    // caller sees only the status change.
    if (!awaitCompletion(requestWaitMs)) {
        if (m_presence && m_presence->check())
            request->status = statusAdapterGone;
        return;
    }
    ChipCall call(m_chipLock);
    // Copied out before copiedBack frees the block and runEvents puts the next function into it.
    for (uint32_t w = 0; w < scsiRequestWords; ++w)
        out[w] = block.get(requestWordField[w]);
    m_owner.copiedBack();
    runEvents();
}

void SCSIController::completed()
{
    // Runs inside a chip-layer call: the chip lock is held.
    switch (m_owner.completed()) {
    // The request is still waiting in awaitCompletion; it keeps the block until it has copied the
    // answer.
    case OsmRules::IoBlockOwner::Completion::wakeRequest:
        m_completion->signal();
        break;
    // The request that queued this has given up, so the signal goes to a later one waiting in
    // executeLocked for the block.
    case OsmRules::IoBlockOwner::Completion::lateReturned:
        m_lateDone->signal();
        break;
    case OsmRules::IoBlockOwner::Completion::none:
        break;
    }
}

void SCSIController::event(uint32_t type)
{
    // Runs inside a chip-layer call: the chip lock is held. The work waits
    // until the block is free.
    m_owner.eventAsked(type);
}

void SCSIController::runEvents()
{
    IoBlockView block(reinterpret_cast<IoBlock*>(m_block), m_layout.ioBlock);
    uint32_t function = 0;
    // Runs as long as the owner hands out event work. Only Function is changed; the other fields
    // keep their last values. Nobody waits for these, and work left over is picked up after the
    // next request or interrupt.
    while (m_owner.nextEvent(&function)) {
        block.set(IoField::Function, function);
        queue();
    }
}

void SCSIController::irqLoop()
{
    // Without the interrupt the thread ends; requests then get no completion from it and run into
    // their time limit.
    Ref<IRQ> irq = IRQ::res(m_header->interruptLine(), true);
    if (!irq)
        return;
    // Bounded waits: a failed bring-up cancels the thread.
    while (!Thd::cancelled()) {
        if (!irq->wait(irqWaitMs))
            continue;
        if (!m_up)
            continue;
        ChipCall call(m_chipLock);
        OsmRules::serveInterrupt(*m_entries, m_adapter, m_layout.pollsInterrupt);
        // The interrupt may have completed an event and freed the block, or reported new event
        // work.
        runEvents();
    }
}

// Targets.

SCSITarget::SCSITarget(ChipHandle target, Ref<SCSIController> const& controller)
    : m_controller(controller)
    , m_target(target)
{
}

SCSITarget::~SCSITarget() = default;

// The target exists for callers only if its INQUIRY succeeds; otherwise the object is dropped.
Ref<SCSITarget> SCSITarget::create(ChipHandle target, Ref<SCSIController> const& controller)
{
    Ref<SCSITarget> t = new SCSITarget(target, controller);
    return t->scan() ? t : Ref<SCSITarget>();
}

bool SCSITarget::scan()
{
    m_dataList = PMem::create(listElements * sizeof(DataListElement), true);
    if (!m_dataList || !m_controller->transferBuffer())
        return false;
    // The list's addresses stay the same for the target's life; prepare rewrites only its contents
    // for each command.
    m_request.dataListBus = m_dataList->physicalAddress(0);
    m_request.dataListLength = m_dataList->size();
    m_request.dataListVirtual = address(m_dataList->address(0));
    m_request.tagType = TagSimple;

    uint8_t cdb[OsmRules::cdb6Bytes];
    OsmRules::inquiry(cdb);
    uint8_t* answer = m_controller->transferBuffer()->address(0);
    // Held from clearing the buffer until the answer is parsed, because other targets' commands
    // use the same buffer.
    m_controller->lockRequests();
    Mem::fill8(answer, inquiryClearBytes, 0);
    bool ok = prepare(cdb, sizeof(cdb), m_controller->transferBuffer()->physicalAddress(0), inquiryBufferBytes);
    if (ok) {
        m_controller->executeLocked(&m_request);
        m_lastStatus = uint16_t(m_request.status);
        ok = ioSucceeded(m_request.status);
    }
    OsmRules::InquiryTexts texts;
    if (ok) {
        // Only bytes that really arrived are parsed, so a short answer is not completed with what
        // lay in the buffer.
        uint32_t const received = OsmRules::delivered(inquiryBufferBytes, m_request.residual);
        ok = OsmRules::parseInquiry(answer, received, &texts);
    }
    m_controller->unlockRequests();
    if (!ok)
        return false;
    m_deviceType = texts.deviceType;
    // The lock is no longer needed, as texts is a local. The sizes 9, 17 and 5 are INQUIRY's 8, 16
    // and 4 characters plus a terminator.
    Mem::copy(texts.vendor, m_vendor, sizeof(m_vendor));
    Mem::copy(texts.product, m_product, sizeof(m_product));
    Mem::copy(texts.revision, m_revision, sizeof(m_revision));
    return true;
}

// Call with the request lock held: it rewrites the request and data list that a running command
// uses. The command is passed by address, not copied, so it must stay in place while the request
// runs.
bool SCSITarget::prepare(uint8_t const* command, uint8_t length, uint32_t bus, uint32_t bytes)
{
    if (length == 0 || length > commandLengthMax || bytes > maxCommandBytes)
        return false;
    m_request.function = FunctionScsiCommand;
    m_request.handle = m_target;
    m_request.status = 0;
    m_request.residual = 0;
    m_request.senseReceived = 0;
    m_request.commandAddress = address(command);
    m_request.commandLength = length;
    auto* list = reinterpret_cast<DataListElement*>(m_dataList->address(0));
    // Clears what an earlier, longer command left in the second element. Two elements are enough,
    // because bytes was checked against maxCommandBytes above.
    Mem::fill8(list, listElements * sizeof(DataListElement), 0);
    OsmRules::buildDataList(list, listElements, bus, bytes);
    return true;
}

bool SCSITarget::execute(uint8_t const* command, uint8_t length, void* buffer, uint32_t bytes)
{
    if (bytes > 0 && !buffer)
        return false;
    Ref<PMem> const& transfer = m_controller->transferBuffer();
    m_controller->lockRequests();
    if (!prepare(command, length, transfer->physicalAddress(0), bytes)) {
        m_controller->unlockRequests();
        return false;
    }
    // Copied in whatever the command's direction, which is not known here. A read that moves
    // nothing therefore returns the caller's own bytes and not another command's data.
    if (bytes)
        Mem::copy(buffer, transfer->address(0), bytes);
    m_controller->executeLocked(&m_request);
    if (bytes)
        Mem::copy(transfer->address(0), buffer, bytes);
    // The low 16 bits are kept, so 0xFFFF for a time-out and 0xFFFE for a missing adapter survive
    // whole.
    m_lastStatus = uint16_t(m_request.status);
    m_controller->unlockRequests();
    return ioSucceeded(m_request.status);
}

// No copy through the transfer buffer, but the request lock is still needed for the I/O block and
// this target's request. A refused command leaves the last status as it was.
bool SCSITarget::transfer(uint8_t const* command, uint8_t length, uint32_t busAddress, uint32_t bytes)
{
    m_controller->lockRequests();
    bool const ok = prepare(command, length, busAddress, bytes);
    if (ok) {
        m_controller->executeLocked(&m_request);
        m_lastStatus = uint16_t(m_request.status);
    }
    m_controller->unlockRequests();
    return ok && ioSucceeded(m_request.status);
}

uint16_t SCSITarget::takeStatus()
{
    uint16_t const s = m_lastStatus;
    // Cleared so that a status is reported once; a second call without a command in between gives
    // 0.
    m_lastStatus = 0;
    return s;
}

Ref<String> SCSITarget::vendor() const
{
    return String::create(m_vendor);
}

Ref<String> SCSITarget::product() const
{
    return String::create(m_product);
}

Ref<String> SCSITarget::revision() const
{
    return String::create(m_revision);
}

uint32_t SCSITarget::targetId() const
{
    // The handle is the address of the target block, read here as an array of 32-bit words.
    return reinterpret_cast<uint32_t const*>(m_target)[TargetIdWord];
}

uint32_t SCSITarget::lun() const
{
    return reinterpret_cast<uint32_t const*>(m_target)[TargetLunWord];
}
