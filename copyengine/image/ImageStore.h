#pragma once

#include "copyengine/CopyengineApi.h"
#include "copyengine/image/InFilterBase.h"
#include "copyengine/image/OutFilterBase.h"
#include "runtime/Object.h"
#include "runtime/Ref.h"
#include "runtime/String.h"

#include <cstdint>

// A place that keeps the files of images: a FAT volume or a host volume. Its
// files are split into pieces: piece 0 has the file's name, piece k the name
// followed by "." and k in hexadecimal. Output streams start a new piece before
// one would reach the size limit; input streams read the pieces in order until
// one is missing. Paths use the place's own separator (see joinPath).
// Other images call these by slot, so their order is fixed.
class COPYENGINE_API ImageStore : public Object {
public:
    // Bytes moved through a file stream's buffer at a time unless a transfer size
    // is set.
    static constexpr uint32_t bufferBytes = 0x20000;

    ~ImageStore() override;

    // A stream over the file's pieces; a missing file reads as empty. Empty only
    // when memory is short.
    virtual Ref<InFilterBase> openFile(Ref<String> path) = 0;
    // A stream that writes the file in pieces below limit bytes, making the
    // missing directories of the path first; empty when one cannot be made. The
    // first piece is made by the first commit. flags is not used.
    virtual Ref<OutFilterBase> createFile(Ref<String> path, uint32_t limit, uint32_t flags) = 0;
    // directory and name joined by exactly one separator.
    virtual Ref<String> joinPath(Ref<String> directory, Ref<String> name) = 0;
    virtual bool exists(Ref<String> path) = 0;
    // Free 512-byte blocks of the place.
    virtual uint64_t getFreeBlocks() = 0;
    // key "readonly", "hidden" or "system", on when value is "true"; false when
    // the path does not open.
    virtual bool setAttribute(Ref<String> path, Ref<String> key, Ref<String> value) = 0;

    // The most bytes one read or write of a file of the place moves at once.
    virtual uint32_t largestTransfer() { return bufferBytes; }

    // Streams opened from now on buffer, read and write in chunks of the configured
    // bytes, no larger than the place takes (bufferBytes when none is set).
    void setTransferBytes(uint32_t configured) { m_configuredBytes = configured; }
    uint32_t transferBytes();

    // The name of piece k of the file (k 0 is the name itself).
    static Ref<String> pieceName(Ref<String> const& name, uint32_t piece);
    // directory and name joined by one separator, trailing separators of the
    // directory and leading ones of the name dropped.
    static Ref<String> joinWith(Ref<String> const& directory, Ref<String> const& name, char separator);

protected:
    ImageStore() = default;

private:
    uint32_t m_configuredBytes = 0;
};
