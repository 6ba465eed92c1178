/*
 * Keeps a fixed number of string Refs per catalogue, and one process-wide Ref to the current
 * catalogue. The array is raw heap memory, so create constructs the slots in place and the
 * destructor destroys them by hand before it frees the memory.
 */
#include "runtime/services/TextCatalog.h"

#include "runtime/Heap.h"

#include <new>

namespace {
Ref<TextCatalog> g_catalogue;
}

Ref<TextCatalog> TextCatalog::create(uint32_t count)
{
    Ref<TextCatalog> catalogue(new TextCatalog());
    if (!catalogue || count == 0)
        return catalogue;
    // Keeps the byte count from wrapping in 32 bits; with a 4-byte Ref, 0x40000000 slots would
    // multiply to 0.
    if (count > 0xFFFFFFFFu / sizeof(Ref<String>))
        return Ref<TextCatalog>();
    void* memory = Heap::alloc(count * static_cast<uint32_t>(sizeof(Ref<String>)));
    if (!memory)
        return Ref<TextCatalog>();
    catalogue->m_texts = static_cast<Ref<String>*>(memory);
    for (uint32_t i = 0; i < count; ++i)
        new (&catalogue->m_texts[i]) Ref<String>();
    // Set only after the slots are constructed, as the destructor destroys m_count of them.
    catalogue->m_count = count;
    return catalogue;
}

TextCatalog::~TextCatalog()
{
    while (m_count > 0) {
        --m_count;
        m_texts[m_count].~Ref<String>();
    }
    Heap::free(m_texts);
}

Ref<TextCatalog> TextCatalog::global()
{
    return g_catalogue;
}

void TextCatalog::setGlobal(Ref<TextCatalog> catalogue)
{
    g_catalogue = catalogue;
}

Ref<String> TextCatalog::globalText(uint32_t n)
{
    Ref<TextCatalog> catalogue = g_catalogue;
    return catalogue ? catalogue->text(n) : Ref<String>();
}

Ref<String> TextCatalog::text(uint32_t n) const
{
    return n < m_count ? m_texts[n] : Ref<String>();
}

void TextCatalog::setText(uint32_t n, Ref<String> text)
{
    if (n < m_count)
        m_texts[n] = text;
}
