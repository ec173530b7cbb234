#pragma once

// For set-up steps a test cannot go on without (a pseudo-terminal, a scratch directory): the
// value, or a message on standard error and an abort, since nothing could be tested.

#include <cstdio>
#include <cstdlib>
#include <expected>
#include <string>
#include <utility>

namespace plenko::testing {

template <class T>
[[nodiscard]] T must(std::expected<T, std::string> result) {
    if (!result) {
        std::fprintf(stderr, "test set-up failed: %s\n", result.error().c_str());
        std::abort();
    }
    return std::move(*result);
}

}  // namespace plenko::testing
