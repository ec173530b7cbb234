#pragma once

// Early return on failure for functions that return a std::expected (Result<T> and its kin).
// g++ 12 has std::expected but none of its monadic members, and checking every step by hand
// buries the steps themselves.
//
//   PLENKO_TRY(table, m.table(root, "mdb"));   // binds the value to a new variable `table`
//   PLENKO_TRY_VOID(device.send(command));      // for a Result<void>, or a value not needed
//
// On failure both return std::unexpected with the error from the enclosing function, so the
// error types must convert. Each use needs a statement of its own.

#include <expected>
#include <utility>

#define PLENKO_TRY(var, expr)                                    \
    auto var##_result = (expr);                                  \
    if (!var##_result) {                                         \
        return std::unexpected(std::move(var##_result).error()); \
    }                                                            \
    auto var = std::move(*var##_result)

#define PLENKO_TRY_VOID(expr)                                             \
    do {                                                                  \
        if (auto plenko_try_result = (expr); !plenko_try_result) {        \
            return std::unexpected(std::move(plenko_try_result).error()); \
        }                                                                 \
    } while (false)
