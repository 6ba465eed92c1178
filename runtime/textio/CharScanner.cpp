#include "runtime/textio/CharScanner.h"

#include "runtime/textio/StrConv.h"

namespace {

class CharScannerImpl final : public CharScanner {
public:
    explicit CharScannerImpl(Ref<CharReader> const& reader)
        : m_reader(reader)
    {
    }

    Ref<String> readWord() override { return m_reader ? m_reader->readWord() : Ref<String>(); }

    bool readChar(char* character) override { return m_reader && m_reader->readChar(character); }

    bool readInt(int32_t* value, uint32_t radix) override
    {
        Ref<String> word = readWord();
        return word && StrConv::num(word, value, radix);
    }

    bool readUInt(uint32_t* value, uint32_t radix) override
    {
        Ref<String> word = readWord();
        return word && StrConv::num(word, value, radix);
    }

    bool readInt(int32_t* value) override
    {
        Ref<String> word = readWord();
        return word && StrConv::num(word, value);
    }

    bool readUInt(uint32_t* value) override
    {
        Ref<String> word = readWord();
        return word && StrConv::num(word, value);
    }

    bool readBool(bool* value) override
    {
        Ref<String> word = readWord();
        if (!word)
            return false;
        Ref<String> lower = word->toLower();
        if (!lower)
            return false;
        if (lower->equals("true")) {
            *value = true;
            return true;
        }
        if (lower->equals("false")) {
            *value = false;
            return true;
        }
        return false;
    }

    Ref<String> readLine() override { return m_reader ? m_reader->readLine() : Ref<String>(); }

private:
    Ref<CharReader> m_reader;
};

}

CharScanner::~CharScanner() = default;

Ref<CharScanner> CharScanner::create(Ref<CharReader> reader)
{
    return Ref<CharScanner>(new CharScannerImpl(reader));
}
