#include "plenko-core/src/os/os_error.hpp"

#include <cstring>

namespace plenko {

std::string os_error_description(int error_number) {
    // The GNU strerror_r returns a pointer that is either into the buffer or to a static
    // text; both outlive this call.
    char buffer[128];
    return strerror_r(error_number, buffer, sizeof buffer);
}

std::string os_error_text(int error_number) {
    return os_error_description(error_number) + " (os error " + std::to_string(error_number) + ")";
}

}  // namespace plenko
