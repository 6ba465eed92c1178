#pragma once

// A widget theme for headless tests: every part records what it was asked to
// paint (part, flags, rectangle) and answers sizes and insets the test chose.
// ThemeInstall makes it the widget theme for one test.

#include "gui/widgets/GuiwidgetsTheme.h"
#include "gui/widgets/WidgetTheme.h"

#include <map>
#include <string>
#include <vector>

// One paint as text: the part, the six flags (hover, pressed, focused, active,
// enabled, selected; '-' when clear), the size, the position and the offset,
// for example "6 ---ae- 40x20 @0,0 +0,0".
inline std::string themePaintText(uint32_t part, ThemeState const& state)
{
    std::string flags = "------";
    bool const set[] = { state.hover, state.pressed, state.focused, state.active, state.enabled, state.selected };
    for (int i = 0; i < 6; ++i) {
        if (set[i])
            flags[i] = "hpfaes"[i];
    }
    return std::to_string(part) + " " + flags + " " + std::to_string(state.size.width) + "x"
        + std::to_string(state.size.height) + " @" + std::to_string(state.pos.x) + "," + std::to_string(state.pos.y)
        + " +" + std::to_string(state.offset.x) + "," + std::to_string(state.offset.y);
}

class TestThemePart : public CompTheme {
public:
    TestThemePart(uint32_t id, std::vector<std::string>* paints)
        : m_id(id)
        , m_paints(paints)
    {
    }

    Dim size() override { return natural; }
    void insets(int32_t& left, int32_t& right, int32_t& top, int32_t& bottom) override
    {
        left = borders[0];
        right = borders[1];
        top = borders[2];
        bottom = borders[3];
    }
    void paint(Ref<DrawSurface> const&, Ref<ThemeState> const& state) override
    {
        m_paints->push_back(state ? themePaintText(m_id, *state) : std::to_string(m_id) + " no state");
    }
    Ref<Region> region() override { return Region::create(); }

    Dim natural;
    // Left, right, top, bottom.
    int32_t borders[4] = { 0, 0, 0, 0 };

private:
    uint32_t m_id;
    std::vector<std::string>* m_paints;
};

class TestTheme : public GuiwidgetsTheme {
public:
    Ref<String> name() override { return String::create("test"); }
    Ref<String> iniFile() override { return Ref<String>(); }
    uint32_t parts() override { return partCount; }
    Ref<CompTheme> part(uint32_t id) override
    {
        ++asked[id];
        return Ref<CompTheme>(at(id));
    }

    // The part of that id, made on first use (whether or not a widget asked for it).
    TestThemePart* at(uint32_t id)
    {
        Ref<TestThemePart>& part = m_parts[id];
        if (!part)
            part = Ref<TestThemePart>(new TestThemePart(id, &paints));
        return part.get();
    }

    // Every paint of every part, in order.
    std::vector<std::string> paints;
    // How often each part was asked for.
    std::map<uint32_t, int> asked;

private:
    std::map<uint32_t, Ref<TestThemePart>> m_parts;
};

// Makes a new test theme the widget theme for its own life.
class ThemeInstall {
public:
    ThemeInstall()
        : theme(new TestTheme())
    {
        themeSet(theme);
    }
    ~ThemeInstall() { themeSet(Ref<GuiwidgetsTheme>()); }

    Ref<TestTheme> theme;
};
