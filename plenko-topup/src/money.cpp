#include "plenko-topup/src/money.hpp"

#include <array>
#include <charconv>

namespace plenko {

namespace {

// Whole euros, the separator, then the cents as exactly two digits.
std::string euros_and_cents(std::uint64_t cents, char separator) {
    // 20 digits hold every u64 value.
    std::array<char, 20> euros{};
    const auto [end, error] = std::to_chars(euros.data(), euros.data() + euros.size(), cents / 100);
    (void)error;  // Cannot fail: the buffer holds the longest u64.
    const auto remainder = static_cast<char>(cents % 100);

    std::string text(euros.data(), end);
    text += separator;
    text += static_cast<char>('0' + remainder / 10);
    text += static_cast<char>('0' + remainder % 10);
    return text;
}

}  // namespace

std::string euro_label(std::uint64_t cents) {
    // U+0020 and then U+20AC EURO SIGN, written as its UTF-8 bytes.
    return euros_and_cents(cents, ',') + " \xe2\x82\xac";
}

std::string cents_to_decimal(std::uint64_t cents) {
    return euros_and_cents(cents, '.');
}

}  // namespace plenko
