/*
 * Keeps a stack of layers on top of one driver plug-in, so that drawing, polygons and the pointer
 * work whatever the driver itself offers. setPlugin installs a driver without layers; switchMode
 * then sets the mode, rebuilds the layers to suit it and refreshes the screen. The interface
 * pointers are taken from the top of the stack, so they are cleared whenever the layers go.
 * Devices hold the top layer and the screen image, and must be rebound after either changes.
 */
#include "gfxserver/server/DriverStack.h"

#include "gfxserver/layers/FrameBuffer.h"
#include "gfxserver/layers/FrameOverlay.h"
#include "gfxserver/layers/SoftwareDrawLayer.h"
#include "gfxserver/layers/SoftwarePointerLayer.h"
#include "gfxserver/layers/SoftwarePolyLayer.h"
#include "gfxserver/server/Desktop.h"
#include "runtime/String.h"
#include "runtime/textio/StrConv.h"

DriverStack::DriverStack(Ref<IdTable> const& graphics, Ref<IniFile> const& config)
    : m_graphics(graphics)
    , m_config(config)
    , m_screenImage(Image::create())
    , m_screenRegion(Region::create())
{
}

DriverStack::~DriverStack()
{
    unwindStack(true);
}

// Takes ownership of the driver: a later unwindStack(true) deletes it. Until a mode switch
// succeeds, only the mode interface is set and the drawing pointers stay null.
void DriverStack::setPlugin(GraphicDriverBase* plugin)
{
    unwindStack(true);
    // Nothing may draw through the old driver; the next mode switch binds the new one.
    rebindDevices();
    m_plugin = plugin;
    m_top = plugin;
    m_mode = plugin ? plugin->modeInterface() : nullptr;
}

void DriverStack::unwindStack(bool all)
{
    while (m_top && m_top != m_plugin) {
        // The layer below must be read before this one is deleted, since the link is kept in the
        // layer itself.
        GraphicDriverBase* const below = m_top->lower();
        delete m_top;
        m_top = below;
    }
    m_top = m_plugin;
    m_mode = m_plugin ? m_plugin->modeInterface() : nullptr;
    m_pixel = nullptr;
    m_draw = nullptr;
    m_poly = nullptr;
    m_cursor = nullptr;
    m_overlay = nullptr;
    // With all false the driver survives as the bare top of the stack, ready for rebuildStack.
    if (all && m_plugin) {
        delete m_plugin;
        m_plugin = m_top = nullptr;
        m_mode = nullptr;
    }
}

uint32_t DriverStack::colourSelector(bool indexed) const
{
    uint32_t selector = indexed ? 1 : 4;
    if (m_config) {
        Ref<String> const text = m_config->get(String::create("colormode"),
                                               String::create(indexed ? "indexed" : "rgb"));
        uint32_t value = 0;
        if (text && StrConv::num(text, &value))
            selector = value;
    }
    return selector;
}

void DriverStack::rebuildStack()
{
    if (!m_plugin)
        return;
    ModeInfo info {};
    m_mode->modeInfo(m_mode->currentMode(), &info);
    // Only linear frame buffers of 8, 16 or 32 bits get a pixel layer; at 24 bits, for example,
    // the driver stays on top as it is.
    if (info.linearFrameBuffer) {
        switch (info.bitsPerPixel()) {
        case 8:
            m_top = new FrameBuffer8(m_top);
            break;
        case 16:
            m_top = new FrameBuffer16(m_top);
            break;
        case 32:
            m_top = new FrameBuffer32(m_top);
            break;
        default:
            break;
        }
    }
    // Each test asks the current top, so an interface already offered below is used and a software
    // layer is added only for what is still lacking.
    if (!m_top->drawInterface())
        m_top = new SoftwareDrawLayer(m_top);
    if (!m_top->polyInterface())
        m_top = new SoftwarePolyLayer(m_top);
    if (!m_top->cursorInterface())
        m_top = new SoftwarePointerLayer(m_top);
    // The overlay always goes on last, so the interfaces fetched from the top below are the ones
    // it presents.
    auto* const overlay = new FrameOverlay(m_top);
    m_top = overlay;
    m_overlay = overlay->control();
    m_pixel = m_top->pixelInterface();
    m_draw = m_top->drawInterface();
    m_poly = m_top->polyInterface();
    m_cursor = m_top->cursorInterface();
    m_mode = m_top->modeInterface();

    m_screenImage = Image::create();
    m_screenImage->setFormat(info.pixelFormat);
    m_screenImage->setColourSelector(colourSelector(info.indexed()));
    // Indexed screens start with the default palette; direct colours need none.
    m_screenPalette = info.indexed() ? Palette::createDefault() : Ref<Palette>();
}

