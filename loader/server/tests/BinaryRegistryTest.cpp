// Attaching, detaching and collecting entry points over a client's links, on
// binaries whose dependencies, entries and sharing the test decides.
#include "loader/server/BinaryClient.h"
#include "loader/server/BinaryLink.h"
#include "loader/server/BinaryManager.h"
#include "runtime/tests/support/FakeKernel.h"

#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

namespace {

// Turns a String into a std::string that can be compared, printed and used as a map key. An empty
// Ref gives an empty text.
std::string text(Ref<String> const& value)
{
    std::string copy(value ? value->length() : 0, '\0');
    if (value)
        value->copyTo(0, value->length(), copy.data());
    return copy;
}

// Replaces only what an image would supply, so attach, detach and the entry collection under test
// are those of LoadedBinary. The counters show how often sharing was asked for and undone.
class FakeBinary : public LoadedBinary {
public:
    static Ref<FakeBinary> create(std::string const& name, uint32_t entry, uint32_t start, uint32_t size)
    {
        return Ref<FakeBinary>(new FakeBinary(name, entry, start, size));
    }

    uint32_t entryPoint() override { return m_entry; }
    Ref<BinaryList> dependencies() override { return m_dependencies; }
    bool shareWith(Ref<BinaryClient> const&) override
    {
        // Counted before the answer, so a refused attempt is included.
        ++shares;
        return !refuseSharing;
    }
    void unshare(Ref<BinaryClient> const&) override { ++unshares; }
    void range(uint32_t& start, uint32_t& end) override
    {
        start = m_start;
        // The last address is inclusive: start 0x40000 and size 0x1000 give 0x40FFF.
        end = m_start + m_size - 1;
    }
    void dependOn(Ref<LoadedBinary> const& binary) { m_dependencies->ins(m_dependencies->count(), binary); }

    // While set, attaching this binary to a client that does not use it yet fails, and so does
    // attaching a binary that depends on it.
    bool refuseSharing = false;
    int shares = 0;
    int unshares = 0;

private:
    FakeBinary(std::string const& name, uint32_t entry, uint32_t start, uint32_t size)
        : LoadedBinary(String::create(name.c_str()))
        , m_entry(entry)
        , m_start(start)
        , m_size(size)
        , m_dependencies(BinaryList::create())
    {
    }

    uint32_t m_entry;
    uint32_t m_start;
    uint32_t m_size;
    Ref<BinaryList> m_dependencies;
};

// A registry whose load hands out prepared binaries by name.
class FakeManager : public BinaryManager {
public:
    static Ref<FakeManager> create()
    {
        Ref<FakeManager> manager(new FakeManager);
        EXPECT_TRUE(manager && manager->init());
        return manager;
    }

    Ref<LoadedBinary> load(Ref<String> name, Ref<BinaryClient> const&) override
    {
        // Each call counts, also for a name that was not prepared, so a test can tell a load from
        // a find in the registry.
        ++loads;
        auto found = prepared.find(text(name));
        return found == prepared.end() ? Ref<LoadedBinary>() : Ref<LoadedBinary>(found->second);
    }

    std::map<std::string, Ref<FakeBinary>> prepared;
    int loads = 0;

private:
    FakeManager() = default;
};

// Empties the client's queue in the order it is handed out. A second call therefore sees only what
// was queued in between.
std::vector<uint32_t> takeEntries(BinaryClient& client)
{
    std::vector<uint32_t> entries;
    while (client.pendingEntries() > 0)
        entries.push_back(client.takeEntry());
    return entries;
}

// Gives 0 for a missing link as well as for an unused one; a test that has to tell them apart asks
// findLink.
uint32_t useCount(Ref<BinaryClient> const& client, Ref<LoadedBinary> const& binary)
{
    Ref<BinaryLink> link = client->findLink(binary.get());
    return link ? link->useCount : 0;
}

// Sets up four binaries in a diamond for one client. Three are in the registry from the start and
// the program is only prepared, so requesting it takes exactly one load and brings the registry to
// four.
class BinaryRegistryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        FakeKernel::start();
        manager = FakeManager::create();
        client = BinaryClient::create(77);
        // program imports left and right, which both import base.
        base = add("base.dll", 0x1000, 0x10000);
        left = add("left.dll", 0x2000, 0x20000);
        right = add("right.dll", 0x3000, 0x30000);
        program = add("prog.exe", 0x4000, 0x40000);
        left->dependOn(base);
        right->dependOn(base);
        // The order of these two calls decides the order of entry points: left's 0x2000 comes
        // before right's 0x3000.
        program->dependOn(left);
        program->dependOn(right);
        // Imports join the registry as they are loaded; the program comes by request.
        manager->add(base);
        manager->add(left);
        manager->add(right);
    }

    // Every binary is 0x1000 bytes long and the starts lie 0x10000 apart, so no two ranges touch.
    Ref<FakeBinary> add(std::string const& name, uint32_t entry, uint32_t start)
    {
        Ref<FakeBinary> binary = FakeBinary::create(name, entry, start, 0x1000);
        manager->prepared[name] = binary;
        return binary;
    }

    Ref<LoadedBinary> get(char const* name) { return manager->getOrLoad(String::create(name), client); }

    Ref<FakeManager> manager;
    Ref<BinaryClient> client;
    Ref<FakeBinary> base, left, right, program;
};

}

