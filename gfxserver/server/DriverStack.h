#pragma once

#include "gfxserver/layers/FrameOverlayControl.h"
#include "gfxserver/server/IdTable.h"
#include "gfxserver/server/Image.h"
#include "gfxserver/server/Palette.h"
#include "gfxserver/server/ScreenDevice.h"
#include "platform/displaydriver/GraphicDriverBase.h"
#include "platform/osgeometry/Region.h"
#include "runtime/Ref.h"
#include "runtime/inifile/IniFile.h"

#include <cstdint>

class Desktop;

// The display as the server drives it: a plug-in driver with the server's own
// layers on top (a frame-buffer back-end where the mode has a linear frame buffer,
// software layers for what the plug-in lacks, and the frame overlay always on
// top), the interfaces of the top driver, the screen's format and the device that
// draws on the whole screen.
class DriverStack final {
public:
    // The table of view graphics is rebound after every mode switch; the
    // configuration gives the colour modes.
    DriverStack(Ref<IdTable> const& graphics, Ref<IniFile> const& config);
    ~DriverStack();

    void setDesktop(Desktop* desktop) { m_desktop = desktop; }
    // Destroys the whole stack and takes the plug-in's driver (owned from now on).
    void setPlugin(GraphicDriverBase* plugin);
    GraphicDriverBase* plugin() const { return m_plugin; }

    void rebuildStack();
    // Destroys the layers; with all, the plug-in's driver too.
    void unwindStack(bool all);
    bool switchMode(uint32_t mode);
    // Falls back to the last mode when the switch fails, and answers false.
    bool switchModeOrRevert(uint32_t mode);
    void refreshScreen();
    uint32_t queryModeCount();
    bool queryModeInfo(uint32_t mode, ModeInfo* out);
    void moveCursor(int32_t x, int32_t y);
    // Hides the pointer without an image or when it lacks a plane.
    void setCursorImage(Ref<Image> const& image, int32_t hotX, int32_t hotY);

    uint32_t lastMode() const { return m_lastMode; }
    void setLastMode(uint32_t mode) { m_lastMode = mode; }

    GraphicDriverBase* top() const { return m_top; }
    GraphicDriverMode* modeInterface() const { return m_mode; }
    GraphicDriverPixel* pixelInterface() const { return m_pixel; }
    GraphicDriverDraw* drawInterface() const { return m_draw; }
    GraphicDriverPoly* polyInterface() const { return m_poly; }
    GraphicDriverCursor* cursorInterface() const { return m_cursor; }
    FrameOverlayControl* overlayControl() const { return m_overlay; }
    ModeInfo const& screenMode() const { return m_screenMode; }
    Ref<Image> screenImage() const { return m_screenImage; }
    Ref<Palette> screenPalette() const { return m_screenPalette; }
    Ref<ScreenDevice> screenDevice() const { return m_screenDevice; }
    Ref<Region> screenRegion() const { return m_screenRegion; }

private:
    uint32_t colourSelector(bool indexed) const;
    // Binds the screen device and every view graphic to the top driver now in place.
    void rebindDevices();

    Ref<IdTable> m_graphics;
    Ref<IniFile> m_config;
    Desktop* m_desktop = nullptr;
    GraphicDriverBase* m_plugin = nullptr;
    GraphicDriverBase* m_top = nullptr;
    GraphicDriverMode* m_mode = nullptr;
    GraphicDriverPixel* m_pixel = nullptr;
    GraphicDriverDraw* m_draw = nullptr;
    GraphicDriverPoly* m_poly = nullptr;
    GraphicDriverCursor* m_cursor = nullptr;
    FrameOverlayControl* m_overlay = nullptr;
    ModeInfo m_screenMode {};
    Ref<Image> m_screenImage;
    Ref<Palette> m_screenPalette;
    Ref<ScreenDevice> m_screenDevice;
    Ref<Region> m_screenRegion;
    uint32_t m_lastMode = 0;
    CursorShape m_cursorShape {};
    // The planes the pointer's shape points into, kept while the driver uses them.
    Ref<BitmapFace> m_cursorPixels;
    Ref<BitmapFace> m_cursorMask;
};
