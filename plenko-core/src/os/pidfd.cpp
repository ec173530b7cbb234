#include "plenko-core/src/os/pidfd.hpp"

#include <sys/syscall.h>
#include <unistd.h>

namespace plenko {

UniqueFd open_pidfd(pid_t pid) noexcept {
    // The system call is made directly: the C library's declaration of pidfd_open lacks C++
    // linkage in some of the versions we build with.
    return UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
}

}  // namespace plenko
