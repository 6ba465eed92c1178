#include "loader/server/BinaryManager.h"

#include "loader/server/BinaryClient.h"
#include "platform/loaderproto/LoaderLog.h"

Ref<BinaryManager> BinaryManager::create()
{
    Ref<BinaryManager> manager(new BinaryManager);
    if (!manager || !manager->init())
        return Ref<BinaryManager>();
    return manager;
}

bool BinaryManager::init()
{
    m_binaries = LoadedBinary::BinaryList::create();
    return !m_binaries.isEmpty();
}

BinaryManager::~BinaryManager() = default;

Ref<LoadedBinary> BinaryManager::load(Ref<String> name, Ref<BinaryClient> const&)
{
    return LoadedBinary::create(name);
}

Ref<LoadedBinary> BinaryManager::getOrLoad(Ref<String> name, Ref<BinaryClient> const& client)
{
    LoaderLog::text(" binary ", name);
    if (Ref<LoadedBinary> found = find(name))
        return found->attach(client) ? found : Ref<LoadedBinary>();
    Ref<LoadedBinary> binary = load(name, client);
    if (!binary) {
        LoaderLog::text("failed to load binary: ", name);
        return binary;
    }
    add(binary);
    if (binary->attach(client))
        return binary;
    setError(binary->error());
    return Ref<LoadedBinary>();
}

void BinaryManager::unload(Ref<LoadedBinary> binary, Ref<BinaryClient> const& client)
{
    if (!binary)
        return;
    binary->detach(client);
    if (!binary->inUse())
        remove(binary);
}

void BinaryManager::releaseAll(Ref<BinaryClient> const& client)
{
    Ref<LoadedBinary::BinaryList> snapshot = m_binaries->copy();
    for (uint32_t i = 0; snapshot && i < snapshot->count(); ++i) {
        Ref<LoadedBinary> binary = snapshot->get(i);
        // Each detach lowers the link's use count by one, so this ends.
        while (binary->isAttached(client))
            binary->detach(client);
    }
    for (uint32_t i = m_binaries->count(); i > 0; --i) {
        if (!m_binaries->get(i - 1)->inUse())
            m_binaries->del(i - 1);
    }
}

Ref<String> BinaryManager::nameAt(uint32_t address, uint32_t& start)
{
    start = 0;
    for (uint32_t i = 0; i < m_binaries->count(); ++i) {
        Ref<LoadedBinary> binary = m_binaries->get(i);
        uint32_t first = 0;
        uint32_t last = 0;
        binary->range(first, last);
        if (first <= address && address <= last && !(first == 0 && last == 0)) {
            start = first;
            return binary->name();
        }
    }
    return String::create("unknown");
}

Ref<String> BinaryManager::lookup(uint32_t)
{
    return String::create("unknown");
}

void BinaryManager::walk()
{
    for (uint32_t i = 0; i < m_binaries->count(); ++i) {
        uint32_t first = 0;
        uint32_t last = 0;
        Ref<LoadedBinary> binary = m_binaries->get(i);
        binary->name();
        binary->range(first, last);
    }
}

Ref<LoadedBinary> BinaryManager::find(Ref<String> const& name)
{
    for (uint32_t i = 0; name && i < m_binaries->count(); ++i) {
        Ref<LoadedBinary> binary = m_binaries->get(i);
        if (binary->name()->equals(name))
            return binary;
    }
    return Ref<LoadedBinary>();
}

void BinaryManager::add(Ref<LoadedBinary> const& binary)
{
    m_binaries->ins(m_binaries->count(), binary);
}

void BinaryManager::remove(Ref<LoadedBinary> const& binary)
{
    m_binaries->remove(binary);
}

uint32_t BinaryManager::count()
{
    return m_binaries->count();
}

Ref<LoadedBinary> BinaryManager::binaryAt(uint32_t index)
{
    return m_binaries->get(index);
}
