/*
 * Replaces a window's surface in tests: the drawing calls do nothing, while clip, origin, damage,
 * copies and the flush count can be read from public fields. A derived surface that draws has to
 * apply clip and origin itself.
 */
#pragma once

#include "platform/oswindows/DrawSurface.h"

#include <string>
#include <vector>

// A drawing surface that keeps its clip, origin and damage and records copies and flushes.
class RecordingSurface : public DrawSurface {
public:
    void line(Point, Point, uint32_t) override {}
    void hline(int32_t, int32_t, int32_t, uint32_t) override {}
    void vline(int32_t, int32_t, int32_t, uint32_t) override {}
    void frameRect(Rect, uint32_t) override {}
    void fillRect(Rect, uint32_t) override {}
    void drawImage(Ref<Image>, Rect, Rect) override {}
    void drawImageAt(Ref<Image>, Point) override {}
    void copyArea(int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t destX, int32_t destY) override
    {
        copies.push_back({ left, top, right, bottom, destX, destY });
    }
    void flush() override { ++flushes; }
    void setClip(Ref<Region> clip) override { this->clip = clip; }
    // Hands over the damage gathered since the last call; out receives a region even when there
    // was none.
    void damage(Ref<Region>* out) override
    {
        *out = damaged ? damaged : Region::create();
        // A new region is made because out now refers to the old one.
        damaged = Region::create();
    }
    void addDamage(Ref<Region> region) override { damaged = Region::unite(damaged, region); }
    void collectDamage() override {}
    void setOrigin(int32_t x, int32_t y) override { origin = Point(x, y); }

    Ref<Region> clip;
    Ref<Region> damaged;
    Point origin;
    std::vector<std::vector<int32_t>> copies;
    uint32_t flushes = 0;
};
