#pragma once

#include "copyengine/CopyengineApi.h"
#include "copyengine/image/ImageDescriptor.h"
#include "copyengine/image/ImageHeader.h"
#include "copyengine/image/ImageStore.h"
#include "copyengine/image/ImageStreamReader.h"
#include "runtime/Ref.h"
#include "runtime/String.h"

#include <cstdint>

// One stored image in its image directory "<directory>/<name>.img" of a store:
// its header (loaded at creation), its streams and its descriptor.
// Other images call these by slot, so their order is fixed.
class COPYENGINE_API ImageReader : public Object {
public:
    // Always a reader (empty only when memory is short); hasHeader tells whether
    // the header file was found and loaded. A name that is not storable (see
    // isStorableImageName) loads nothing.
    static Ref<ImageReader> create(Ref<ImageStore> store, Ref<String> directory, Ref<String> name);

    ~ImageReader() override;

    // Empty when there is no such stream (or no header: a WARNING line).
    virtual Ref<ImageStreamReader> openStream(uint32_t index);
    virtual Ref<String> getImageDirectory();
    // Empty without a header. Whether the image can grow is told from the first
    // block of its last volume stream: a FAT or NTFS boot sector can.
    virtual Ref<ImageDescriptor> getDescriptor();

    bool hasHeader() const { return bool(m_header); }
    // The header file is there but does not load: the image is damaged or cut
    // short, not missing.
    bool headerDamaged() const { return m_headerDamaged; }
    Ref<ImageHeader> header() const { return m_header; }

private:
    ImageReader(Ref<ImageStore> const& store, Ref<String> const& imageDirectory);

    Ref<ImageHeader> m_header;
    bool m_headerDamaged = false;
    Ref<ImageStore> m_store;
    Ref<String> m_imageDirectory;
};
