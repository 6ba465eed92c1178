#pragma once

// Counted pointer to an object. Every count operation goes through the object's
// RefCount virtual base, so a Ref works on any interface type. An empty Ref is the
// failure result of every creating function.
template <class T> class Ref {
public:
    Ref() = default;

    Ref(T* object)
        : m_object(object)
    {
        if (m_object)
            m_object->incRef();
    }

    Ref(Ref const& other)
        : Ref(other.m_object)
    {
    }

    // From a Ref to a derived class (any type whose pointer converts to T* implicitly).
    template <class U>
    Ref(Ref<U> const& other)
        : Ref(implicitly(other.get()))
    {
    }

    // Moving hands the source's count over without touching it; the source is left empty.
    Ref(Ref&& other) noexcept
        : m_object(other.m_object)
    {
        other.m_object = nullptr;
    }

    template <class U>
    Ref(Ref<U>&& other) noexcept
        : m_object(implicitly(other.m_object))
    {
        other.m_object = nullptr;
    }

    ~Ref()
    {
        static_assert(sizeof(Ref) == sizeof(T*), "a Ref is its one pointer");
        release();
    }

    // The new object is counted before the old one is dropped: self-assignment is safe.
    void assign(T* object)
    {
        if (object)
            object->incRef();
        T* old = m_object;
        if (old)
            old->decRef();
        m_object = object;
    }

    Ref& operator=(Ref const& other)
    {
        assign(other.m_object);
        return *this;
    }

    template <class U> Ref& operator=(Ref<U> const& other)
    {
        assign(implicitly(other.get()));
        return *this;
    }

    // The source is emptied before the old object is dropped: moving a Ref onto
    // itself keeps the object and its count.
    Ref& operator=(Ref&& other) noexcept
    {
        T* object = other.m_object;
        other.m_object = nullptr;
        adopt(object);
        return *this;
    }

    template <class U> Ref& operator=(Ref<U>&& other) noexcept
    {
        T* object = implicitly(other.m_object);
        other.m_object = nullptr;
        adopt(object);
        return *this;
    }

    Ref& operator=(T* object)
    {
        assign(object);
        return *this;
    }

    // Drops the reference and leaves the Ref empty.
    void release() { adopt(nullptr); }

    // The same object seen through another of its faces (for a thread body, its
    // Exec face); empty when the source is empty.
    template <class U> static Ref upcast(Ref<U> const& source) { return Ref(implicitly(source.get())); }

    T* get() const { return m_object; }
    T* operator->() const { return m_object; }
    T& operator*() const { return *m_object; }
    bool isEmpty() const { return m_object == nullptr; }
    explicit operator bool() const { return m_object != nullptr; }

    template <class U> bool operator==(Ref<U> const& other) const { return m_object == other.get(); }
    template <class U> bool operator!=(Ref<U> const& other) const { return m_object != other.get(); }

private:
    template <class U> friend class Ref;

    static T* implicitly(T* object) { return object; }

    // Stores an object whose count the caller hands over, then drops the old one.
    void adopt(T* object)
    {
        T* old = m_object;
        m_object = object;
        if (old)
            old->decRef();
    }

    T* m_object = nullptr;
};
