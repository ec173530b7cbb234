#include "plenko-core/src/uuid.hpp"

#include <uuid/uuid.h>

namespace plenko {

std::string new_uuid_v4() {
    uuid_t bytes;
    // uuid_generate_random reads /dev/urandom (getrandom) and sets the version-4 bits.
    uuid_generate_random(bytes);
    char text[37];
    uuid_unparse_lower(bytes, text);
    return std::string(text, 36);
}

}  // namespace plenko
