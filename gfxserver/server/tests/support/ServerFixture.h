#pragma once

// A whole server without its channel: "rec.drv" (a recording driver of 64 x 48
// and 32 x 16 pixels) brought up by the start-up choice, the desktop and the
// service, with requests fed straight to the dispatcher.

#include "gfxserver/server/DisplayService.h"
#include "gfxserver/server/tests/support/RecordingDriver.h"
#include "gfxserver/server/tests/support/TestConfig.h"
#include "platform/gfxproto/tests/support/RequestBytes.h"
#include "platform/osgeometry/tests/support/MemoryStreams.h"

#include <gtest/gtest.h>

class ServerFixture : public testing::Test {
protected:
    static RecordingDriver*& loaded()
    {
        static RecordingDriver* driver = nullptr;
        return driver;
    }
    static GraphicDriverBase* load(Ref<String> const& name)
    {
        if (!name->equals("rec.drv"))
            return nullptr;
        loaded() = new RecordingDriver({ { 64, 48, 32, false }, { 32, 16, 32, false } });
        return loaded();
    }

    void SetUp() override
    {
        ASSERT_TRUE(choice.start(0));
        driver = loaded();
        desktop = Desktop::create(&display);
        display.setDesktop(desktop.get());
        service = DisplayService::create({ &display, &choice, desktop.get(), graphicIds, bitmapIds }, config, false);
        ASSERT_TRUE(service);
        client = service->addClient(0x44);
        other = service->addClient(0x55);
    }

    // Runs one request of a client; the reply data and the bytes read come back too.
    uint32_t call(uint32_t code, RequestBytes const& request, std::string* reply = nullptr, size_t* consumed = nullptr,
                  uint32_t who = 0)
    {
        MemoryIn in(request.bytes);
        MemoryOut out;
        Ref<GfxClient> sender = service->client(who ? who : client);
        uint32_t const result = service->onRequest(code, *sender, in, out);
        if (reply)
            *reply = out.bytes;
        if (consumed)
            *consumed = in.position;
        return result;
    }

    static uint32_t word(std::string const& bytes, size_t index)
    {
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i)
            value |= uint32_t(uint8_t(bytes.at(index * 4 + size_t(i)))) << (8 * i);
        return value;
    }

    // A new view of the client: its handle and the handles of its two graphics.
    struct View {
        uint32_t handle, graphic1, graphic2, id1, id2;
    };
    View createView(uint32_t who = 0)
    {
        std::string reply;
        View view {};
        view.handle = call(DisplayProtocol::ReqCreateView, RequestBytes(), &reply, nullptr, who);
        view.id1 = word(reply, 0);
        view.graphic1 = word(reply, 1);
        view.id2 = word(reply, 2);
        view.graphic2 = word(reply, 3);
        return view;
    }
    // Places the view at (x, y) with a rectangular shape, both graphics covering it, and shows it.
    void placeView(View const& view, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t who = 0)
    {
        RequestBytes request;
        request.word(view.handle).point(x, y).region({ { 0, 0, width - 1, height - 1 } });
        request.point(0, 0).region({ { 0, 0, width - 1, height - 1 } });
        request.point(0, 0).region({ { 0, 0, width - 1, height - 1 } });
        call(DisplayProtocol::ReqViewRegions, request, nullptr, nullptr, who);
        call(DisplayProtocol::ReqShowView, RequestBytes().word(view.handle).byte(1), nullptr, nullptr, who);
    }

    Ref<IdTable> graphicIds = IdTable::create(true);
    Ref<IdTable> bitmapIds = IdTable::create(true);
    Ref<IniFile> config = testConfig({ { "service", { { "name", "/display" } } },
                                       { "default", { { "", "rec.drv" } } },
                                       { "monitor", { { "width", "64" } } } });
    DriverStack display { graphicIds, config };
    DriverChoice choice { display, config, load };
    RecordingDriver* driver = nullptr;
    Ref<Desktop> desktop;
    Ref<DisplayService> service;
    uint32_t client = 0;
    uint32_t other = 0;
};
