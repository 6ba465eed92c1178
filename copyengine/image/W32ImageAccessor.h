/*
 * Binds the general ImageAccessor to one host drive, so that callers open and create images by
 * name alone.
 */
#pragma once

#include "copyengine/CopyengineApi.h"
#include "copyengine/image/ImageAccessor.h"
#include "platform/oshostfs/W32FileSys.h"
#include "runtime/Ref.h"

#include <cstdint>

// The images of a host drive (0 A:, 1 B:, ...).
class COPYENGINE_API W32ImageAccessor : public ImageAccessor {
public:
    static Ref<W32ImageAccessor> create(Ref<W32FileSys> fs, uint32_t driveIndex);

    ~W32ImageAccessor() override;

    Ref<ImageReader> openImage(Ref<String> name) override;
    Ref<ImageWriter> createImage(Ref<String> name, bool compression) override;

private:
    W32ImageAccessor(Ref<W32FileSys> const& fs, uint32_t driveIndex);

    Ref<W32FileSys> m_fs;
    // Not checked at creation: W32ImageStore::create() gives an empty store for 26 and above when
    // an image is opened or created.
    uint32_t m_driveIndex;
};
