#pragma once

#include "platform/osfontfile/Font.h"
#include "platform/osfontfile/FontFile.h"
#include "platform/osfontfile/OsfontfileApi.h"
#include "platform/osgeometry/Point.h"
#include "runtime/Ref.h"

#include <cstdint>

class String;

// A font read from a ".fnt" file of the boot medium (form in FontFile.h), kept
// whole in memory.
class OSFONTFILE_API WinFont : public Font {
public:
    // Empty when the file is missing, unreadable, not a valid font or memory is short.
    static Ref<Font> create(Ref<String> fileName);

    ~WinFont() override;

    uint32_t height() override;
    uint32_t width(Ref<String> text) override;
    uint32_t charWidth(char character) override;
    void drawText(Ref<DrawSurface> surface, Point topLeft, Ref<String> text, uint32_t colour) override;

    uint32_t ascent() const;
    // Hands the sink the inked runs of the text drawn with its top-left corner at the point.
    void drawRuns(Point topLeft, Ref<String> text, FontFile::RunSink& sink);

private:
    explicit WinFont(uint8_t* bytes);
    // Takes the heap block (freed when no font is made).
    static Ref<Font> adopt(uint8_t* bytes, uint32_t size);

    uint8_t* m_bytes;
    FontFile m_file;
};
