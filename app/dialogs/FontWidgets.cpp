/*
 * Creates a label or an initially unchecked check box and applies the requested font if it loads;
 * a widget that could not be created comes back as an empty reference.
 */
#include "app/dialogs/FontWidgets.h"

#include "app/model/AppResources.h"

Ref<Label> fontLabel(Ref<String> text, AppFont font, uint32_t colour)
{
    Ref<Label> label = text ? Label::create(text) : Label::create();
    if (!label)
        return label;
    if (Ref<Font> loaded = appFont(font))
        label->font(loaded);
    label->color(colour);
    return label;
}

Ref<TextCheckButton> fontCheckBox(Ref<String> text, AppFont font)
{
    Ref<TextCheckButton> box = TextCheckButton::create(text, false);
    if (box)
        if (Ref<Font> loaded = appFont(font))
            box->setFont(loaded);
    return box;
}
