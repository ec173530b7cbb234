#include "plenko-core/src/probe/checklist.hpp"

#include "plenko-core/src/text.hpp"

namespace plenko::probe {

void Checklist::pass(std::string_view step, std::string_view finding) {
    ++passed_;
    line("\u2713", step, finding);
}

void Checklist::fail(std::string_view step, std::string_view error) {
    ++failed_;
    line("\u2717", step, error);
}

void Checklist::note(std::string_view text) {
    out_ << "  " << escape_for_log_line(text) << std::endl;
}

int Checklist::exit_status() const noexcept {
    return passed_ > 0 && failed_ == 0 ? 0 : kProbeFailed;
}

void Checklist::line(std::string_view mark, std::string_view step, std::string_view text) {
    // Errors carry outside text (a backend's answer, a device's name): one step, one line.
    out_ << mark << ' ' << step << ": " << escape_for_log_line(text) << std::endl;
}

}  // namespace plenko::probe
