// Ref<T>: an intrusive reference to a reference-counted object (one with AddRef and Release).
//
// Copying a Ref adds a reference, destroying or resetting it releases one; the object deletes
// itself when the last reference goes. A Ref made from a raw pointer adds a reference, so
//   Ref<Stream> s(new Stream);   // count 1
//   Ref<IDispatch> d = s;        // count 2, same object
#pragma once

#include "safeurl/platform/cxx20.h"

#include <utility>

namespace platform::com {

template <class T>
class Ref {
 public:
  Ref() = default;
  Ref(std::nullptr_t) {}  // NOLINT(google-explicit-constructor)
  explicit Ref(T* p) : p_(p) {
    if (p_) p_->AddRef();
  }
  Ref(const Ref& o) : Ref(o.p_) {}
  Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  template <class U>
  Ref(const Ref<U>& o) : Ref(o.get()) {}  // NOLINT(google-explicit-constructor): upcast
  template <class U>
  Ref(Ref<U>&& o) noexcept : p_(o.detach()) {}  // NOLINT(google-explicit-constructor)
  ~Ref() { reset(); }

  Ref& operator=(Ref o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }

  // Releases the reference held, if any; the Ref is then null.
  void reset() {
    if (T* p = std::exchange(p_, nullptr)) p->Release();
  }
  // Gives up the reference without releasing it; the caller now owns it.
  T* detach() { return std::exchange(p_, nullptr); }

  T* get() const { return p_; }
  T* operator->() const { return p_; }
  T& operator*() const { return *p_; }
  explicit operator bool() const { return p_ != nullptr; }
  friend bool operator==(const Ref& a, const Ref& b) { return a.p_ == b.p_; }

 private:
  T* p_ = nullptr;
};

// A new T owned by the returned Ref (reference count 1).
template <class T, class... Args>
Ref<T> make_object(Args&&... args) {
  return Ref<T>(new T(std::forward<Args>(args)...));
}

}  // namespace platform::com
