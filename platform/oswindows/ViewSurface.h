#pragma once

#include "platform/osgraphics/GfxConnection.h"
#include "platform/oswindows/DrawSurface.h"

// A window's surface: the whole graphic of its view on the graphics server. Without
// a connection every drawing does nothing (damage is still collected).
class ViewSurface final : public DrawSurface {
public:
    static Ref<ViewSurface> create(Ref<GfxConnection> connection, uint32_t graphic);

    ~ViewSurface() override;

    void line(Point from, Point to, uint32_t colour) override;
    void hline(int32_t x1, int32_t y, int32_t x2, uint32_t colour) override;
    void vline(int32_t x, int32_t y1, int32_t y2, uint32_t colour) override;
    void frameRect(Rect rect, uint32_t colour) override;
    void fillRect(Rect rect, uint32_t colour) override;
    void drawImage(Ref<Image> image, Rect source, Rect destination) override;
    void drawImageAt(Ref<Image> image, Point topLeft) override;
    void copyArea(int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t destX, int32_t destY) override;
    void flush() override;
    void setClip(Ref<Region> clip) override;
    void damage(Ref<Region>* out) override;
    void addDamage(Ref<Region> region) override;
    void collectDamage() override;
    void setOrigin(int32_t x, int32_t y) override;

private:
    ViewSurface(Ref<GfxConnection> connection, uint32_t graphic, Ref<Region> damage);

    Rect moved(Rect rect) const;

    Ref<GfxConnection> m_connection;
    uint32_t m_graphic;
    Point m_origin;
    Ref<Region> m_damage;
};
