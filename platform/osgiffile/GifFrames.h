#pragma once

#include "platform/osgiffile/GifReader.h"
#include "platform/osgiffile/OsgiffileApi.h"
#include "runtime/Object.h"
#include "runtime/Ref.h"

#include <cstdint>

class String;

// The frames of a GIF file, one after the other, each as the whole logical
// screen in 0xAARRGGBB pixels (GifReader.h). Holds the file and the canvases.
class OSGIFFILE_API GifFrames : public Object {
public:
    // Empty when the file is missing or unreadable, its header is broken or
    // memory is short; errors in the frames show in next() and error().
    static Ref<GifFrames> create(Ref<String> fileName);

    ~GifFrames() override;

    // Moves to the next frame: true while there is one (the first call moves to
    // the first); false after the last and at the first fault.
    bool next();
    uint32_t width() const;
    uint32_t height() const;
    // The current frame, width() * height() pixels row by row; valid until the next call of next().
    uint32_t const* pixels() const;
    // GifError::noMoreFrames once the frames are used up.
    GifError error() const;

private:
    explicit GifFrames(uint8_t* bytes);
    // Takes the heap block (freed when nothing is made).
    static Ref<GifFrames> adopt(uint8_t* bytes, uint32_t size);

    uint8_t* m_bytes;
    uint32_t* m_canvas = nullptr;
    uint32_t* m_scratch = nullptr;
    GifError m_error = GifError::none;
    GifReader m_reader;
};
