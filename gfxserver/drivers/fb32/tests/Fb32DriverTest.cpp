#include "gfxserver/drivers/fb32/Fb32Driver.h"

#include "gfxserver/layers/FrameOverlay.h"
#include "gfxserver/layers/SoftwarePointerLayer.h"
#include "gfxserver/layers/tests/support/DrawingOracle.h"
#include "platform/hostcall/HostCall.h"
#include "runtime/KernelCall.h"
#include "runtime/tests/support/FakeKernel.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// The host's video memory in one mode, with guard pixels before and after it.
struct VideoMemory {
    static constexpr uint32_t guard = 4096;
    static constexpr uint32_t guardColour = 0xDEADBEEF;

    void setMode(uint32_t width, uint32_t height)
    {
        this->width = width;
        this->height = height;
        pixels.assign(size_t(width) * height + 2 * guard, guardColour);
        for (size_t i = guard; i < pixels.size() - guard; ++i)
            pixels[i] = 0;
    }
    uint32_t& at(uint32_t x, uint32_t y) { return pixels[guard + size_t(y) * width + x]; }
    bool guardsIntact() const
    {
        for (uint32_t i = 0; i < guard; ++i)
            if (pixels[i] != guardColour || pixels[pixels.size() - 1 - i] != guardColour)
                return false;
        return true;
    }

    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint32_t> pixels;
    int locks = 0;
    int unlocks = 0;
    bool held = false;
    bool nested = false;
    std::vector<HostCall::VideoRect> changes; // one per unlock; all -1 for null
};

VideoMemory video;

uint32_t lockVideo(void** address, uint32_t* pitch)
{
    video.nested = video.nested || video.held;
    video.held = true;
    ++video.locks;
    *address = video.pixels.data() + VideoMemory::guard;
    *pitch = video.width * 4;
    return 1;
}

void unlockVideo(HostCall::VideoRect const* changed)
{
    video.held = false;
    ++video.unlocks;
    video.changes.push_back(changed ? *changed : HostCall::VideoRect { -1, -1, -1, -1 });
}

static_assert(HostCall::hasShape<HostCall::LockVideo>(&lockVideo));
static_assert(HostCall::hasShape<HostCall::UnlockVideo>(&unlockVideo));

// Answers the host function lookups from a table.
class HostTable {
public:
    explicit HostTable(bool withVideo)
        : m_kernel(FakeKernel::start())
    {
        m_kernel.reset();
        if (withVideo) {
            m_functions["ddLockVideo"] = uint32_t(reinterpret_cast<uintptr_t>(&lockVideo));
            m_functions["ddUnlockVideo"] = uint32_t(reinterpret_cast<uintptr_t>(&unlockVideo));
        }
        m_kernel.answer(KernelCall::sysInfo, [this](KernelCallBlock& block) {
            block.result = 0;
            if (block.sysArgs[0] == HostCall::lookupInfo) {
                auto const found = m_functions.find(reinterpret_cast<char const*>(block.sysArgs[1]));
                if (found != m_functions.end())
                    block.result = found->second;
            }
        });
        video = VideoMemory();
        video.setMode(640, 480);
    }
    ~HostTable() { m_kernel.reset(); }

private:
    FakeKernel& m_kernel;
    std::map<std::string, uint32_t> m_functions;
};

std::unique_ptr<GraphicDriverBase> createDriver()
{
    return std::unique_ptr<GraphicDriverBase>(_Create());
}

}

TEST(Fb32DriverTest, OffersTheHostsModesAndSetsOnlyTheOneTheHostIsIn)
{
    HostTable host(true);
    auto driver = createDriver();
    EXPECT_EQ(driver->lower(), nullptr);
    EXPECT_EQ(driver->cursorInterface(), nullptr);
    GraphicDriverMode* mode = driver->modeInterface();
    ASSERT_EQ(mode->modeCount(), 4u);
    uint32_t const sizes[4][2] = { { 640, 480 }, { 800, 600 }, { 1024, 768 }, { 1280, 1024 } };
    for (uint32_t m = 0; m < 4; ++m) {
        ModeInfo info;
        mode->modeInfo(m, &info);
        EXPECT_EQ(info.width, sizes[m][0]);
        EXPECT_EQ(info.height, sizes[m][1]);
        EXPECT_EQ(info.bytesPerLine, sizes[m][0] * 4);
        EXPECT_EQ(info.linearFrameBuffer, 0);
        EXPECT_FALSE(info.indexed());
        EXPECT_EQ(info.bitsPerPixel(), 32u);
        EXPECT_EQ(ByteOrder::readLe32(info.pixelFormat + 21), 0xFF0000u);
        EXPECT_EQ(ByteOrder::readLe32(info.pixelFormat + 29), 0xFFu);
    }
    EXPECT_FALSE(mode->setMode(1));
    EXPECT_FALSE(mode->setMode(4));
    EXPECT_TRUE(mode->setMode(0));
    EXPECT_EQ(mode->currentMode(), 0u);
    video.setMode(800, 600);
    EXPECT_TRUE(mode->setMode(1));
    EXPECT_EQ(mode->currentMode(), 1u);
    EXPECT_EQ(video.locks, video.unlocks);
}

