#pragma once

#include "copyengine/CopyengineApi.h"
#include "copyengine/image/ImageReader.h"
#include "copyengine/image/ImageWriter.h"
#include "runtime/Object.h"
#include "runtime/Ref.h"
#include "runtime/String.h"

// One place that keeps images in its directory "Korvane Images".
// Other images call these by slot, so their order is fixed.
class COPYENGINE_API ImageAccessor : public Object {
public:
    static constexpr char const* imagesDirectory = "Korvane Images";

    ~ImageAccessor() override;

    // The stored image of that name; empty when there is none. An image whose
    // header file is there but does not load comes without its header, marked
    // headerDamaged: it is neither listed nor restored, nor written over.
    virtual Ref<ImageReader> openImage(Ref<String> name) = 0;
    // A new image of that name (one of the name is written over); empty when the
    // place has no store or the name cannot be stored.
    virtual Ref<ImageWriter> createImage(Ref<String> name, bool compression) = 0;

    // Files of images created from now on are split into pieces below this many
    // bytes (ImageWriter::defaultPieceLimit at first).
    void setPieceLimit(uint32_t bytes) { m_pieceLimit = bytes; }
    // Files opened or created from now on move this many bytes at a time, no more
    // than the store takes (see ImageStore::setTransferBytes).
    void setTransferBytes(uint32_t bytes) { m_transferBytes = bytes; }

protected:
    ImageAccessor() = default;

    // What both places do over their store.
    Ref<ImageReader> openIn(Ref<ImageStore> const& store, Ref<String> const& name);
    Ref<ImageWriter> createIn(Ref<ImageStore> const& store, Ref<String> const& name, bool compression);

private:
    uint32_t m_pieceLimit = ImageWriter::defaultPieceLimit;
    uint32_t m_transferBytes = 0;
};
