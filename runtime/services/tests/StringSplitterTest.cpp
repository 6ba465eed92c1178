/*
 * Collects what next() hands out until it answers an empty Ref and compares the list with the
 * expected one. The cases cover doubled, leading and trailing separators, an empty text and no
 * text at all.
 */
#include "runtime/services/StringSplitter.h"
#include "runtime/tests/support/FakeKernel.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Every piece next() hands out, "<empty>" standing for an empty Ref.
std::vector<std::string> pieces(Ref<String> text, char separator, size_t limit = 10)
{
    FakeKernel::start();
    StringSplitter splitter(text);
    std::vector<std::string> result;
    // The limit ends the loop even if the splitter does not run out; the list then lacks "<empty>"
    // and the comparison fails.
    for (size_t i = 0; i < limit; ++i) {
        Ref<String> piece = splitter.next(separator);
        if (!piece) {
            result.push_back("<empty>");
            break;
        }
        // An empty piece, such as the one between the separators of "a\n\nb", becomes "" and so
        // stays distinct from "<empty>".
        std::string value(piece->length(), '\0');
        piece->copyTo(0, piece->length(), value.data());
        result.push_back(value);
    }
    return result;
}

}

TEST(StringSplitter, HandsOutPiecesUpToEachSeparator)
{
    FakeKernel::start();
    struct Case {
        char const* text;
        std::vector<std::string> expected;
    };
    Case const cases[] = {
        { "a\nbc\nd", { "a", "bc", "d", "<empty>" } },
        { "abc", { "abc", "<empty>" } },
        { "abc\n", { "abc", "<empty>" } },
        { "a\n\nb", { "a", "", "b", "<empty>" } },
        { "\nx", { "", "x", "<empty>" } },
        { "", { "<empty>" } },
    };
    for (Case const& c : cases)
        EXPECT_EQ(pieces(String::create(c.text), '\n'), c.expected) << c.text;
}

TEST(StringSplitter, NoTextGivesNothing)
{
    EXPECT_EQ(pieces(Ref<String>(), ' '), std::vector<std::string> { "<empty>" });
}
