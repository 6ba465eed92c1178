#pragma once

#include "copyengine/CopyengineApi.h"
#include "copyengine/fat/FATVolume.h"
#include "copyengine/image/ImageStore.h"
#include "runtime/Ref.h"

#include <cstdint>

// Image files on a FAT volume, through the engine's FAT code; paths are relative
// to the root with "/" between components.
class COPYENGINE_API FATImageStore : public ImageStore {
public:
    static Ref<FATImageStore> create(Ref<FATVolume> volume);

    ~FATImageStore() override;

    Ref<InFilterBase> openFile(Ref<String> path) override;
    Ref<OutFilterBase> createFile(Ref<String> path, uint32_t limit, uint32_t flags) override;
    Ref<String> joinPath(Ref<String> directory, Ref<String> name) override;
    bool exists(Ref<String> path) override;
    uint64_t getFreeBlocks() override;
    bool setAttribute(Ref<String> path, Ref<String> key, Ref<String> value) override;
    uint32_t largestTransfer() override;

    Ref<FATVolume> volume() const { return m_volume; }

private:
    explicit FATImageStore(Ref<FATVolume> const& volume);

    Ref<FATVolume> m_volume;
};
