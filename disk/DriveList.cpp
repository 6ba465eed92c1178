#include "disk/DriveList.h"

#include "disk/Disk.h"
#include "disk/Partition.h"
#include "runtime/Mon.h"
#include "runtime/services/Hosting.h"

namespace {

constexpr uint8_t dynamicDiskType = 0x42;
constexpr uint32_t blocksRoundedUp = 2047;
constexpr uint64_t bytesPerMiB = 0x100000;

struct Registry {
    // Guards the list and the counts; made by the first setUp (a registry without
    // a scan thread is used by one thread only).
    Ref<Mon> lock;
    Ref<TList<Ref<Disk>>> drives;
    Ref<DriveList::ScanSignals> signals;
    uint8_t ready = 0;
    uint32_t physicalCount = 0;
    uint32_t volumeCount = 0;
};

// Made before the program's threads and never destroyed: readers may still
// reach it while the process ends.
union RegistryStorage {
    RegistryStorage()
        : registry()
    {
    }
    ~RegistryStorage() {}
    Registry registry;
};
RegistryStorage g_storage;

Registry& registry()
{
    return g_storage.registry;
}

class Guard {
public:
    Guard()
        : m_lock(registry().lock)
    {
        if (m_lock)
            m_lock->lock();
    }
    ~Guard()
    {
        if (m_lock)
            m_lock->unlock();
    }
    Guard(Guard const&) = delete;
    Guard& operator=(Guard const&) = delete;

private:
    Ref<Mon> m_lock;
};

bool readyFlag()
{
    return __atomic_load_n(&registry().ready, __ATOMIC_ACQUIRE) != 0;
}

void setReady(bool ready)
{
    __atomic_store_n(&registry().ready, uint8_t(ready ? 1 : 0), __ATOMIC_RELEASE);
}

Ref<DriveList::ScanSignals> currentSignals()
{
    Guard guard;
    return registry().signals;
}

Ref<TList<Ref<Disk>>> currentDrives()
{
    Guard guard;
    return registry().drives;
}

void waitIfScanning()
{
    if (!readyFlag())
        DriveList::waitForScan();
}

// The size rounded as the pages show it; 64-bit throughout, so that no block
// count wraps.
uint32_t sizeMiB(uint32_t blockCount, uint32_t blockSize)
{
    uint64_t const mib = (uint64_t(blockCount) + blocksRoundedUp) * blockSize / bytesPerMiB;
    return mib > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(mib);
}

// Visits every drive (or every partition of every drive) of the finished list.
template <class Visit> void forEachDrive(Visit visit)
{
    waitIfScanning();
    Ref<TList<Ref<Disk>>> drives = currentDrives();
    for (uint32_t i = 0; drives && i < drives->count(); ++i) {
        Ref<Disk> disk = drives->get(i);
        if (disk)
            visit(disk);
    }
}

template <class Visit> void forEachPartition(Visit visit)
{
    forEachDrive([&](Ref<Disk> const& disk) {
        for (uint32_t j = 0; j < disk->partitionCount(); ++j) {
            Ref<Partition> partition = disk->partition(j);
            if (partition)
                visit(partition);
        }
    });
}

bool hasDynamicPartition(Ref<Disk> const& disk)
{
    for (uint32_t i = 0; i < disk->partitionCount(); ++i) {
        Ref<Partition> partition = disk->partition(i);
        if (partition && partition->entry().type() == dynamicDiskType)
            return true;
    }
    return false;
}

// The first drive of the list that is not a host volume and whose host disk
// number is n.
Ref<Disk> hostDiskIn(TList<Ref<Disk>> const& drives, uint32_t n)
{
    for (uint32_t i = 0; i < drives.count(); ++i) {
        Ref<Disk> disk = drives.get(i);
        if (disk && !disk->isHostVolume() && disk->hostDiskNumber() == n)
            return disk;
    }
    return Ref<Disk>();
}

// Records on every listed host volume the listed host disk of its first extent,
// which the volume shows (Disk::firstHostDisk, its display name); run whenever the
// list changes, with the registry's lock held.
void recordFirstHostDisks(Ref<TList<Ref<Disk>>> const& drives)
{
    for (uint32_t i = 0; drives && i < drives->count(); ++i) {
        Ref<Disk> volume = drives->get(i);
        if (!volume || !volume->isHostVolume())
            continue;
        uint32_t const number = volume->hostExtentCount() > 0 ? volume->hostExtentDisk(0) : Disk::noNumber;
        volume->setFirstHostDisk(number == Disk::noNumber ? Ref<Disk>() : hostDiskIn(*drives, number));
    }
}

// The host disk that extent e of a volume lies on; an extent whose number did not
// parse lies on none.
Ref<Disk> extentDisk(Ref<Disk> const& volume, uint32_t e)
{
    uint32_t const number = volume->hostExtentDisk(e);
    return number == Disk::noNumber ? Ref<Disk>() : DriveList::hostDiskByNumber(number);
}

}

