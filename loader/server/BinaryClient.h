#pragma once

#include "runtime/Object.h"
#include "runtime/Ref.h"
#include "runtime/ShMem.h"
#include "runtime/String.h"
#include "runtime/TList.h"

#include <cstdint>

class BinaryLink;
class LoadedBinary;
class PeManager;

// What the loader service keeps of one client process: its connections to the
// port, the binaries attached to it (links), what the next answer to a load
// request hands out, its program's name and its own binary registry.
class BinaryClient : public Object {
public:
    using LinkList = TList<Ref<BinaryLink>>;

    // One connection; a registry of its own. Empty when memory is short.
    static Ref<BinaryClient> create(uint32_t processId);
    ~BinaryClient() override;

    virtual uint32_t processId();
    // The first link to that binary, or empty.
    virtual Ref<BinaryLink> findLink(LoadedBinary* binary);
    // A snapshot of the links, in order of first attachment.
    virtual Ref<LinkList> links();
    virtual void addLink(Ref<BinaryLink> link);
    virtual void removeLink(Ref<BinaryLink> link);
    // Empty text until a program image was loaded for the process.
    virtual Ref<String> programName();
    virtual void setProgramName(Ref<String> name);

    Ref<PeManager> registry();
    uint32_t connections();
    void addConnection();
    // Answers the connections left.
    uint32_t dropConnection();

    // Entry addresses for the next load answer, in order.
    void addEntry(uint32_t address);
    uint32_t takeEntry(); // 0 when none is pending
    uint32_t pendingEntries();
    // Grants the section to the process and queues its id for the next answer.
    void addSharedMemory(Ref<ShMem> const& memory);
    uint32_t takeSharedMemory(); // 0 when none is pending
    uint32_t pendingSharedMemory();
    // Ids of sections of binaries detached from the process; kept, never sent.
    void addReleasedSharedMemory(Ref<ShMem> const& memory);
    uint32_t releasedSharedMemory();

private:
    explicit BinaryClient(uint32_t processId);

    uint32_t m_connections = 1;
    uint32_t m_processId;
    Ref<LinkList> m_links;
    Ref<TList<uint32_t>> m_pendingEntries;
    Ref<TList<uint32_t>> m_pendingSharedMemory;
    Ref<TList<uint32_t>> m_releasedSharedMemory;
    Ref<String> m_programName;
    Ref<PeManager> m_registry;
};
