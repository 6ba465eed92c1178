#include "platform/oshostdisks/W32BlockDevAdmin.h"

#include "platform/drivenames/DriveNames.h"
#include "platform/hostcall/HostCall.h"
#include "platform/osdisks/BlockdevService.h"
#include "platform/oshostdisks/HostDriveCalls.h"
#include "platform/oshostdisks/W32BlockDevice.h"
#include "runtime/Mon.h"
#include "runtime/TList.h"

#include <atomic>

namespace {

// Requests a host drive's service answers at once: the host moves shared transfers
// of one drive side by side, so a copy's writes and reads overlap.
constexpr uint32_t requestThreads = 4;

// The services offered by this process, made on first use and kept for its life.
struct Offers {
    Ref<Mon> lock;
    Ref<TList<Ref<BlockdevService>>> services;
};

std::atomic<Offers*> offers { nullptr };

Offers* theOffers()
{
    Offers* current = offers.load(std::memory_order_acquire);
    if (current)
        return current;
    Offers* made = new Offers;
    if (!made)
        return nullptr;
    made->lock = Mon::create();
    made->services = TList<Ref<BlockdevService>>::create();
    if (!made->lock || !made->services) {
        delete made;
        return nullptr;
    }
    if (offers.compare_exchange_strong(current, made, std::memory_order_acq_rel))
        return made;
    delete made;
    return current;
}

class Administration final : public W32BlockDevAdmin {
public:
    void start() override
    {
        Offers* all = theOffers();
        if (!all)
            return;
        all->lock->lock();
        withdrawAll(*all);
        HostDriveCalls calls;
        if (calls.load()) {
            for (uint32_t n = 0; n < DriveNames::hostPhysicalDiskCount; ++n)
                offer(*all, calls, int32_t(n), DriveNames::hostPhysicalDisk(n));
            uint32_t const letters = calls.logicalDrives();
            for (uint32_t v = 0; v < DriveNames::hostVolumeCount; ++v) {
                if (letters & (1u << v))
                    offer(*all, calls, int32_t(HostCall::volumeBit | v), DriveNames::hostVolume(v));
            }
        }
        all->lock->unlock();
    }

    void stop() override
    {
        Offers* all = theOffers();
        if (!all)
            return;
        all->lock->lock();
        withdrawAll(*all);
        all->lock->unlock();
    }

private:
    static void offer(Offers& all, HostDriveCalls const& calls, int32_t number, Ref<String> const& name)
    {
        Ref<W32BlockDevice> device = W32BlockDevice::open(calls, number);
        if (!device || !name)
            return;
        Ref<BlockdevService> service = BlockdevService::create2(name, Ref<BlockDevice>(device), requestThreads);
        if (service)
            all.services->ins(all.services->count(), service);
    }

    static void withdrawAll(Offers& all)
    {
        while (all.services->count()) {
            uint32_t const last = all.services->count() - 1;
            all.services->get(last)->withdraw();
            all.services->del(last);
        }
    }
};

}

W32BlockDevAdmin::~W32BlockDevAdmin() = default;

Ref<W32BlockDevAdmin> W32BlockDevAdmin::create()
{
    return Ref<W32BlockDevAdmin>(new Administration());
}
