#pragma once

#include "runtime/ChnLink.h"
#include "runtime/Object.h"
#include "runtime/Ref.h"
#include "runtime/ShMem.h"
#include "runtime/String.h"
#include "runtime/TList.h"

#include <cstdint>

// A process's connection to the loader service's port "/binary", as the
// start-up stub and the client library use it: load requests map the sections
// they are answered with (kept mapped as long as this object lives) and give
// the entry addresses to call; symbol requests give an address.
class BinaryChannel : public Object {
public:
    // Connects, retrying until the service's port exists; empty when memory is short.
    static Ref<BinaryChannel> create();
    ~BinaryChannel() override;

    // Asks for the binary; on success opens every section of the answer
    // (appending its id to mapped) and appends the entry addresses, in order, to
    // entries. False when the service cannot load it, the answer is cut short or
    // a section does not open.
    virtual bool load(Ref<String> name, TList<uint32_t>& mapped, TList<uint32_t>& entries);
    // The address of the symbol in a binary loaded for this process, 0 when
    // there is none.
    virtual uint32_t info(Ref<String> binary, Ref<String> symbol);

private:
    BinaryChannel() = default;

    Ref<ChnLink> m_link;
    Ref<TList<Ref<ShMem>>> m_mapped;
};
