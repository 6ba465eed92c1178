#pragma once

#include "copyengine/CopyengineApi.h"
#include "copyengine/image/ImageAccessor.h"
#include "copyengine/image/ImageStore.h"
#include "platform/blockdev/BlockDev.h"
#include "runtime/Ref.h"

// The images of a FAT volume.
class COPYENGINE_API FSImageAccessorFactory : public ImageAccessor {
public:
    // Over the FAT file system of the device; without one (a WARNING line) every
    // operation answers empty.
    static Ref<FSImageAccessorFactory> create(Ref<BlockDev> device);
    // Over a ready store.
    static Ref<FSImageAccessorFactory> create(Ref<ImageStore> store);

    ~FSImageAccessorFactory() override;

    Ref<ImageReader> openImage(Ref<String> name) override;
    Ref<ImageWriter> createImage(Ref<String> name, bool compression) override;

    Ref<ImageStore> store() const { return m_store; }

private:
    explicit FSImageAccessorFactory(Ref<ImageStore> const& store);

    Ref<ImageStore> m_store;
};
