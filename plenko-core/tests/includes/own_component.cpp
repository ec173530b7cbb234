// Compiled with the include directories of the library's base module: its own headers resolve.
#include "plenko-core/src/error.hpp"
