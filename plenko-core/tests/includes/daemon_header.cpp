// Compiled with the include directories of the library's base module, which links nothing of the
// daemon: the daemon's header must not resolve, so the library cannot come to depend on it.
#include "plenko-mdb/src/session.hpp"
