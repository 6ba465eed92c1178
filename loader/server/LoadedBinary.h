#pragma once

#include "loader/server/SymbolTable.h"
#include "runtime/ErrorHolder.h"
#include "runtime/Object.h"
#include "runtime/Ref.h"
#include "runtime/String.h"
#include "runtime/TList.h"

#include <cstdint>

class BinaryClient;

// A binary loaded into one process's registry: its name and global use count,
// and the attach, detach and entry-collection logic over a client's links. The
// base class has no sections, no exports and entry point 0; PeImage fills in
// the image operations.
class LoadedBinary : public Object, public ErrorHolder {
public:
    using BinaryList = TList<Ref<LoadedBinary>>;
    using TableList = TList<Ref<SymbolTable>>;

    // Empty when memory is short.
    static Ref<LoadedBinary> create(Ref<String> name);
    ~LoadedBinary() override;

    virtual bool isLibrary();
    virtual Ref<String> name();
    virtual Ref<TableList> imports();
    virtual Ref<SymbolTable> exports();
    virtual uint32_t entryPoint();
    virtual void addUse(Ref<BinaryClient> const& client);
    // True while the client's link is still used.
    virtual bool releaseUse(Ref<BinaryClient> const& client);
    virtual bool inUse();
    virtual bool isAttached(Ref<BinaryClient> const& client);
    // Attaches the binary and its dependencies to the client; false when a
    // dependency cannot be attached (those attached so far are detached again).
    virtual bool attach(Ref<BinaryClient> const& client);
    virtual void detach(Ref<BinaryClient> const& client);
    virtual Ref<BinaryList> dependencies();
    virtual bool shareWith(Ref<BinaryClient> const& client);
    virtual void unshare(Ref<BinaryClient> const& client);
    virtual bool initCollected(Ref<BinaryClient> const& client);
    virtual void markInitCollected(Ref<BinaryClient> const& client);
    // True while the link's init count is not 0.
    virtual bool unmarkInitCollected(Ref<BinaryClient> const& client);
    // Queues the entry points the client has not been given yet: dependencies
    // first, this binary last.
    virtual void collectInit(Ref<BinaryClient> const& client);
    virtual void collectFini(Ref<BinaryClient> const& client);
    // A per-client hook nothing calls yet; true.
    virtual bool clientHook(Ref<BinaryClient> const& client);
    // First and last address of the binary; 0, 0 for none.
    virtual void range(uint32_t& start, uint32_t& end);

protected:
    explicit LoadedBinary(Ref<String> const& name);

private:
    Ref<String> m_name;
    uint32_t m_useCount = 0;
};
