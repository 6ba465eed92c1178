#include "loader/server/BinaryLink.h"

#include "loader/server/LoadedBinary.h"

Ref<BinaryLink> BinaryLink::create(Ref<LoadedBinary> binary)
{
    return Ref<BinaryLink>(new BinaryLink(binary));
}

BinaryLink::BinaryLink(Ref<LoadedBinary> const& binary)
    : binary(binary)
{
}

BinaryLink::~BinaryLink() = default;