TEST_F(BinaryRegistryTest, aSharedDependencyIsListedOnceBeforeItsImporters)
{
    Ref<LoadedBinary> loaded = get("prog.exe");
    ASSERT_TRUE(loaded);
    // Reaches base twice, through left and through right. The init count of 1 left by the first
    // visit keeps 0x1000 from being queued again.
    loaded->collectInit(client);
    EXPECT_EQ(takeEntries(*client), (std::vector<uint32_t> { 0x1000, 0x2000, 0x3000, 0x4000 }));
    // Each binary was shared with the client once.
    for (auto const& binary : { base, left, right, program })
        EXPECT_EQ(binary->shares, 1) << text(binary->name());
    // Asking again attaches once more but hands out no entry.
    ASSERT_TRUE(get("left.dll"));
    left->collectInit(client);
    EXPECT_TRUE(takeEntries(*client).empty());
    EXPECT_EQ(left->shares, 1);
    // One use comes from the program's dependency and one from the direct request. The second only
    // raised the count, which is why left was not shared again.
    EXPECT_EQ(useCount(client, left), 2u);
    // Only prog.exe had to be loaded; left.dll was found in the registry.
    EXPECT_EQ(manager->loads, 1);
}

TEST_F(BinaryRegistryTest, theLastConnectionLeavesAnEmptyRegistry)
{
    ASSERT_TRUE(get("prog.exe"));
    // Gives left a second use, so one detach through the program would not be enough to free it.
    ASSERT_TRUE(get("left.dll"));
    ASSERT_EQ(manager->count(), 4u);
    manager->releaseAll(client);
    EXPECT_EQ(manager->count(), 0u);
    for (auto const& binary : { base, left, right, program }) {
        EXPECT_FALSE(binary->isAttached(client)) << text(binary->name());
        EXPECT_FALSE(binary->inUse()) << text(binary->name());
        EXPECT_GE(binary->unshares, 1) << text(binary->name());
    }
    EXPECT_EQ(client->links()->count(), 0u);
}

TEST_F(BinaryRegistryTest, aDependencyThatCannotBeSharedUndoesTheOthers)
{
    // right is the program's second dependency, so left and base are already attached when the
    // refusal comes and the rollback has something to undo.
    right->refuseSharing = true;
    EXPECT_FALSE(get("prog.exe"));
    // left (and through it base) were attached and detached again.
    EXPECT_FALSE(left->isAttached(client));
    EXPECT_FALSE(base->isAttached(client));
    EXPECT_EQ(left->unshares, 1);
    // left was unshared by its detach, the program by the rollback in its own attach.
    EXPECT_EQ(program->unshares, 1);
    // The program stays in the registry with an unused link.
    EXPECT_TRUE(manager->find(String::create("prog.exe")));
    EXPECT_TRUE(client->findLink(program.get()));
    EXPECT_EQ(useCount(client, program), 0u);
    // Once the dependency can be shared, the same program attaches.
    right->refuseSharing = false;
    Ref<LoadedBinary> loaded = get("prog.exe");
    ASSERT_TRUE(loaded);
    // The retry used the link left at 0 and counted a single use; the failed attempt left nothing
    // behind in the count.
    EXPECT_EQ(useCount(client, program), 1u);
    loaded->collectInit(client);
    EXPECT_EQ(takeEntries(*client), (std::vector<uint32_t> { 0x1000, 0x2000, 0x3000, 0x4000 }));
}

TEST_F(BinaryRegistryTest, unloadDropsOnlyWhatNoLongerServes)
{
    Ref<LoadedBinary> loaded = get("prog.exe");
    // Raises base to three uses: one through left, one through right and this one. Unloading the
    // program takes the first two away.
    ASSERT_TRUE(get("base.dll"));
    manager->unload(loaded, client);
    EXPECT_FALSE(program->isAttached(client));
    // base is still attached through the direct request.
    EXPECT_TRUE(base->isAttached(client));
    EXPECT_FALSE(manager->find(String::create("prog.exe")));
    EXPECT_TRUE(manager->find(String::create("base.dll")));
    // Entries collected and handed back in reverse for an unload.
    base->collectInit(client);
    // Drops the entry queued by collectInit, so the last check sees only what collectFini adds.
    // The init count goes from 1 back to 0, which queues 0x1000 again.
    takeEntries(*client);
    base->collectFini(client);
    EXPECT_EQ(takeEntries(*client), (std::vector<uint32_t> { 0x1000 }));
}

TEST_F(BinaryRegistryTest, addressesFindTheirBinaryUpToItsLastByte)
{
    ASSERT_TRUE(get("prog.exe"));
    // Starts at a value no binary has, so the checks show that nameAt writes it on a hit and sets
    // it to 0 on a miss.
    uint32_t start = 1;
    EXPECT_EQ(text(manager->nameAt(0x40000, start)), "prog.exe");
    EXPECT_EQ(start, 0x40000u);
    EXPECT_EQ(text(manager->nameAt(0x40FFF, start)), "prog.exe");
    // The first address past the program, 0x40000 + 0x1000, belongs to no binary.
    EXPECT_EQ(text(manager->nameAt(0x41000, start)), "unknown");
    EXPECT_EQ(start, 0u);
    EXPECT_EQ(text(manager->nameAt(0, start)), "unknown");
    // No binary was prepared under this name, so load returns an empty Ref and the request fails.
    EXPECT_FALSE(get("nothing.dll"));
}
