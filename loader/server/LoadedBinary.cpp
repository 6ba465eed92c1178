/*
 * Counts the uses each client makes of a binary and walks its dependencies to attach, detach and
 * gather entry points. A client's BinaryLink holds a use count and an init count for one binary,
 * while m_useCount totals the uses over the clients. attach goes down to the dependencies on a
 * client's first use and detach on its last, so a binary in use is held once by each of its
 * importers. collectInit and collectFini visit the dependencies at every call and let the init
 * count decide what is queued on the client.
 */
#include "loader/server/LoadedBinary.h"

#include "loader/server/BinaryClient.h"
#include "loader/server/BinaryLink.h"

Ref<LoadedBinary> LoadedBinary::create(Ref<String> name)
{
    return Ref<LoadedBinary>(new LoadedBinary(name));
}

LoadedBinary::LoadedBinary(Ref<String> const& name)
    : m_name(name ? name : String::create())
{
}

LoadedBinary::~LoadedBinary() = default;

bool LoadedBinary::isLibrary()
{
    return false;
}

Ref<String> LoadedBinary::name()
{
    return m_name;
}

Ref<LoadedBinary::TableList> LoadedBinary::imports()
{
    return Ref<TableList>();
}

Ref<SymbolTable> LoadedBinary::exports()
{
    return Ref<SymbolTable>();
}

uint32_t LoadedBinary::entryPoint()
{
    return 0;
}

void LoadedBinary::addUse(Ref<BinaryClient> const& client)
{
    ++m_useCount;
    if (Ref<BinaryLink> link = client->findLink(this))
        ++link->useCount;
}

// Both counts stop at 0, so a surplus release cannot wrap them round. Without a link the answer is
// false, the same as for a last use.
bool LoadedBinary::releaseUse(Ref<BinaryClient> const& client)
{
    if (m_useCount > 0)
        --m_useCount;
    Ref<BinaryLink> link = client->findLink(this);
    if (!link)
        return false;
    if (link->useCount > 0)
        --link->useCount;
    return link->useCount != 0;
}

bool LoadedBinary::inUse()
{
    return m_useCount != 0;
}

bool LoadedBinary::isAttached(Ref<BinaryClient> const& client)
{
    Ref<BinaryLink> link = client->findLink(this);
    return link && link->useCount != 0;
}

bool LoadedBinary::attach(Ref<BinaryClient> const& client)
{
    if (isAttached(client)) {
        addUse(client);
        return true;
    }
    // A link left at use count 0 by an earlier failed attach is used again.
    if (!client->findLink(this)) {
        Ref<BinaryLink> link = BinaryLink::create(Ref<LoadedBinary>(this));
        if (!link)
            return false;
        client->addLink(link);
    }
    if (!shareWith(client))
        return false;
    Ref<BinaryList> list = dependencies();
    uint32_t const count = list ? list->count() : 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (list->get(i)->attach(client))
            continue;
        // Detaches in reverse only what this call attached: when dependency 2 fails, 1 and then 0
        // are detached, and when 0 fails there is nothing to undo. The link itself stays, at use
        // count 0.
        for (uint32_t k = i; k > 0; --k)
            list->get(k - 1)->detach(client);
        unshare(client);
        return false;
    }
    addUse(client);
    return true;
}

void LoadedBinary::detach(Ref<BinaryClient> const& client)
{
    if (!isAttached(client))
        return;
    if (!releaseUse(client)) {
        if (Ref<BinaryLink> link = client->findLink(this))
            client->removeLink(link);
    }
    // Uses that remain still need the dependencies and the shared sections, so only the last
    // detach goes further.
    if (isAttached(client))
        return;
    if (Ref<BinaryList> list = dependencies()) {
        for (uint32_t i = 0; i < list->count(); ++i)
            list->get(i)->detach(client);
    }
    unshare(client);
}

Ref<LoadedBinary::BinaryList> LoadedBinary::dependencies()
{
    return Ref<BinaryList>();
}

bool LoadedBinary::shareWith(Ref<BinaryClient> const&)
{
    return true;
}

void LoadedBinary::unshare(Ref<BinaryClient> const&)
{
}

bool LoadedBinary::initCollected(Ref<BinaryClient> const& client)
{
    Ref<BinaryLink> link = client->findLink(this);
    return link && link->initCount != 0;
}

void LoadedBinary::markInitCollected(Ref<BinaryClient> const& client)
{
    if (Ref<BinaryLink> link = client->findLink(this))
        ++link->initCount;
}

bool LoadedBinary::unmarkInitCollected(Ref<BinaryClient> const& client)
{
    Ref<BinaryLink> link = client->findLink(this);
    if (!link)
        return false;
    if (link->initCount > 0)
        --link->initCount;
    return link->initCount != 0;
}

// A dependency reached by two paths is marked twice but queued once. If left and right both import
// base, base is queued on the way through left and ends with init count 2.
void LoadedBinary::collectInit(Ref<BinaryClient> const& client)
{
    if (Ref<BinaryList> list = dependencies()) {
        for (uint32_t i = 0; i < list->count(); ++i)
            list->get(i)->collectInit(client);
    }
    // An image without an entry point has nothing to call; a 0 would also end
    // the answer's entry list early.
    if (!initCollected(client) && entryPoint() != 0)
        client->addEntry(entryPoint());
    markInitCollected(client);
}

// The reverse of collectInit: a binary comes before its dependencies and is queued when its init
// count is back at 0. In the same example base goes from 2 to 1 through left, and is queued
// through right, after both importers.
void LoadedBinary::collectFini(Ref<BinaryClient> const& client)
{
    if (!unmarkInitCollected(client) && entryPoint() != 0)
        client->addEntry(entryPoint());
    if (Ref<BinaryList> list = dependencies()) {
        for (uint32_t i = 0; i < list->count(); ++i)
            list->get(i)->collectFini(client);
    }
}

bool LoadedBinary::clientHook(Ref<BinaryClient> const&)
{
    return true;
}

void LoadedBinary::range(uint32_t& start, uint32_t& end)
{
    start = 0;
    end = 0;
}
