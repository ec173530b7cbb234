#pragma once

// The texts of operating-system errors, in the one form every error of the library carries.

#include <string>

namespace plenko {

// The system's description of an error number, for example "No such file or directory".
// Safe on any thread, unlike strerror.
[[nodiscard]] std::string os_error_description(int error_number);

// The description followed by the number: "No such file or directory (os error 2)".
[[nodiscard]] std::string os_error_text(int error_number);

}  // namespace plenko
