// Short, visible error propagation for std::expected.
//
// BRISVALE_TRY(expr) evaluates an expression that yields std::expected<T, E>; on error it returns
// std::unexpected(error) from the enclosing function, otherwise it yields the value.
// BRISVALE_TRY_MAP(expr, convert) does the same but passes the error through a named conversion,
// so that an error crosses a module boundary only through that conversion.
//
// Both rely on statement expressions (a GNU extension that g++ and clang accept), the only way
// for a macro to both return from the function and yield a value. The result is held by value:
// the expression must be a temporary (a call, or std::move of a local), never a named expected
// that would be silently emptied, and the value yielded is never a reference into a dead object.
#pragma once

#include <expected>
#include <type_traits>
#include <utility>

namespace brisvale::platform::try_detail {

template <typename Result>
Result&& operand(Result&& result) {
  static_assert(!std::is_lvalue_reference_v<Result>,
                "BRISVALE_TRY takes a temporary; write std::move() to give up a named result");
  return std::forward<Result>(result);
}

}  // namespace brisvale::platform::try_detail

#define BRISVALE_TRY_HOLD_(expr) auto brisvale_try_result_ = ::brisvale::platform::try_detail::operand((expr))

#define BRISVALE_TRY(expr)                                             \
  ({                                                                   \
    BRISVALE_TRY_HOLD_(expr);                                          \
    if (!brisvale_try_result_.has_value())                             \
      return std::unexpected(std::move(brisvale_try_result_).error()); \
    std::move(brisvale_try_result_).value();                           \
  })

#define BRISVALE_TRY_MAP(expr, convert)                                         \
  ({                                                                            \
    BRISVALE_TRY_HOLD_(expr);                                                   \
    if (!brisvale_try_result_.has_value())                                      \
      return std::unexpected(convert(std::move(brisvale_try_result_).error())); \
    std::move(brisvale_try_result_).value();                                    \
  })
