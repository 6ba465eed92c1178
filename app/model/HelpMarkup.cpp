#include "app/model/HelpMarkup.h"

namespace {

using Lines = TList<Ref<String>>;

bool equals(Ref<String> const& line, char const* text)
{
    return line && line->equals(text);
}

bool isDirective(Ref<String> const& line)
{
    return line && line->at(0) == '@' && line->length() > 0;
}

// Line i (an empty text for a missing one), cut to the longest a page may hold.
Ref<String> lineAt(Lines const& lines, uint32_t i, uint32_t* faults)
{
    Ref<String> line = lines.get(i);
    if (!line)
        return String::create("");
    if (line->length() <= HelpMarkup::maxLineLength)
        return line;
    ++*faults;
    return line->sub(0, HelpMarkup::maxLineLength);
}

// The parameter count of a directive's keyword, 0 for a line that is no directive.
uint32_t parameterCount(Ref<String> const& line)
{
    static struct {
        char const* keyword;
        uint32_t parameters;
    } const directives[] = { { "@txt", 3 }, { "@str", 3 }, { "@title", 2 }, { "@img", 2 }, { "@lnk", 2 } };
    if (!isDirective(line))
        return 0;
    for (auto const& directive : directives) {
        if (line->equals(directive.keyword))
            return directive.parameters;
    }
    return 0;
}

// The block of the directive at line i with its parameters; next gets the line
// after the last one it took.
Ref<HelpBlock> blockAt(Lines const& lines, uint32_t i, uint32_t* next, uint32_t* faults)
{
    Ref<String> const keyword = lines.get(i);
    uint32_t const count = lines.count();
    *next = i + 1 + parameterCount(keyword);
    if (keyword->equals("@txt") || keyword->equals("@str")) {
        uint32_t const alignment = HelpMarkup::alignment(lines.get(i + 1), true);
        Ref<HelpBlock> block(new HelpBlock(keyword->equals("@txt") ? HelpBlock::textFile : HelpBlock::paragraphs,
                                           alignment, equals(lines.get(i + 2), "bold")));
        if (block->kind == HelpBlock::textFile) {
            block->text = lineAt(lines, i + 3, faults);
            return block;
        }
        // The first text line always, then every line up to the next directive.
        uint32_t end = i + 4;
        while (end < count && !isDirective(lines.get(end)))
            ++end;
        *next = end;
        block->lines = Lines::create();
        for (uint32_t line = i + 3; line < end; ++line) {
            if (block->lines->count() == HelpMarkup::maxParagraphs) {
                ++*faults;
                break;
            }
            block->lines->ins(block->lines->count(), lineAt(lines, line, faults));
        }
        return block;
    }
    HelpBlock::Kind const kind = keyword->equals("@title") ? HelpBlock::title
        : keyword->equals("@img")                          ? HelpBlock::image
                                                           : HelpBlock::link;
    bool const aligned = kind != HelpBlock::link;
    Ref<HelpBlock> block(new HelpBlock(kind, aligned ? HelpMarkup::alignment(lines.get(i + 1), false) : 1, false));
    if (aligned) {
        block->text = lineAt(lines, i + 2, faults);
    } else {
        block->text = lineAt(lines, i + 1, faults);
        block->command = lineAt(lines, i + 2, faults);
    }
    return block;
}

}

Ref<HelpBlockList> HelpMarkup::parse(Ref<TList<Ref<String>>> const& lines, uint32_t* faults)
{
    uint32_t ignored = 0;
    if (!faults)
        faults = &ignored;
    *faults = 0;
    Ref<HelpBlockList> blocks = HelpBlockList::create();
    if (!lines || !blocks)
        return blocks;
    uint32_t const count = lines->count();
    uint32_t i = 0;
    while (i < count) {
        uint32_t const parameters = parameterCount(lines->get(i));
        if (parameters == 0) {
            ++i;
            continue;
        }
        // A directive that the end of the page cuts off builds nothing and ends the page.
        if (count - i - 1 < parameters) {
            ++*faults;
            break;
        }
        if (blocks->count() == maxBlocks) {
            ++*faults;
            break;
        }
        uint32_t next = i + 1;
        Ref<HelpBlock> block = blockAt(*lines, i, &next, faults);
        if (block)
            blocks->ins(blocks->count(), block);
        i = next;
    }
    return blocks;
}

Ref<TList<Ref<String>>> HelpMarkup::paragraphs(Ref<TList<Ref<String>>> const& lines, uint32_t* faults)
{
    uint32_t ignored = 0;
    if (!faults)
        faults = &ignored;
    *faults = 0;
    Ref<Lines> out = Lines::create();
    if (!lines || !out)
        return out;
    uint32_t const count = lines->count();
    if (count > maxParagraphs)
        ++*faults;
    for (uint32_t i = 0; i < count && i < maxParagraphs; ++i)
        out->ins(out->count(), lineAt(*lines, i, faults));
    return out;
}

Ref<String> HelpMarkup::fileName(Ref<String> const& page, Ref<String> const& language)
{
    static char const suffix[] = ".hlp";
    uint32_t const suffixLength = sizeof suffix - 1;
    if (!page || !language || language->isEmpty() || page->length() <= suffixLength)
        return Ref<String>();
    uint32_t const stem = page->length() - suffixLength;
    if (!page->sub(stem)->equals(suffix))
        return Ref<String>();
    // stem, ".", language, ".hlp"
    if (uint64_t(stem) + 1 + language->length() + suffixLength > maxFileName)
        return Ref<String>();
    Ref<String> name = page->sub(0, stem);
    if (!name || name->length() != stem)
        return Ref<String>();
    name = name->append('.');
    name = name ? name->append(language) : name;
    return name ? name->append(suffix) : name;
}

uint32_t HelpMarkup::alignment(Ref<String> const& line, bool paragraph)
{
    if (equals(line, "right"))
        return 2;
    if (equals(line, "center"))
        return 3;
    if (paragraph && equals(line, "grouped"))
        return 7;
    return 1;
}
