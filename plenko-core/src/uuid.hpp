#pragma once

#include <string>

namespace plenko {

// A fresh random version-4 UUID from the operating system's random source, in the hyphenated
// lower-case form of 36 characters. It names one vend reservation or one top-up.
[[nodiscard]] std::string new_uuid_v4();

}  // namespace plenko
