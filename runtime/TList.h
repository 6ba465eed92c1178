#pragma once

#include "runtime/Heap.h"
#include "runtime/Object.h"
#include "runtime/Ref.h"

#include <cstdint>
#include <new>
#include <utility>

// The generic list of the platform: elements by index (mostly Ref elements), held
// in one heap array that grows as needed. The list keeps its own copy of every
// element, so a Ref element is counted while it is in the list.
template <class T> class TList : public Object {
public:
    static Ref<TList> create() { return Ref<TList>(new TList()); }

    ~TList() override
    {
        clearAll();
        Heap::free(m_items);
    }

    uint32_t count() const { return m_count; }
    // The elements in order, for a reader that takes an array; valid until the
    // list changes.
    T const* items() const { return m_items; }

    // The element at that index; a default element (an empty Ref) past the end.
    T get(uint32_t index) const
    {
        if (index >= m_count)
            return T();
        return m_items[index];
    }

    // An index equal to the count appends, a smaller one inserts before the element
    // at that index, a larger one does nothing. False when nothing was inserted.
    bool ins(uint32_t index, T const& element)
    {
        if (index > m_count || !reserve(m_count + 1))
            return false;
        // Make room by moving the tail up one place, last element first.
        if (index == m_count) {
            new (&m_items[m_count]) T(element);
        } else {
            new (&m_items[m_count]) T(std::move(m_items[m_count - 1]));
            for (uint32_t i = m_count - 1; i > index; --i)
                m_items[i] = std::move(m_items[i - 1]);
            m_items[index] = element;
        }
        ++m_count;
        return true;
    }

    // Removes the element at that index (the list's copy of it is dropped).
    void del(uint32_t index)
    {
        if (index >= m_count)
            return;
        for (uint32_t i = index; i + 1 < m_count; ++i)
            m_items[i] = std::move(m_items[i + 1]);
        --m_count;
        m_items[m_count].~T();
    }

    // Removes the first element equal to the value; false when there is none.
    bool remove(T const& element)
    {
        for (uint32_t i = 0; i < m_count; ++i) {
            if (m_items[i] == element) {
                del(i);
                return true;
            }
        }
        return false;
    }

    // A new list with the same elements; empty Ref when memory is short.
    Ref<TList> copy() const
    {
        Ref<TList> result = create();
        if (!result || !result->reserve(m_count))
            return Ref<TList>();
        for (uint32_t i = 0; i < m_count; ++i)
            result->ins(i, m_items[i]);
        return result;
    }

private:
    TList() = default;

    bool reserve(uint32_t wanted)
    {
        if (wanted <= m_capacity)
            return true;
        uint32_t capacity = m_capacity ? m_capacity * 2 : 4;
        if (capacity < wanted)
            capacity = wanted;
        if (capacity > 0xFFFFFFFFu / sizeof(T))
            return false;
        T* items = static_cast<T*>(Heap::alloc(capacity * static_cast<uint32_t>(sizeof(T))));
        if (!items)
            return false;
        for (uint32_t i = 0; i < m_count; ++i) {
            new (&items[i]) T(std::move(m_items[i]));
            m_items[i].~T();
        }
        Heap::free(m_items);
        m_items = items;
        m_capacity = capacity;
        return true;
    }

    void clearAll()
    {
        // Last to first, as arrays of Ref are destroyed.
        while (m_count > 0) {
            --m_count;
            m_items[m_count].~T();
        }
    }

    T* m_items = nullptr;
    uint32_t m_count = 0;
    uint32_t m_capacity = 0;
};
