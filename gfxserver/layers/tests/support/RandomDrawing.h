/*
 * One seeded generator supplies the operands and the choice of operation, so a seed replays the
 * same sequence for the same screen size. Every step first draws its operands, then picks one of
 * 17 operations and runs it on the tested stack and on the reference with identical arguments.
 * Thirteen of them change pixels; the other four read from both stacks and compare the results. A
 * wrong write therefore shows up only when a later read touches it, so a test needs many steps or
 * a final comparison of its own.
 */
#pragma once

// Random drawing operations applied alike to a stack under test and to a plain
// reference stack, with every read compared on the way.

#include "platform/displaydriver/GraphicDriverBase.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

class RandomDrawing {
public:
    RandomDrawing(uint32_t seed, int32_t width, int32_t height)
        : m_random(seed)
        , m_width(width)
        , m_height(height)
    {
    }

    // One operation on both; reads must agree.
    void step(GraphicDriverBase& tested, GraphicDriverBase& reference)
    {
        int32_t const y = pick(m_height), dy = pick(m_height);
        int32_t x1 = pick(m_width), x2 = pick(m_width);
        // Spans include both ends and need x1 <= x2.
        if (x1 > x2)
            std::swap(x1, x2);
        int32_t const length = x2 - x1 + 1;
        // Keeps the target of a copy inside the width. With width 10, x1 = 2 and x2 = 5 the length
        // is 4, so dx is 0 to 6 and the copy ends at column 9 at most.
        int32_t const dx = pick(m_width - length + 1);
        uint32_t const colour = uint32_t(m_random()) & 0xFFFFFF;
        // The spare entries leave room for spans that begin inside the buffer, such as sources[1],
        // which starts one pixel in.
        std::vector<uint32_t> pixels(size_t(length) + 3);
        for (uint32_t& p : pixels)
            p = uint32_t(m_random()) & 0xFFFFFF;
        uint8_t bits[16];
        for (uint8_t& b : bits)
            b = uint8_t(m_random());
        // 0 to 23, so values that are not a multiple of 8 come up as well.
        uint32_t const offset = uint32_t(m_random() % 24);
        DriverSpan const spans[] = { { x1, y, x2, 0 }, { x1, dy, x2, 0 } };
        DriverPoint const points[] = { { x1, y }, { x2, dy }, { dx, y }, { x1, dy } };
        // Four values derived from one, each still within 24 bits.
        uint32_t const colours[] = { colour, ~colour & 0xFFFFFF, colour ^ 0x5555, colour ^ 0xAA00AA };
        void const* const sources[] = { pixels.data(), pixels.data() + 1 };
        auto both = [&](auto const& operation) {
            operation(tested);
            operation(reference);
        };
        switch (m_random() % 17) {
        case 0:
            both([&](GraphicDriverBase& d) { d.pixelInterface()->setPixel(x1, y, colour); });
            break;
        case 1:
            both([&](GraphicDriverBase& d) { d.drawInterface()->fillSpan(x1, y, x2, colour); });
            break;
        case 2:
            both([&](GraphicDriverBase& d) {
                d.drawInterface()->maskedSpan(x1, y, x2, pixels.data(), 2, bits, offset);
            });
            break;
        case 3:
            both([&](GraphicDriverBase& d) {
                d.drawInterface()->patternSpan(x1, y, x2, colour, 0x123456, bits, offset);
            });
            break;
        case 4:
            both([&](GraphicDriverBase& d) { d.drawInterface()->stippleSpan(x1, y, x2, colour, bits, offset); });
            break;
        case 5:
            both([&](GraphicDriverBase& d) { d.drawInterface()->writeSpan(x1, y, x2, pixels.data(), 1); });
            break;
        case 6:
            // When y equals dy the source and target may overlap, and both stacks must then
            // resolve the overlap alike.
            both([&](GraphicDriverBase& d) { d.drawInterface()->copySpan(x1, y, x2, dx, dy); });
            break;
        case 7:
            both([&](GraphicDriverBase& d) { d.polyInterface()->setPixels(points, colours, 4); });
            break;
        case 8:
            // The two rows are drawn independently, so they are put in order here.
            both([&](GraphicDriverBase& d) { d.polyInterface()->vline(x1, std::min(y, dy), std::max(y, dy), colour); });
            break;
        case 9:
            both([&](GraphicDriverBase& d) { d.polyInterface()->fillSpans(spans, colours, 2); });
            break;
        case 10:
            both([&](GraphicDriverBase& d) { d.polyInterface()->writeSpans(spans, sources, 2); });
            break;
        case 11: {
            // The spans trade rows: the first goes from y to dy, the second from dy to y. The
            // second one's source row is the first one's target row, so the order of the two
            // copies shows in the result.
            DriverPoint const targets[] = { { dx, dy }, { dx, y } };
            both([&](GraphicDriverBase& d) { d.polyInterface()->copySpans(spans, targets, 2); });
            break;
        }
        case 12:
            both([&](GraphicDriverBase& d) {
                d.polyInterface()->fillRect(x1, std::min(y, dy), x2, std::max(y, dy), colour);
            });
            break;
        case 13:
            // EXPECT_EQ does not end the test, so later steps still run after a difference.
            EXPECT_EQ(tested.pixelInterface()->getPixel(x1, y), reference.pixelInterface()->getPixel(x1, y));
            break;
        case 14: {
            // The vectors start zeroed and have one entry more than the span has pixels. All of it
            // is compared, so an entry that only one stack writes counts as a difference.
            std::vector<uint32_t> a(size_t(length) + 1), b(size_t(length) + 1);
            tested.drawInterface()->readSpan(x1, y, x2, a.data(), 1);
            reference.drawInterface()->readSpan(x1, y, x2, b.data(), 1);
            EXPECT_EQ(a, b);
            break;
        }
        case 15: {
            uint32_t a[4], b[4];
            tested.polyInterface()->getPixels(points, a, 4);
            reference.polyInterface()->getPixels(points, b, 4);
            EXPECT_EQ(std::vector<uint32_t>(a, a + 4), std::vector<uint32_t>(b, b + 4));
            break;
        }
        // Reached for 16 only, the one remainder without a case.
        default: {
            size_t const n = size_t(length);
            std::vector<uint32_t> a1(n), a2(n), b1(n), b2(n);
            void* const aBuffers[] = { a1.data(), a2.data() };
            void* const bBuffers[] = { b1.data(), b2.data() };
            tested.polyInterface()->readSpans(spans, aBuffers, 2);
            reference.polyInterface()->readSpans(spans, bBuffers, 2);
            EXPECT_EQ(a1, b1);
            EXPECT_EQ(a2, b2);
        }
        }
    }

    // A value from 0 to bound - 1. The bound must be positive, so the width and height must be at
    // least 1.
    int32_t pick(int32_t bound) { return int32_t(m_random() % uint32_t(bound)); }

private:
    // The standard fixes this generator's output, so a failing seed fails alike with every
    // standard library.
    std::mt19937 m_random;
    int32_t m_width;
    int32_t m_height;
};
