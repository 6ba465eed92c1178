// fb32check.exe: loads the display driver plug-in the way the graphics server
// does, by name and through its one export, and draws through it under the
// server's own layers when the host offers its video memory.
#include "gfxserver/layers/FrameOverlay.h"
#include "gfxserver/layers/SoftwarePointerLayer.h"
#include "loader/tests/integration/IntegrationCheck.h"
#include "platform/displaydriver/GraphicDriverBase.h"
#include "platform/hostcall/HostCall.h"
#include "platform/hostcall/HostFunction.h"
#include "platform/osexec/Binary.h"
#include "runtime/imagestart/ImageEntry.h"

namespace {

// Stacks the overlay on the pointer layer on the driver. Reading a pixel from the driver shows
// what is in video memory, while reading it through the overlay shows what the layers report.
void drawThroughTheStack(IntegrationCheck& checks, GraphicDriverBase* driver)
{
    // The driver gets its mode before the layers are built, as the FrameOverlay constructor
    // already reads the current mode.
    checks.check(driver->modeInterface()->setMode(0), "mode 0 set");
    SoftwarePointerLayer pointer(driver);
    FrameOverlay overlay(&pointer);
    checks.check(overlay.setMode(0), "mode 0 set through the layers");
    // Both corners are inclusive: columns 10 to 29 and rows 20 to 39 are filled, so (29, 39) is
    // the last pixel inside and (30, 39) the first one beyond it.
    overlay.fillRect(10, 20, 29, 39, 0x00336699);
    checks.check(overlay.getPixel(29, 39) == 0x00336699, "rectangle drawn");
    checks.check(driver->pixelInterface()->getPixel(30, 39) != 0x00336699, "rectangle ends at its corner");
    uint32_t const pixels[4] = { 0x11, 0x22, 0x33, 0x44 };
    uint8_t const mask[16] = {};
    CursorShape const shape { 0, 2, 2, 0, 0, { 0, 0 }, pixels, 8, mask, 1 };
    // With the 2 by 2 shape at (10, 20), the pixel (11, 21) is its second column and second row,
    // the fourth value, 0x44.
    overlay.cursorInterface()->setShape(&shape);
    overlay.cursorInterface()->moveTo(10, 20);
    overlay.cursorInterface()->show(true);
    checks.check(driver->pixelInterface()->getPixel(11, 21) == 0x44, "pointer drawn");
    checks.check(overlay.getPixel(11, 21) == 0x00336699, "reads under the pointer give the screen");
    overlay.cursorInterface()->show(false);
    checks.check(driver->pixelInterface()->getPixel(11, 21) == 0x00336699, "pointer hidden, screen restored");
}

}

extern "C" int imageMain(void*, unsigned, void*)
{
    IntegrationCheck checks("fb32check");
    Ref<String> const name = String::create("fb32.drv");
    checks.check(Binary::load(name), "plug-in loaded");
    auto const entry = reinterpret_cast<DisplayDriverEntry>(Binary::info(name, String::create(displayDriverEntryName)));
    checks.check(entry != nullptr, "entry found by name");
    // A missing entry gives a null driver and so a failed check, not a call through a null
    // pointer.
    GraphicDriverBase* const driver = entry ? entry() : nullptr;
    checks.check(driver != nullptr, "driver made");
    if (!driver)
        return checks.finish();
    checks.check(driver->lower() == nullptr && driver->cursorInterface() == nullptr, "a plug-in without pointer");
    checks.check(driver->drawInterface() && driver->polyInterface(), "spans and batches offered");
    GraphicDriverMode* const mode = driver->modeInterface();
    ModeInfo info {};
    mode->modeInfo(3, &info);
    checks.check(mode->modeCount() == 4 && info.width == 1280 && info.height == 1024 && info.bitsPerPixel() == 32,
                 "the host's modes");
    // Both outcomes are tested: with the host function the driver has to draw, without it setMode
    // has to fail.
    if (HostCall::hostFunction<HostCall::LockVideo>("ddLockVideo"))
        drawThroughTheStack(checks, driver);
    else
        checks.check(!mode->setMode(0), "no mode without the host's video memory");
    // The program owns the driver that the entry returned. The layers over it were locals of
    // drawThroughTheStack and are already gone.
    delete driver;
    return checks.finish();
}
