/*
 * Builds a client's four handle tables and, when the client goes, gives back what its handles hold
 * elsewhere. The constructor makes the tables and create hands the client out only if all four
 * exist. The destructor empties graphics, bitmaps and views one handle at a time, releasing a use
 * in the global tables or taking the view off the desktop.
 */
#include "gfxserver/server/GfxClient.h"

#include "gfxserver/server/BitmapFace.h"
#include "gfxserver/server/Desktop.h"
#include "gfxserver/server/DeviceGraphic.h"
#include "gfxserver/server/ScreenView.h"

Ref<GfxClient> GfxClient::create(uint32_t clientValue, Ref<IdTable> const& graphicIds, Ref<IdTable> const& bitmapIds,
                                 Desktop* desktop)
{
    Ref<GfxClient> client(new GfxClient(clientValue, graphicIds, bitmapIds, desktop));
    if (!client->m_graphics || !client->m_bitmaps || !client->m_images || !client->m_views)
        return Ref<GfxClient>();
    return client;
}

GfxClient::GfxClient(uint32_t clientValue, Ref<IdTable> const& graphicIds, Ref<IdTable> const& bitmapIds,
                     Desktop* desktop)
    : m_clientValue(clientValue)
    , m_graphicIds(graphicIds)
    , m_bitmapIds(bitmapIds)
    , m_desktop(desktop)
    , m_graphics(IdTable::create(false))
    , m_bitmaps(IdTable::create(false))
    , m_images(IdTable::create(false))
    , m_views(IdTable::create(false))
{
}

GfxClient::~GfxClient()
{
    // A client that create gave up on also ends here; it has no handles yet, so there is nothing
    // to give back.
    if (!m_graphics || !m_bitmaps || !m_images || !m_views)
        return;
    for (uint32_t handle; (handle = m_graphics->nextUsed(0)) != 0;) {
        // The global id is read first, because remove drops the table's reference and the object
        // may go with it.
        uint32_t const id = static_cast<DeviceGraphic*>(m_graphics->lookup(handle).get())->globalId();
        m_graphics->remove(handle);
        m_graphicIds->release(id);
    }
    for (uint32_t handle; (handle = m_bitmaps->nextUsed(0)) != 0;) {
        uint32_t const id = static_cast<BitmapFace*>(m_bitmaps->lookup(handle).get())->globalId();
        m_bitmaps->remove(handle);
        m_bitmapIds->release(id);
    }
    // A client that goes takes its views off the desktop.
    for (uint32_t handle; (handle = m_views->nextUsed(0)) != 0;) {
        // This reference keeps the view alive until it has left both the desktop and the table.
        Ref<ScreenView> const view(static_cast<ScreenView*>(m_views->lookup(handle).get()));
        if (m_desktop)
            m_desktop->remove(view);
        m_views->remove(handle);
    }
}
