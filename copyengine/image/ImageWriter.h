#pragma once

#include "copyengine/CopyengineApi.h"
#include "copyengine/image/ImageHeader.h"
#include "copyengine/image/ImageStore.h"
#include "platform/random/Random.h"
#include "runtime/Ref.h"
#include "runtime/String.h"

#include <cstdint>

class ImageStreamWriter;

// One image being created in its image directory "<directory>/<name>.img" of a
// store: the folder decoration at creation, then a data file per stream and the
// header file "<name>.img", rewritten whole whenever a stream is added or recorded.
// Other images call these by slot, so their order is fixed.
class COPYENGINE_API ImageWriter : public Object {
public:
    static constexpr uint32_t defaultPieceLimit = 0x7FFFFFFF;

    // The name must be storable (see isStorableImageName) and the image directory
    // must be made on the store; empty otherwise. With
    // compression the descriptors carry the compression record; the data is never
    // compressed (this build has no compression: an ERROR line says so).
    // Files are split into pieces below pieceLimit bytes.
    static Ref<ImageWriter> create(Ref<ImageStore> store, Ref<String> directory, Ref<String> name, bool compression,
                                   uint32_t seed, uint32_t pieceLimit = defaultPieceLimit);

    ~ImageWriter() override;

    // A new data file with a random hexadecimal name, listed in the header as an
    // unfinished stream from now on; empty when the file cannot be made.
    virtual Ref<ImageStreamWriter> addStream(uint64_t start, bool volume);
    virtual uint64_t getFreeBlocks();
    // Replaces the descriptor of that name in its place (or adds it) and saves
    // the header.
    // False when the header cannot be saved.
    virtual bool addStreamDescriptor(Ref<String> name, uint64_t start, bool volume, bool plain, uint64_t length,
                                     uint64_t blockCount, uint64_t highest, bool finished);
    virtual Ref<String> getImageDirectory();

    // The same for a descriptor made whole by the caller (the records of a
    // finished stream among them): its type, numbers and records as given, the
    // compression record added when the image asks for it.
    bool recordStream(Ref<StreamDescriptor> descriptor);

    // Writes the header file; false when it cannot be made or takes fewer bytes.
    bool saveHeader();
    // Records how many streams the image is to hold and saves the header: until
    // that many are listed, the image counts as unfinished.
    bool planStreams(uint32_t count);

private:
    ImageWriter(Ref<ImageStore> const& store, Ref<Random> const& random, Ref<String> const& imageDirectory,
                bool compression, uint32_t pieceLimit);
    // Copies an embedded file (when the medium has it) into the image directory,
    // making the directory first; false when the directory cannot be made.
    bool decorate(char const* embedded, char const* fileName);
    // Marks the image directory read-only once it exists.
    void markDirectory();
    // The index of the stream of that name; the stream count when none has it.
    uint32_t indexOf(Ref<String> const& name) const;
    bool hasStream(Ref<String> const& name) const;

    Ref<ImageStore> m_store;
    Ref<ImageHeader> m_header;
    bool m_compression;
    Ref<Random> m_random;
    Ref<String> m_imageDirectory;
    uint32_t m_pieceLimit;
    bool m_directoryMarked = false;
};