Ref<DriveList::ScanSignals> DriveList::ScanSignals::create()
{
    Ref<ScanSignals> signals(new ScanSignals());
    if (!signals)
        return signals;
    signals->scanDone = Sem::create(0);
    signals->rescan = Sem::create(0);
    return signals->scanDone && signals->rescan ? signals : Ref<ScanSignals>();
}

bool DriveList::setUp(Ref<ScanSignals> signals)
{
    Ref<TList<Ref<Disk>>> drives = TList<Ref<Disk>>::create();
    if (!signals || !drives)
        return false;
    if (!registry().lock) {
        registry().lock = Mon::create();
        if (!registry().lock)
            return false;
    }
    {
        Guard guard;
        registry().drives = drives;
        registry().physicalCount = 0;
        registry().volumeCount = 0;
        registry().signals = signals;
    }
    setReady(true);
    signals->scanDone->signal();
    return true;
}

bool DriveList::isReady()
{
    return readyFlag();
}

void DriveList::rescan()
{
    Ref<ScanSignals> signals = currentSignals();
    if (!signals)
        return;
    setReady(false);
    signals->scanDone->wait();
    signals->rescan->signal();
}

void DriveList::waitForScan()
{
    Ref<ScanSignals> signals = currentSignals();
    if (!signals)
        return;
    signals->scanDone->wait();
    signals->scanDone->signal();
}

uint32_t DriveList::count()
{
    waitIfScanning();
    Guard guard;
    return registry().drives ? registry().drives->count() : 0;
}

Ref<Disk> DriveList::disk(uint32_t index)
{
    waitIfScanning();
    Guard guard;
    return registry().drives ? registry().drives->get(index) : Ref<Disk>();
}

uint32_t DriveList::indexOf(Ref<Disk> disk)
{
    Guard guard;
    Ref<TList<Ref<Disk>>> const& drives = registry().drives;
    for (uint32_t i = 0; disk && drives && i < drives->count(); ++i) {
        if (drives->get(i).get() == disk.get())
            return i;
    }
    return notListed;
}

uint32_t DriveList::hostDiskCount()
{
    Guard guard;
    return registry().physicalCount;
}

uint32_t DriveList::hostVolumeCount()
{
    Guard guard;
    return registry().volumeCount;
}

Ref<Disk> DriveList::hostDisk(uint32_t index)
{
    Guard guard;
    Registry& r = registry();
    return index < r.physicalCount && r.drives ? r.drives->get(index) : Ref<Disk>();
}

Ref<Disk> DriveList::hostVolume(uint32_t index)
{
    Guard guard;
    Registry& r = registry();
    return index < r.volumeCount && r.drives ? r.drives->get(r.physicalCount + index) : Ref<Disk>();
}

Ref<Disk> DriveList::hostDiskByNumber(uint32_t n)
{
    Guard guard;
    Ref<TList<Ref<Disk>>> const& drives = registry().drives;
    return drives ? hostDiskIn(*drives, n) : Ref<Disk>();
}

uint32_t DriveList::largestDiskMiB()
{
    uint32_t largest = 0;
    forEachDrive([&](Ref<Disk> const& disk) {
        uint32_t const size = sizeMiB(disk->blockCount(), disk->blockSize());
        if (size > largest)
            largest = size;
    });
    return largest;
}

