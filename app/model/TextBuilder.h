#pragma once

#include "runtime/Ref.h"
#include "runtime/String.h"

// Builds a text piece by piece; once memory runs short the result stays empty.
class TextBuilder {
public:
    TextBuilder()
        : m_text(String::create())
    {
    }

    TextBuilder& add(char const* text)
    {
        if (m_text)
            m_text = m_text->append(text);
        return *this;
    }
    TextBuilder& add(char character)
    {
        if (m_text)
            m_text = m_text->append(character);
        return *this;
    }
    // An absent text adds nothing.
    TextBuilder& add(Ref<String> const& text)
    {
        if (m_text && text)
            m_text = m_text->append(text);
        return *this;
    }

    Ref<String> text() const { return m_text; }

private:
    Ref<String> m_text;
};
