// Errors are values. A function that can fail returns result<T> (or status for
// no value); nothing throws across subsystems.
//
// An error carries the text meant for the user, an optional next-step hint, an
// optional stable code that callers can test without parsing the text, and the
// error it wraps, if any.
#pragma once

#include <cassert>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace tolm {

struct error {
  std::string message;
  std::string hint;  // the user's next step; empty when there is none
  std::string code;  // stable tag such as "mismatch"; empty when untagged
  std::shared_ptr<const error> cause;

  error() = default;
  explicit error(std::string msg) : message(std::move(msg)) {}
  error(std::string msg, std::string next) : message(std::move(msg)), hint(std::move(next)) {}

  // A tagged error, recognisable through has().
  static error coded(std::string code, std::string msg) {
    error e(std::move(msg));
    e.code = std::move(code);
    return e;
  }
  // A new message that keeps `inner` as its cause.
  static error wrap(std::string msg, error inner) {
    error e(std::move(msg));
    e.cause = std::make_shared<const error>(std::move(inner));
    return e;
  }

  // True when this error or one it wraps carries `tag`.
  bool has(std::string_view tag) const {
    for (const error* e = this; e != nullptr; e = e->cause.get()) {
      if (e->code == tag) return true;
    }
    return false;
  }
  // The innermost error carrying `tag`, or nullptr.
  const error* find(std::string_view tag) const {
    for (const error* e = this; e != nullptr; e = e->cause.get()) {
      if (e->code == tag) return e;
    }
    return nullptr;
  }
};

template <class T>
class [[nodiscard]] result {
 public:
  result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  result(error e) : v_(std::in_place_index<1>, std::move(e)) {}       // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & {
    assert(ok());
    return std::get<0>(v_);
  }
  const T& value() const& {
    assert(ok());
    return std::get<0>(v_);
  }
  T&& value() && {
    assert(ok());
    return std::get<0>(std::move(v_));
  }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const error& err() const {
    assert(!ok());
    return std::get<1>(v_);
  }
  T valueOr(T fallback) const { return ok() ? std::get<0>(v_) : std::move(fallback); }

 private:
  std::variant<T, error> v_;
};

template <>
class [[nodiscard]] result<void> {
 public:
  result() = default;
  result(error e) : e_(std::move(e)) {}  // NOLINT: implicit by design

  bool ok() const { return !e_.has_value(); }
  explicit operator bool() const { return ok(); }
  const error& err() const {
    assert(!ok());
    return *e_;
  }

 private:
  std::optional<error> e_;
};

using status = result<void>;

}  // namespace tolm