uint32_t DriveList::smallestDiskMiB()
{
    uint32_t smallest = 0xFFFFFFFF;
    forEachDrive([&](Ref<Disk> const& disk) {
        uint32_t const size = sizeMiB(disk->blockCount(), disk->blockSize());
        if (size < smallest)
            smallest = size;
    });
    return smallest;
}

uint32_t DriveList::largestPartitionMiB()
{
    uint32_t largest = 0;
    forEachPartition([&](Ref<Partition> const& partition) {
        uint32_t const size = sizeMiB(partition->blockCount(), partition->blockSize());
        if (size > largest)
            largest = size;
    });
    return largest;
}

uint32_t DriveList::smallestPartitionMiB()
{
    uint32_t smallest = 0xFFFFFFFF;
    forEachPartition([&](Ref<Partition> const& partition) {
        uint32_t const size = sizeMiB(partition->blockCount(), partition->blockSize());
        if (size < smallest)
            smallest = size;
    });
    return smallest;
}

void DriveList::replace(Ref<TList<Ref<Disk>>> drives)
{
    Guard guard;
    registry().drives = drives;
    registry().physicalCount = 0;
    registry().volumeCount = 0;
    recordFirstHostDisks(drives);
}

void DriveList::waitForRescanRequest(ScanSignals& signals)
{
    signals.rescan->wait();
}

void DriveList::beginScan()
{
    replace(TList<Ref<Disk>>::create());
}

void DriveList::append(Ref<Disk> disk)
{
    Guard guard;
    Ref<TList<Ref<Disk>>> const& drives = registry().drives;
    if (disk && drives && drives->ins(drives->count(), disk))
        recordFirstHostDisks(drives);
}

void DriveList::appendHostDisk(Ref<Disk> disk)
{
    Guard guard;
    Registry& r = registry();
    // Physical disks stay in front of the volumes.
    if (disk && r.drives && r.volumeCount == 0 && r.drives->ins(r.drives->count(), disk)) {
        ++r.physicalCount;
        recordFirstHostDisks(r.drives);
    }
}

void DriveList::appendHostVolume(Ref<Disk> disk)
{
    if (!disk)
        return;
    // The volume takes the bus of the last of its host disks that is listed.
    uint32_t busCode = 0;
    for (uint32_t e = 0; e < disk->hostExtentCount(); ++e) {
        Ref<Disk> holder = extentDisk(disk, e);
        if (holder)
            busCode = holder->busType();
    }
    disk->setBusCode(busCode);
    Guard guard;
    Registry& r = registry();
    if (disk && r.drives && r.drives->ins(r.drives->count(), disk)) {
        ++r.volumeCount;
        recordFirstHostDisks(r.drives);
    }
}

void DriveList::afterScan()
{
    if (!isHosted()) {
        Ref<TList<Ref<Disk>>> drives = currentDrives();
        for (uint32_t i = 0; drives && i < drives->count(); ++i) {
            Ref<Disk> disk = drives->get(i);
            if (disk && hasDynamicPartition(disk))
                disk->setDynamic(true);
        }
        return;
    }
    for (uint32_t i = 0; i < hostDiskCount(); ++i) {
        Ref<Disk> disk = hostDisk(i);
        if (disk && hasDynamicPartition(disk))
            disk->setDynamic(true);
    }
    uint32_t const volumes = hostVolumeCount();
    for (uint32_t i = 0; i < volumes; ++i) {
        Ref<Disk> volume = hostVolume(i);
        if (!volume || volume->hostExtentCount() <= 1)
            continue;
        volume->setDynamic(true);
        for (uint32_t e = 0; e < volume->hostExtentCount(); ++e) {
            Ref<Disk> spanned = extentDisk(volume, e);
            if (!spanned)
                continue;
            spanned->setDynamic(true);
            spanned->setHoldsSpannedVolume(true);
        }
    }
    for (uint32_t i = 0; i < volumes; ++i) {
        Ref<Disk> volume = hostVolume(i);
        for (uint32_t e = 0; volume && e < volume->hostExtentCount(); ++e) {
            Ref<Disk> holder = extentDisk(volume, e);
            if (holder && holder->isDynamic()) {
                volume->setDynamic(true);
                break;
            }
        }
    }
}

void DriveList::finishScan(ScanSignals& signals)
{
    setReady(true);
    signals.scanDone->signal();
}
