// videocheck.exe: draws through ddLockVideo and ddUnlockVideo, then prints the
// key events it reads up to the release of Escape and the mouse events up to the
// release of a button, one line each, into the host log; then waits for the close
// of the window.
#include "hostkernel/display/tests/boot/VideoCheckShared.h"
#include "loader/tests/integration/IntegrationCheck.h"
#include "platform/hostcall/HostFunction.h"
#include "runtime/Heap.h"
#include "runtime/Sys.h"
#include "runtime/Thd.h"
#include "runtime/imagestart/ImageEntry.h"
#include "runtime/services/Hosting.h"
#include "runtime/textio/StrConv.h"

using namespace VideoCheck;

namespace {

// The key whose release ends readKeys().
constexpr uint32_t escapeCode = 1;
// Milliseconds the window's close may take to arrive, and between two looks.
constexpr uint32_t closeLimitMs = 120000;
constexpr uint32_t closePollMs = 10;

// Widening to 64 bits before negating keeps the lowest value from overflowing: -2147483648 becomes
// 2147483648, which fits uint32_t. For -220 the result is "-" followed by "220".
Ref<String> signedText(int32_t value)
{
    return value < 0 ? String::create("-")->append(StrConv::str(uint32_t(-int64_t(value))))
                     : StrConv::str(uint32_t(value));
}

// Prints a record as a check that always passes, because the tests search the log for lines marked
// as ok. The text from cstr() is freed here once it is printed.
void report(IntegrationCheck& checks, Ref<String> const& line)
{
    char* text = line->cstr();
    checks.check(true, text);
    Heap::free(text);
}

// Returns false when a video function or the memory's address is missing; imageMain() then skips
// the input steps, which the tests start only after the drawing.
bool draw(IntegrationCheck& checks)
{
    auto const lock = HostCall::hostFunction<HostCall::LockVideo>("ddLockVideo");
    auto const unlock = HostCall::hostFunction<HostCall::UnlockVideo>("ddUnlockVideo");
    checks.check(lock && unlock, "the video functions are offered");
    if (!lock || !unlock)
        return false;
    void* address = nullptr;
    uint32_t pitch = 0;
    checks.check(lock(&address, &pitch) != 0 && address && pitch == width * 4, "the video memory locks in mode 0");
    if (!address)
        return false;
    for (uint32_t y = 0; y < height; ++y) {
        // The pitch counts bytes, so the line's start is computed on a byte pointer before the
        // cast to pixels.
        uint32_t* line = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(address) + y * pitch);
        for (uint32_t x = 0; x < width; ++x)
            line[x] = patternPixel(x, y);
    }
    // The rectangle includes its last column and line: 639 and 479 for the whole screen.
    HostCall::VideoRect const all = { 0, 0, int32_t(width - 1), int32_t(height - 1) };
    unlock(&all);
    checks.check(lock(&address, &pitch) != 0 && address, "the video memory locks again");
    // Both ends are inclusive, which gives 24 lines (60 to 83) of 32 pixels (100 to 131).
    for (uint32_t y = squareTop; y <= squareBottom; ++y) {
        uint32_t* line = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(address) + y * pitch);
        for (uint32_t x = squareLeft; x <= squareRight; ++x)
            line[x] = squarePixel;
    }
    HostCall::VideoRect const square = { int32_t(squareLeft), int32_t(squareTop), int32_t(squareRight),
                                         int32_t(squareBottom) };
    unlock(&square);
    // The tests take the screen as complete once this line is in the log, so it must follow the
    // second unlock.
    checks.check(true, "drawn");
    return true;
}

void readKeys(IntegrationCheck& checks)
{
    auto const next = HostCall::hostFunction<HostCall::GetKeyboardEvent>("getKeyboardEvent");
    checks.check(next != nullptr, "the keyboard function is offered");
    // Without the function the loop is done before it starts, so a null pointer is not called.
    for (bool done = !next; !done;) {
        HostCall::KeyEvent event = {};
        next(&event);
        report(checks,
               String::create("key ")
                   ->append(StrConv::str(event.code))
                   ->append(" ")
                   ->append(StrConv::str(event.modifiers))
                   ->append(" ")
                   ->append(StrConv::str(event.character))
                   ->append(" ")
                   ->append(StrConv::str(event.pressed)));
        // Checked after printing and only for the release, so both Escape records reach the log.
        done = event.code == escapeCode && !event.pressed;
    }
}

void readMouse(IntegrationCheck& checks)
{
    auto const next = HostCall::hostFunction<HostCall::GetMouseEvent>("getMouseEvent");
    checks.check(next != nullptr, "the mouse function is offered");
    for (bool pressed = false, done = !next; !done;) {
        HostCall::MouseEvent event = {};
        next(&event);
        report(checks,
               String::create("mouse ")
                   ->append(signedText(event.dx))
                   ->append(" ")
                   ->append(signedText(event.dy))
                   ->append(" ")
                   ->append(StrConv::str(event.buttons)));
        // Uses pressed as the earlier events left it, so movement before the first press does not
        // end the loop. Button states 0, 1, 0 end it at the third event; swapping this line with
        // the next would not change that, but the release is what counts.
        done = pressed && event.buttons == 0;
        pressed = pressed || event.buttons != 0;
    }
}

void awaitClose(IntegrationCheck& checks)
{
    uint32_t const began = Sys::info(SysInfo::ticks);
    // The first look comes before any sleep, as the close may have arrived while events were being
    // read.
    bool closed = takeWindowClose();
    // The unsigned difference stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10 it
    // is 32.
    while (!closed && Sys::info(SysInfo::ticks) - began < closeLimitMs) {
        Thd::sleep(closePollMs);
        closed = takeWindowClose();
    }
    checks.check(closed, "the window's close reaches the program");
}

}

extern "C" int imageMain(void*, unsigned, void*)
{
    IntegrationCheck checks("videocheck");
    if (draw(checks)) {
        readKeys(checks);
        readMouse(checks);
        awaitClose(checks);
    }
    return checks.finish();
}