TEST(Fb32DriverTest, WithoutTheHostsVideoMemoryNoModeIsSet)
{
    HostTable host(false);
    auto driver = createDriver();
    EXPECT_FALSE(driver->modeInterface()->setMode(0));
    driver->polyInterface()->fillRect(0, 0, 9, 9, 0xFFFFFF);
    EXPECT_EQ(video.locks, 0);
}

TEST(Fb32DriverTest, EveryDrawingUnlocksOnceNamingWhatChanged)
{
    HostTable host(true);
    auto driver = createDriver();
    ASSERT_TRUE(driver->modeInterface()->setMode(0));
    video.changes.clear();
    driver->polyInterface()->fillRect(10, 20, 30, 25, 0x123456);
    driver->pixelInterface()->setPixel(5, 6, 1);
    EXPECT_EQ(driver->pixelInterface()->getPixel(30, 25), 0x123456u);
    DriverSpan const spans[] = { { 100, 7, 120, 0 }, { 90, 9, 95, 0 } };
    uint32_t const colours[] = { 1, 2 };
    driver->polyInterface()->fillSpans(spans, colours, 2);
    driver->drawInterface()->copySpan(10, 20, 30, 600, 479);
    struct Expected {
        int32_t left, top, right, bottom;
    };
    Expected const expected[] = {
        { 10, 20, 30, 25 }, { 5, 6, 5, 6 }, { -1, -1, -1, -1 }, { 90, 7, 120, 9 }, { 600, 479, 620, 479 },
    };
    ASSERT_EQ(video.changes.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(video.changes[i].left, expected[i].left);
        EXPECT_EQ(video.changes[i].top, expected[i].top);
        EXPECT_EQ(video.changes[i].right, expected[i].right);
        EXPECT_EQ(video.changes[i].bottom, expected[i].bottom);
    }
    EXPECT_EQ(video.at(620, 479), 0x123456u);
    EXPECT_FALSE(video.nested);
    EXPECT_EQ(video.locks, video.unlocks);
}

TEST(Fb32DriverTest, DrawingPastTheEdgesStaysInsideTheVideoMemory)
{
    HostTable host(true);
    auto driver = createDriver();
    ASSERT_TRUE(driver->modeInterface()->setMode(0));
    driver->polyInterface()->fillRect(-100, -100, 1000, 1000, 0x00FF00);
    EXPECT_EQ(video.at(0, 0), 0x00FF00u);
    EXPECT_EQ(video.at(639, 479), 0x00FF00u);
    std::vector<uint32_t> pixels(800, 0x0000FF);
    uint8_t const bits[100] = {};
    driver->drawInterface()->writeSpan(-50, 3, 700, pixels.data(), 0);
    driver->drawInterface()->patternSpan(-7, 4, 700, 5, 6, bits, 0);
    driver->drawInterface()->copySpan(-20, 3, 700, 10, 6); // pixels from x 0 go to x 30
    driver->drawInterface()->copySpan(0, 480, 10, 0, 0);
    driver->polyInterface()->vline(639, -5, 500, 7);
    driver->polyInterface()->vline(640, 0, 10, 7);
    driver->pixelInterface()->setPixel(-1, 0, 9);
    DriverPoint const points[] = { { 640, 0 }, { 0, -1 }, { 3, 3 } };
    uint32_t read[3] = { 1, 1, 1 };
    driver->polyInterface()->getPixels(points, read, 3);
    EXPECT_EQ(read[0], 0u);
    EXPECT_EQ(read[2], 0x0000FFu);
    EXPECT_EQ(video.at(0, 4), 5u);
    EXPECT_EQ(video.at(29, 6), 0x00FF00u);
    EXPECT_EQ(video.at(30, 6), 0x0000FFu);
    EXPECT_EQ(video.at(638, 6), 0x0000FFu);
    EXPECT_EQ(video.at(639, 400), 7u);
    EXPECT_TRUE(video.guardsIntact());
}

TEST(Fb32DriverTest, TheServersStackOverThePluginDrawsAsTheOracle)
{
    HostTable host(true);
    auto driver = createDriver();
    ASSERT_TRUE(driver->modeInterface()->setMode(0));
    // What the server stacks on a driver with spans and batches but no pointer.
    SoftwarePointerLayer pointer(driver.get());
    FrameOverlay overlay(&pointer);
    ASSERT_TRUE(overlay.setMode(0));
    DrawingOracle::expectAllCasesMatch(overlay, [] {
        std::vector<uint32_t> pixels;
        for (uint32_t y = 0; y < DrawingOracle::height; ++y)
            for (uint32_t x = 0; x < DrawingOracle::width; ++x)
                pixels.push_back(video.at(x, y));
        return pixels;
    });
    EXPECT_EQ(video.locks, video.unlocks);
    EXPECT_FALSE(video.nested);
}
