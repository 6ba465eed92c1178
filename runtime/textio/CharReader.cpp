#include "runtime/textio/CharReader.h"

#include "runtime/textio/TextBuffer.h"

namespace {

constexpr char carriageReturn = 13;
constexpr char lineFeed = 10;

bool isWhiteSpace(char character)
{
    return character == 9 || character == 10 || character == 12 || character == 13 || character == 32;
}

class CharReaderImpl final : public CharReader {
public:
    explicit CharReaderImpl(Ref<InStrm> const& stream)
        : m_stream(stream)
    {
    }

    bool peek(char* character) override
    {
        if (!readChar(character))
            return false;
        pushBack(*character);
        return true;
    }

    Ref<String> readWord() override
    {
        char character;
        do {
            if (!readChar(&character))
                return Ref<String>();
        } while (isWhiteSpace(character));

        TextBuffer word;
        do {
            if (!word.append(character))
                return Ref<String>();
        } while (readChar(&character) && !isWhiteSpace(character));
        return word.toString();
    }

    bool readChar(char* character) override
    {
        if (m_pushedBack) {
            m_pushedBack = 0;
            *character = m_pushedChar;
            return true;
        }
        return m_stream && m_stream->read(character, 1) == 1;
    }

    Ref<String> readLine() override
    {
        char character;
        if (!readChar(&character))
            return Ref<String>();
        TextBuffer line;
        do {
            if (character == carriageReturn) {
                char next;
                if (readChar(&next) && next != lineFeed)
                    pushBack(next);
                break;
            }
            if (!line.append(character))
                return Ref<String>();
        } while (readChar(&character));
        return line.toString();
    }

private:
    void pushBack(char character)
    {
        m_pushedBack = 1;
        m_pushedChar = character;
    }

    Ref<InStrm> m_stream;
    uint8_t m_pushedBack = 0;
    char m_pushedChar = 0;
};

}

CharReader::~CharReader() = default;

Ref<CharReader> CharReader::create(Ref<InStrm> stream)
{
    return Ref<CharReader>(new CharReaderImpl(stream));
}
