#pragma once

#include "loader/server/BinaryManager.h"

// The binary registry of one client process that loads PE images from the
// embedded files (PeImage).
class PeManager : public BinaryManager {
public:
    static constexpr uint32_t loadError = 0x8801;

    // Empty when memory is short.
    static Ref<PeManager> create();
    ~PeManager() override;

    // A new PeImage, or empty (the error code says why). An image that imports
    // itself, directly or through other images, is refused.
    Ref<LoadedBinary> load(Ref<String> name, Ref<BinaryClient> const& client) override;

private:
    PeManager() = default;

    // Names of the images being loaded, outermost first.
    Ref<TList<Ref<String>>> m_loading;
};
