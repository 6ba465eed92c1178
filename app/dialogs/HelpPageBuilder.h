#pragma once

#include "app/model/HelpBlock.h"
#include "gui/base/Comp.h"
#include "gui/base/EventHdlr.h"
#include "gui/widgets/Container.h"
#include "platform/osfontfile/Font.h"
#include "platform/osgraphics/BitmapFactoryInt.h"
#include "runtime/Ref.h"

// Turns the blocks of a help page into widgets: wrapped paragraphs, titles,
// pictures and links, one under the other in the page's content container.
class HelpPageBuilder {
public:
    // The fonts of the page (an empty one leaves the widget default) and the
    // factory of its pictures.
    struct Looks {
        Ref<Font> normal;
        Ref<Font> bold;
        Ref<Font> title;
        Ref<BitmapFactoryInt> bitmaps;
    };

    // The container of a page: a pale yellow column with 8 pixels of room around it.
    static Ref<Container> content();

    // Appends a widget per block to content, in order. "@txt" files and pictures
    // are read from the embedded files; one that cannot be read is left out. Each
    // link raises an ActionEv with its command, heard by links.
    static void build(Ref<HelpBlockList> const& blocks, Ref<Comp> const& content, Looks const& looks,
                      Ref<EventHdlr> const& links);
};
