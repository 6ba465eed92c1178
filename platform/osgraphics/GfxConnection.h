#pragma once

#include "platform/osgeometry/Dim.h"
#include "platform/osgeometry/Point.h"
#include "platform/osgeometry/Rect.h"
#include "platform/osgeometry/Region.h"
#include "platform/osgraphics/OsgraphicsApi.h"
#include "runtime/Object.h"
#include "runtime/Ref.h"

#include <cstdint>

class ChnLink;
class InMsg;
class Mon;
class OutMsg;
class String;

// The client end of the graphics server's channel: one request, one answer.
// Requests that fail (no server, a lost link) answer as if the server refused.
class OSGRAPHICS_API GfxConnection : public Object {
public:
    // The two graphics of a view: the whole view and its inner part.
    struct ViewHandles {
        uint32_t view = 0;
        uint32_t graphic1 = 0;
        uint32_t graphic2 = 0;
    };
    // A shared bitmap made by the server: its memory and the client's handle.
    struct Bitmap {
        uint32_t memoryId = 0;
        uint32_t handle = 0;
    };

    // Connects to the service that "display.ini" names; empty when there is none.
    static Ref<GfxConnection> create();
    // Over an open link (tests, and programs that connect by other means).
    static Ref<GfxConnection> create(Ref<ChnLink> link);
    // The process's connection, made on first use; empty while none can be made.
    static Ref<GfxConnection> shared();

    ~GfxConnection() override;

    // The request's result word; `failed` when no answer came.
    static constexpr uint32_t failed = 0xFFFFFFFF;
    uint32_t call(uint32_t code, Ref<OutMsg> const& request);
    // The whole answer (to read its data from), empty when none came.
    Ref<InMsg> send(uint32_t code, Ref<OutMsg> const& request);

    // Size of the current screen mode; false when the server does not say.
    bool screenSize(Dim* size);

    // Drawing on a graphic, in its coordinates.
    void fillRect(uint32_t graphic, Rect rect, uint32_t colour);
    void frameRect(uint32_t graphic, Rect rect, uint32_t colour);
    void line(uint32_t graphic, Point from, Point to, uint32_t colour);
    void copyRect(uint32_t graphic, Rect from, Point to);
    void drawImage(uint32_t graphic, uint32_t image, Rect from, Rect to);
    // Limits later drawing to the region; an empty Ref lifts the limit.
    void setClip(uint32_t graphic, Ref<Region> const& region);
    // The area the server asks the graphic to repaint, in its coordinates; empty on failure.
    Ref<Region> repaintArea(uint32_t graphic);
    // Takes the area to repaint: the server forgets it as it answers; empty on failure.
    Ref<Region> takeRepaintArea(uint32_t graphic);
    // Sets the area to repaint (an empty region clears it).
    void setRepaintArea(uint32_t graphic, Ref<Region> const& region);
    uint32_t pixel(uint32_t graphic, Point at);

    // Views: placed at a screen position, both graphics covering the shape.
    ViewHandles createView();
    void shapeView(uint32_t view, Point position, Ref<Region> const& shape);
    void moveView(uint32_t view, Point position);
    // Directly below the other view; on top with 0.
    void restackView(uint32_t view, uint32_t below);
    void showView(uint32_t view, bool on);
    void releaseView(uint32_t view);
    // Gives back the client's handle of a graphic (a view's graphics outlive the view until then).
    void releaseGraphic(uint32_t graphic);
    // The views whose visible part changed since the last call: up to capacity
    // handles written, the number of changed views returned.
    uint32_t changedViews(uint32_t* handles, uint32_t capacity);

    // A shared bitmap of the size with the given line length; handle 0 on failure.
    Bitmap createBitmap(Dim size, uint32_t bytesPerLine);
    void releaseBitmap(uint32_t handle);
    // An image of 0x00RRGGBB pixels over the bitmap, with a mask bitmap (0 for none); 0 on failure.
    uint32_t createImage(uint32_t pixels, uint32_t mask);
    void releaseImage(uint32_t handle);

    uint32_t screenPixel(Point at);

    // The mouse pointer: its picture (an image with a mask, its hot spot at the
    // position; an image without one hides the pointer) and its screen position.
    void setCursorImage(uint32_t image, Point hotSpot);
    void moveCursor(Point at);

private:
    GfxConnection(Ref<ChnLink> link, Ref<Mon> lock);

    Ref<OutMsg> record(int32_t x, int32_t y, int32_t right, int32_t bottom, uint32_t colour, uint32_t graphic);

    Ref<ChnLink> m_link;
    Ref<Mon> m_lock;
};
