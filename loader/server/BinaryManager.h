#pragma once

#include "loader/server/LoadedBinary.h"
#include "runtime/ErrorHolder.h"
#include "runtime/Object.h"
#include "runtime/Ref.h"
#include "runtime/String.h"
#include "runtime/TList.h"

#include <cstdint>

class BinaryClient;

// The binaries loaded for one client process, in order of loading. The base
// class loads bare binaries (no sections, no exports, entry point 0); PeManager
// loads PE images.
class BinaryManager : public Object, public ErrorHolder {
public:
    // Empty when memory is short.
    static Ref<BinaryManager> create();
    ~BinaryManager() override;

    virtual Ref<LoadedBinary> load(Ref<String> name, Ref<BinaryClient> const& client);
    // The binary of that name attached to the client, loading it first when the
    // registry has none; empty when it cannot be loaded or attached.
    virtual Ref<LoadedBinary> getOrLoad(Ref<String> name, Ref<BinaryClient> const& client);
    virtual void unload(Ref<LoadedBinary> binary, Ref<BinaryClient> const& client);
    // Detaches everything from the client and drops what is no longer used.
    virtual void releaseAll(Ref<BinaryClient> const& client);
    // The name of the binary whose range holds the address ("unknown" when
    // none), its start in start (0 when none).
    virtual Ref<String> nameAt(uint32_t address, uint32_t& start);
    // A lookup nothing calls yet; "unknown" whatever it is given.
    virtual Ref<String> lookup(uint32_t value);
    // A walk over the registry that changes nothing; nothing calls it yet.
    virtual void walk();

    // The first binary whose name equals name exactly.
    Ref<LoadedBinary> find(Ref<String> const& name);
    void add(Ref<LoadedBinary> const& binary);
    void remove(Ref<LoadedBinary> const& binary);
    uint32_t count();
    Ref<LoadedBinary> binaryAt(uint32_t index);

protected:
    BinaryManager() = default;
    bool init();

private:
    Ref<LoadedBinary::BinaryList> m_binaries;
};
