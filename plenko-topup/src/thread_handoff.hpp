#pragma once

// ThreadSanitizer only sees the locks of code it instrumented. Qt's libraries are not, so when an
// object travels from one thread to another through Qt's event queue, the lock inside the queue
// that orders the two threads is invisible to it, and every read of the object on the receiving
// thread looks like a race with the sender's writes. These two calls state that ordering for one
// object, in ThreadSanitizer builds only; everywhere else they compile to nothing.

#if defined(__SANITIZE_THREAD__)
#define PLENKO_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define PLENKO_THREAD_SANITIZER 1
#endif
#endif

#ifdef PLENKO_THREAD_SANITIZER
#include <sanitizer/tsan_interface.h>
#endif

namespace plenko {

// The sending thread, after its last write to `object` and before handing it over.
inline void handing_over(const void* object) {
#ifdef PLENKO_THREAD_SANITIZER
    __tsan_release(const_cast<void*>(object));
#else
    static_cast<void>(object);
#endif
}

// The receiving thread, before its first access to `object`, including its destruction.
inline void taking_over(const void* object) {
#ifdef PLENKO_THREAD_SANITIZER
    __tsan_acquire(const_cast<void*>(object));
#else
    static_cast<void>(object);
#endif
}

}  // namespace plenko
