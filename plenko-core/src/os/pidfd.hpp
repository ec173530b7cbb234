#pragma once

// A child process's end as a descriptor, so that a wait can watch it beside pipes and sockets.

#include <sys/types.h>

#include "plenko-core/src/os/unique_fd.hpp"

namespace plenko {

// A descriptor that becomes readable once the process `pid` has ended; it closes on exec. Not
// valid (with errno set) where the kernel offers none.
[[nodiscard]] UniqueFd open_pidfd(pid_t pid) noexcept;

}  // namespace plenko
