#pragma once

#include "platform/osgraphics/BitmapFactoryInt.h"
#include "platform/osgraphics/GfxConnection.h"
#include "platform/osgraphics/OsgraphicsApi.h"
#include "runtime/Ref.h"

// Images kept by the graphics server over shared bitmaps: a plane of 0x00RRGGBB
// pixels and, when some pixel is transparent, a mask plane.
class OSGRAPHICS_API RemoteBitmapFactory : public BitmapFactoryInt {
public:
    // Over the process's connection; empty when there is no graphics server.
    static Ref<BitmapFactoryInt> create();
    static Ref<BitmapFactoryInt> create(Ref<GfxConnection> connection);

    ~RemoteBitmapFactory() override;

    Ref<Image> createImage(Dim size, uint32_t const* pixels) override;

    // Bounds of what one image may hold (the planes live in one shared block each).
    static constexpr uint32_t maxSide = 8192;
    static constexpr uint32_t maxPixels = 4 * 1024 * 1024;

private:
    explicit RemoteBitmapFactory(Ref<GfxConnection> connection);

    Ref<GfxConnection> m_connection;
};
