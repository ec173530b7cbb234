#pragma once

// Sets or unsets an environment variable for the life of a scope and restores the previous
// state afterwards, e.g. SSL_CERT_FILE for a client that must trust a fake's private CA.
// The environment belongs to the whole process: use it only while no other thread reads it.

#include <stdlib.h>

#include <optional>
#include <string>
#include <utility>

namespace plenko::testing {

class ScopedEnvVar {
public:
    // Nothing as `value` unsets the variable.
    ScopedEnvVar(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
        if (const char* previous = ::getenv(name_.c_str()); previous != nullptr) {
            previous_ = previous;
        }
        apply(value);
    }
    ~ScopedEnvVar() { apply(previous_); }
    ScopedEnvVar(const ScopedEnvVar&) = delete;
    ScopedEnvVar& operator=(const ScopedEnvVar&) = delete;

private:
    void apply(const std::optional<std::string>& value) const {
        if (value) {
            ::setenv(name_.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name_.c_str());
        }
    }

    std::string name_;
    std::optional<std::string> previous_;
};

}  // namespace plenko::testing
