#pragma once

#include "gfxserver/server/IdTable.h"
#include "runtime/Object.h"
#include "runtime/Ref.h"

#include <cstdint>

class Desktop;

// One connected client: its handles of graphics, shared bitmaps, images and
// views. When it goes, its global ids are released and its views leave the desktop.
class GfxClient final : public Object {
public:
    // Empty when memory runs out.
    static Ref<GfxClient> create(uint32_t clientValue, Ref<IdTable> const& graphicIds, Ref<IdTable> const& bitmapIds,
                                 Desktop* desktop);
    ~GfxClient() override;

    IdTable& graphics() { return *m_graphics; }
    IdTable& bitmaps() { return *m_bitmaps; }
    IdTable& images() { return *m_images; }
    IdTable& views() { return *m_views; }
    // The connecting client's process.
    uint32_t clientValue() const { return m_clientValue; }

private:
    GfxClient(uint32_t clientValue, Ref<IdTable> const& graphicIds, Ref<IdTable> const& bitmapIds, Desktop* desktop);

    uint32_t m_clientValue;
    Ref<IdTable> m_graphicIds;
    Ref<IdTable> m_bitmapIds;
    Desktop* m_desktop;
    Ref<IdTable> m_graphics;
    Ref<IdTable> m_bitmaps;
    Ref<IdTable> m_images;
    Ref<IdTable> m_views;
};
