#pragma once

// A frame of 640 x 400 for the application's windows: the test font as the
// default font, the test theme, a catalogue whose text n reads "T<n>", and
// clicks on the middle of a widget.

#include "gui/compound/StdDialog.h"
#include "gui/compound/TextCheckButton.h"
#include "gui/widgets/tests/TestTheme.h"
#include "gui/widgets/tests/WidgetWindow.h"
#include "runtime/TList.h"
#include "runtime/services/TextCatalog.h"
#include "runtime/services/TextNumbers.h"

#include <string>
#include <vector>

// The text as a std::string; "" for an empty Ref.
inline std::string str(Ref<String> const& text)
{
    std::string out(text ? text->length() : 0, ' ');
    if (!out.empty())
        text->copyTo(0, uint32_t(out.size()), &out[0]);
    return out;
}

// The first widget of that type below `at` that `accept` takes; empty when none.
template <class Widget, class Accept> Ref<Widget> findWidget(Ref<Comp> const& at, Accept accept)
{
    for (uint32_t i = 0; at && i < at->count(); ++i) {
        Ref<ContainerInt> child = at->child(i);
        if (auto* widget = dynamic_cast<Widget*>(child.get()))
            if (accept(*widget))
                return Ref<Widget>(widget);
        if (Ref<Widget> inner = findWidget<Widget>(child->comp(), accept))
            return inner;
    }
    return Ref<Widget>();
}

// The check box of that text below `at`; empty when it has none.
// The values of a list a page answers (none for an empty Ref).
inline std::vector<int32_t> valuesOf(Ref<TList<int32_t>> const& list)
{
    std::vector<int32_t> values;
    for (uint32_t i = 0; list && i < list->count(); ++i)
        values.push_back(list->get(i));
    return values;
}

inline Ref<TextCheckButton> checkBoxOf(Ref<Comp> const& at, char const* text)
{
    return findWidget<TextCheckButton>(at, [&](TextCheckButton& box) { return str(box.text()) == text; });
}

class AppWindowHarness : public WidgetTest {
protected:
    AppWindowHarness()
        : WidgetTest(Dim(640, 400), withFont)
    {
        constexpr uint32_t count = TextNo::catalogueSize;
        Ref<TextCatalog> catalogue = TextCatalog::create(count);
        for (uint32_t n = 0; n < count; ++n)
            catalogue->setText(n, String::create(("T" + std::to_string(n)).c_str()));
        TextCatalog::setGlobal(catalogue);
    }
    ~AppWindowHarness() override { TextCatalog::setGlobal(Ref<TextCatalog>()); }

    // A press and release of the primary button on the middle of the widget, by
    // a user who has seen it: past the guard of a page just drawn.
    void clickOn(Ref<ContainerInt> const& widget)
    {
        settle();
        time += StdDialog::inputGuardMs + 1;
        CompImpl* at = impl(widget);
        Point const origin = at->screenPos();
        Point const middle(origin.x + int32_t(at->size().width / 2), origin.y + int32_t(at->size().height / 2));
        // The pointer comes to the widget first: a release goes where the pointer is.
        frame->input(Ref<Object>(), Ref<Event>(new MouseEv(MouseEv::move, middle, Point(), 0, ++time)));
        click(middle.x, middle.y);
        settle();
    }

    // The texts drawn, in drawing order, with their colours: "T3 #ffffff".
    std::vector<std::string> texts()
    {
        surface->drawn.clear();
        impl(root)->invalidateAll();
        settle();
        std::vector<std::string> out;
        for (std::string const& line : surface->drawn) {
            if (line.compare(0, 6, "text '") != 0)
                continue;
            size_t const end = line.find('\'', 6);
            out.push_back(line.substr(6, end - 6) + line.substr(line.rfind(' ')));
        }
        return out;
    }

    ThemeInstall install;
};
