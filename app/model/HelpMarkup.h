#pragma once

#include "app/model/HelpBlock.h"
#include "runtime/Ref.h"
#include "runtime/String.h"
#include "runtime/TList.h"

#include <cstdint>

// The line-based mark-up of the help pages. A line "@txt", "@str", "@title",
// "@img" or "@lnk" starts a directive that takes its parameters from the lines
// after it; every other line is skipped. Parsing only reads the lines it is given
// and keeps each page within fixed bounds, so that a damaged page file shows what
// it can and never makes the viewer read past its end or allocate without limit.
class HelpMarkup {
public:
    // Longer lines are cut to this many characters.
    static constexpr uint32_t maxLineLength = 1024;
    // Paragraphs of one "@str" block or "@txt" file; further ones are left out.
    static constexpr uint32_t maxParagraphs = 256;
    // Blocks of one page; parsing stops at the limit.
    static constexpr uint32_t maxBlocks = 256;
    // The embedded-file store knows names of at most this many characters.
    static constexpr uint32_t maxFileName = 31;

    // The blocks of a page, in the order of their directives. faults (when given)
    // counts what did not fit: a directive cut off by the end of the lines, a cut
    // line, left-out paragraphs, blocks past the limit.
    static Ref<HelpBlockList> parse(Ref<TList<Ref<String>>> const& lines, uint32_t* faults = nullptr);

    // The paragraphs of a "@txt" file, within the same bounds.
    static Ref<TList<Ref<String>>> paragraphs(Ref<TList<Ref<String>>> const& lines, uint32_t* faults = nullptr);

    // The file of a page in a language: "korvane.options.hlp" and "en" give
    // "korvane.options.en.hlp". Empty when the page name does not end in ".hlp",
    // has nothing before it, or the file name would be too long for the store.
    static Ref<String> fileName(Ref<String> const& page, Ref<String> const& language);

    // Alignment lines: "right" 2, "center" 3, "grouped" 7 (paragraphs only), else 1.
    static uint32_t alignment(Ref<String> const& line, bool paragraph);
};
