// Short, visible error propagation for std::expected.
//
// BRISVALE_TRY(expr) evaluates an expression that yields std::expected<T, E>; on error it returns
// std::unexpected(error) from the enclosing function, otherwise it yields the value.
// BRISVALE_TRY_MAP(expr, convert) does the same but passes the error through a named conversion,
// so that an error crosses a module boundary only through that conversion.
#pragma once

#include <expected>
#include <utility>

#define BRISVALE_TRY(expr)                                       \
  ({                                                             \
    auto&& brisvale_try_result_ = (expr);                        \
    if (!brisvale_try_result_.has_value())                       \
      return std::unexpected(std::move(brisvale_try_result_).error()); \
    std::move(brisvale_try_result_).value();                     \
  })

#define BRISVALE_TRY_MAP(expr, convert)                          \
  ({                                                             \
    auto&& brisvale_try_result_ = (expr);                        \
    if (!brisvale_try_result_.has_value())                       \
      return std::unexpected(convert(std::move(brisvale_try_result_).error())); \
    std::move(brisvale_try_result_).value();                     \
  })
