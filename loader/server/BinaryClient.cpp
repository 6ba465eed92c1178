#include "loader/server/BinaryClient.h"

#include "loader/server/BinaryLink.h"
#include "loader/server/PeManager.h"

namespace {

uint32_t takeFirst(TList<uint32_t>& list)
{
    uint32_t first = list.get(0);
    list.del(0);
    return first;
}

}

Ref<BinaryClient> BinaryClient::create(uint32_t processId)
{
    Ref<BinaryClient> client(new BinaryClient(processId));
    if (!client)
        return client;
    client->m_links = LinkList::create();
    client->m_pendingEntries = TList<uint32_t>::create();
    client->m_pendingSharedMemory = TList<uint32_t>::create();
    client->m_releasedSharedMemory = TList<uint32_t>::create();
    client->m_programName = String::create();
    client->m_registry = PeManager::create();
    if (!client->m_links || !client->m_pendingEntries || !client->m_pendingSharedMemory
        || !client->m_releasedSharedMemory || !client->m_programName || !client->m_registry)
        return Ref<BinaryClient>();
    return client;
}

BinaryClient::BinaryClient(uint32_t processId)
    : m_processId(processId)
{
}

BinaryClient::~BinaryClient() = default;

uint32_t BinaryClient::processId()
{
    return m_processId;
}

Ref<BinaryLink> BinaryClient::findLink(LoadedBinary* binary)
{
    for (uint32_t i = 0; i < m_links->count(); ++i) {
        Ref<BinaryLink> link = m_links->get(i);
        if (link->binary.get() == binary)
            return link;
    }
    return Ref<BinaryLink>();
}

Ref<BinaryClient::LinkList> BinaryClient::links()
{
    return m_links->copy();
}

void BinaryClient::addLink(Ref<BinaryLink> link)
{
    m_links->ins(m_links->count(), link);
}

void BinaryClient::removeLink(Ref<BinaryLink> link)
{
    m_links->remove(link);
}

Ref<String> BinaryClient::programName()
{
    return m_programName;
}

void BinaryClient::setProgramName(Ref<String> name)
{
    if (name)
        m_programName = name;
}

Ref<PeManager> BinaryClient::registry()
{
    return m_registry;
}

uint32_t BinaryClient::connections()
{
    return m_connections;
}

void BinaryClient::addConnection()
{
    ++m_connections;
}

uint32_t BinaryClient::dropConnection()
{
    if (m_connections > 0)
        --m_connections;
    return m_connections;
}

void BinaryClient::addEntry(uint32_t address)
{
    m_pendingEntries->ins(m_pendingEntries->count(), address);
}

uint32_t BinaryClient::takeEntry()
{
    return takeFirst(*m_pendingEntries);
}

uint32_t BinaryClient::pendingEntries()
{
    return m_pendingEntries->count();
}

void BinaryClient::addSharedMemory(Ref<ShMem> const& memory)
{
    memory->map(m_processId);
    m_pendingSharedMemory->ins(m_pendingSharedMemory->count(), memory->id());
}

uint32_t BinaryClient::takeSharedMemory()
{
    return takeFirst(*m_pendingSharedMemory);
}

uint32_t BinaryClient::pendingSharedMemory()
{
    return m_pendingSharedMemory->count();
}

void BinaryClient::addReleasedSharedMemory(Ref<ShMem> const& memory)
{
    m_releasedSharedMemory->ins(m_releasedSharedMemory->count(), memory->id());
}

uint32_t BinaryClient::releasedSharedMemory()
{
    return m_releasedSharedMemory->count();
}