bool DriverStack::switchMode(uint32_t mode)
{
    // A refused mode returns before anything is torn down, so the present layers stay in use.
    if (!m_mode || !m_mode->setMode(mode))
        return false;
    unwindStack(false);
    rebuildStack();
    // The mode is set again because m_mode now belongs to the new top layer, which did not exist
    // at the first call.
    m_mode->setMode(mode);
    m_mode->modeInfo(mode, &m_screenMode);
    // Blanks the screen row by row; the end column is inclusive, so a width of 640 fills 0 to 639.
    for (uint32_t y = 0; y < m_screenMode.height; ++y)
        m_draw->fillSpan(0, int32_t(y), int32_t(m_screenMode.width) - 1, 0);
    if (m_screenMode.indexed() && m_screenPalette)
        m_mode->loadPalette(m_screenPalette->value());
    refreshScreen();
    return true;
}

bool DriverStack::switchModeOrRevert(uint32_t mode)
{
    if (switchMode(mode))
        return true;
    // switchMode leaves m_lastMode alone, so it still holds the earlier mode here. The answer is
    // false even if going back works.
    switchMode(m_lastMode);
    return false;
}

void DriverStack::refreshScreen()
{
    if (m_cursor) {
        m_cursor->show(false);
        m_cursor->moveTo(0, 0);
    }
    if (m_mode)
        m_mode->modeInfo(m_mode->currentMode(), &m_screenMode);
    // The device is made once and kept; later switches only update it through rebindDevices, so
    // references to it stay good.
    if (!m_screenDevice)
        m_screenDevice = Ref<ScreenDevice>(new ScreenDevice(m_top, m_screenImage));
    // The corners are inclusive: 800x600 gives 0, 0, 799, 599.
    m_screenRegion = Region::create(Rect(0, 0, int32_t(m_screenMode.width) - 1, int32_t(m_screenMode.height) - 1));
    m_screenDevice->setClipRegion(m_screenRegion);
    m_screenDevice->setClientClip(m_screenRegion);
    rebindDevices();
    // Comes after the rebinding, so that any drawing it causes goes through the new stack.
    if (m_desktop)
        m_desktop->recomputeAll();
}

void DriverStack::rebindDevices()
{
    if (m_screenDevice)
        m_screenDevice->updateDevice(m_top, m_screenImage);
    // Id 0 both starts the walk and marks its end. The cast is unchecked, so this table must hold
    // nothing but DeviceGraphic objects.
    for (uint32_t id = m_graphics ? m_graphics->nextUsed(0) : 0; id != 0; id = m_graphics->nextUsed(id))
        static_cast<DeviceGraphic*>(m_graphics->lookup(id).get())->updateDevice(m_top, m_screenImage);
}

uint32_t DriverStack::queryModeCount()
{
    return m_mode ? m_mode->modeCount() : 0;
}

bool DriverStack::queryModeInfo(uint32_t mode, ModeInfo* out)
{
    if (m_mode)
        m_mode->modeInfo(mode, out);
    return true;
}

void DriverStack::moveCursor(int32_t x, int32_t y)
{
    // The casts turn negative positions into huge numbers, so -1 fails the same test as a position
    // past the edge. Such moves are ignored, not clamped.
    if (m_cursor && uint32_t(x) < m_screenMode.width && uint32_t(y) < m_screenMode.height)
        m_cursor->moveTo(x, y);
}

void DriverStack::setCursorImage(Ref<Image> const& image, int32_t hotX, int32_t hotY)
{
    if (!m_cursor)
        return;
    // Hidden first, so an image that is empty, lacks a plane or has too small a mask leaves no
    // pointer showing.
    m_cursor->show(false);
    if (!image || !image->pixelPlane() || !image->maskPlane())
        return;
    Ref<BitmapFace> const pixels = image->pixelPlane();
    Ref<BitmapFace> const mask = image->maskPlane();
    m_cursorShape.flags = 0;
    m_cursorShape.width = pixels->size().width;
    m_cursorShape.height = pixels->size().height;
    m_cursorShape.hotX = uint32_t(hotX);
    m_cursorShape.hotY = uint32_t(hotY);
    m_cursorShape.pixels = pixels->pixels();
    m_cursorShape.pixelStride = pixels->bytesPerLine();
    m_cursorShape.mask = mask->pixels();
    m_cursorShape.maskStride = mask->bytesPerLine();
    // The mask must cover the pixels it is read for.
    if (mask->size().width < m_cursorShape.width || mask->size().height < m_cursorShape.height)
        return;
    // The shape carries bare pointers into both planes; holding these references keeps the pixel
    // data alive while the shape is in use.
    m_cursorPixels = pixels;
    m_cursorMask = mask;
    m_cursor->setShape(&m_cursorShape);
    m_cursor->show(true);
}
