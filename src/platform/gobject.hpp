#pragma once

// Ownership of GObject references. A GRef owns exactly one reference. Where a reference comes
// from spells out who owned it before: `adopt(p)` takes over a reference the caller already owns
// (the result of a *_new() or a (transfer full) getter); `retain(p)` adds a reference of its own
// to a pointer borrowed from elsewhere (a (transfer none) getter or a signal argument).

#include <glib-object.h>

#include <utility>

namespace karvo::platform {

template <class T>
class GRef {
public:
    GRef() = default;
    GRef(const GRef& other) : m_ptr(other.m_ptr) {
        if (m_ptr) g_object_ref(m_ptr);
    }
    GRef(GRef&& other) noexcept : m_ptr(std::exchange(other.m_ptr, nullptr)) {}
    GRef& operator=(GRef other) noexcept {
        std::swap(m_ptr, other.m_ptr);
        return *this;
    }
    ~GRef() {
        if (m_ptr) g_object_unref(m_ptr);
    }

    T* get() const { return m_ptr; }
    explicit operator bool() const { return m_ptr != nullptr; }

    template <class U>
    friend GRef<U> adopt(U* ptr);
    template <class U>
    friend GRef<U> retain(U* ptr);

private:
    explicit GRef(T* ptr) : m_ptr(ptr) {}
    T* m_ptr = nullptr;
};

template <class T>
GRef<T> adopt(T* ptr) {
    return GRef<T>(ptr);
}

template <class T>
GRef<T> retain(T* ptr) {
    if (ptr) g_object_ref(ptr);
    return GRef<T>(ptr);
}

}  // namespace karvo::platform
