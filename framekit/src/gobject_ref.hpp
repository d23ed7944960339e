// A move-only owner of one GObject reference.
#pragma once

#include <glib-object.h>

#include <utility>

namespace framekit::internal {

template <class T>
class GRef {
 public:
  GRef() = default;
  /// Takes over a reference the caller owns (a "transfer full" result).
  static GRef adopt(T* object) { return GRef(object); }
  /// Adds a reference of its own.
  static GRef ref(T* object) {
    if (object) g_object_ref(object);
    return GRef(object);
  }

  GRef(GRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  GRef& operator=(GRef&& other) noexcept {
    if (this != &other) {
      reset();
      object_ = std::exchange(other.object_, nullptr);
    }
    return *this;
  }
  GRef(const GRef&) = delete;
  GRef& operator=(const GRef&) = delete;
  ~GRef() { reset(); }

  T* get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }
  /// Gives up the reference without dropping it.
  T* release() { return std::exchange(object_, nullptr); }
  void reset() {
    if (object_) g_object_unref(std::exchange(object_, nullptr));
  }

 private:
  explicit GRef(T* object) : object_(object) {}
  T* object_ = nullptr;
};

}  // namespace framekit::internal
