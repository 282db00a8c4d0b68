#pragma once

#include <utility>
#include <variant>

#include "net/HttpError.h"

namespace net {

// The outcome of one request: a value or the error that prevented it.
template <typename T>
class HttpResult {
 public:
  HttpResult(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  HttpResult(HttpError error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // Only valid when ok() / !ok() respectively.
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  const HttpError& error() const { return std::get<1>(state_); }

 private:
  std::variant<T, HttpError> state_;
};

}  // namespace net
