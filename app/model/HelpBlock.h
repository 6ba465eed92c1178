#pragma once

#include "runtime/Object.h"
#include "runtime/Ref.h"
#include "runtime/String.h"
#include "runtime/TList.h"

#include <cstdint>

// One widget of a help page as its mark-up describes it, before it is built.
class HelpBlock : public Object {
public:
    enum Kind : uint32_t {
        textFile = 1, // "@txt": paragraphs read from the file named by text
        paragraphs = 2, // "@str": the lines, one paragraph each
        title = 3, // "@title": text in the large bold font
        image = 4, // "@img": the picture of the file named by text
        link = 5, // "@lnk": text that opens the page named by command
    };

    HelpBlock(Kind kind, uint32_t alignment, bool bold)
        : kind(kind)
        , alignment(alignment)
        , bold(bold)
    {
    }

    Kind kind;
    // Paragraph alignment (1 left, 2 right, 3 centred, 7 grouped) or the horizontal
    // content alignment of a title or image (1, 2 or 3).
    uint32_t alignment;
    // Paragraphs only: the bold font instead of the normal one.
    bool bold;
    // The title or link text, or the file name of "@txt" and "@img".
    Ref<String> text;
    // "@lnk" only: the page the link opens.
    Ref<String> command;
    // "@str" only: the paragraphs.
    Ref<TList<Ref<String>>> lines;
};

using HelpBlockList = TList<Ref<HelpBlock>>;
