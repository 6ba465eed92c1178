#pragma once

#include "runtime/Ref.h"
#include "runtime/String.h"

// Hands out a text piece by piece, each piece ending at a separator character.
class StringSplitter {
public:
    explicit StringSplitter(Ref<String> text);

    // The text up to the first separator, keeping the rest after it; the whole
    // remaining text when it holds no separator (nothing is left then). Empty when
    // nothing or only an empty text is left.
    Ref<String> next(char separator);

    // The text not yet handed out; empty once used up.
    Ref<String> rest() const { return m_rest; }

private:
    Ref<String> m_rest;
};
