#pragma once

#include "gfxserver/server/Desktop.h"
#include "gfxserver/server/DriverChoice.h"
#include "gfxserver/server/DriverStack.h"
#include "gfxserver/server/GfxClient.h"
#include "gfxserver/server/IdTable.h"
#include "platform/gfxproto/DisplayRequests.h"
#include "platform/osgeometry/Point.h"
#include "runtime/Chn.h"
#include "runtime/ConMan.h"
#include "runtime/Connection.h"
#include "runtime/InStrm.h"
#include "runtime/OutStrm.h"
#include "runtime/Ref.h"
#include "runtime/inifile/IniFile.h"

#include <cstdint>

// The graphics server's service: admits clients on the channel named in
// "display.ini" and answers their requests one at a time, on one thread.
class DisplayService final : public ConMan {
public:
    struct Parts {
        DriverStack* display;
        DriverChoice* choice;
        Desktop* desktop;
        Ref<IdTable> graphicIds;
        Ref<IdTable> bitmapIds;
    };

    // Without a channel (openChannel false) it only dispatches.
    static Ref<DisplayService> create(Parts const& parts, Ref<IniFile> const& config, bool openChannel);
    ~DisplayService() override;

    // The request loop; returns only when the channel closes.
    void serve();
    // Closes the channel: every client goes and serve returns.
    void close();
    uint32_t onRequest(uint32_t code, GfxClient& client, InStrm& request, OutStrm& reply);
    uint32_t dispatch(uint32_t code, GfxClient& client, InStrm& request, OutStrm& reply);

    bool accept(Ref<Connection> connection) override;
    void closed(Ref<Connection> connection) override;

    // The client of that id (the connection's user value); empty when none.
    Ref<GfxClient> client(uint32_t id);
    // Admits a client without a connection; answers its id.
    uint32_t addClient(uint32_t clientValue);
    void removeClient(uint32_t id);

private:
    explicit DisplayService(Parts const& parts);

    DeviceGraphic* graphic(GfxClient& client, uint32_t handle);
    // Decodes the request of that type and serves it; 0 when its data is cut short or out of bounds.
    template <class Request> uint32_t decoded(GfxClient& client, InStrm& request, OutStrm& reply);
    // One for each request type (DisplayRequests.h).
    template <class Request> uint32_t serve(Request const& request, GfxClient& client, OutStrm& reply);
    uint32_t batch(GfxClient& client, InStrm& request, OutStrm& reply);

    Parts m_parts;
    Ref<Chn> m_channel;
    Ref<IdTable> m_clients;
    // Request 121's points and colours.
    DisplayRequest::SetPixels m_pixels;
    bool m_inBatch = false;
};
