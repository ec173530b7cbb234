/*
 * Turns decimal text into whole machine units and back, passing through the currency's smallest
 * unit on the way. Parsing splits the text at the point, brings the fraction to exactly
 * decimal_places digits, joins both halves into one integer and divides by the scale factor.
 * Formatting multiplies by the factor and splits the product again. Overflow while reading a half
 * or joining the two ends in the same error as malformed text.
 */
#include "plenko-core/src/money.hpp"

#include <optional>

namespace plenko {

namespace {

// An optional single '+', then one or more ASCII digits, within the u64 range.
std::optional<std::uint64_t> parse_unsigned(std::string_view text) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // The builtins report overflow instead of wrapping, so 18446744073709551616, one past the
        // largest u64, is refused rather than read as 0.
        if (__builtin_mul_overflow(value, 10U, &value) || __builtin_add_overflow(value, digit, &value)) {
            return std::nullopt;
        }
    }
    return value;
}

std::uint64_t power_of_ten(std::uint32_t exponent) {
    std::uint64_t result = 1;
    for (std::uint32_t i = 0; i < exponent; ++i) {
        result *= 10;
    }
    return result;
}

bool is_utf8_continuation(char c) {
    // Continuation bytes have the top bits 10: 0xa9 & 0xc0 is 0x80, while an ASCII digit gives 0.
    return (static_cast<unsigned char>(c) & 0xc0) == 0x80;
}

}  // namespace

Result<std::uint64_t> decimal_to_machine_units(std::string_view text, std::uint32_t scale_factor,
                                               std::uint32_t decimal_places) {
    const auto bad_amount = [&] {
        return std::unexpected(PlenkoError::config("bad amount: " + std::string(text)));
    };

    const std::size_t point = text.find('.');
    const std::string_view integer_text = text.substr(0, point);
    std::string fraction_text;
    if (point != std::string_view::npos) {
        fraction_text = text.substr(point + 1);
    }

    // An empty integer half is refused, so ".5" is an error, while "5." passes because its
    // fraction is filled with zeros below.
    const auto integer = parse_unsigned(integer_text);
    if (!integer) {
        return bad_amount();
    }

    if (fraction_text.size() > decimal_places) {
        // A cut inside a multi-byte character would leave a broken character behind.
        if (is_utf8_continuation(fraction_text[decimal_places])) {
            return bad_amount();
        }
        fraction_text.resize(decimal_places);
    } else {
        // Zeros go on the right to keep place value: "5" with two places becomes "50".
        fraction_text.append(decimal_places - fraction_text.size(), '0');
    }

    std::uint64_t fraction = 0;
    if (!fraction_text.empty()) {
        const auto parsed = parse_unsigned(fraction_text);
        if (!parsed) {
            return bad_amount();
        }
        fraction = *parsed;
    }

    std::uint64_t total = 0;
    if (__builtin_mul_overflow(*integer, power_of_ten(decimal_places), &total) ||
        __builtin_add_overflow(total, fraction, &total)) {
        return bad_amount();
    }
    // "1.53" with scale 5 and two places gives 153 / 5 = 30.
    return total / scale_factor;
}

std::string machine_units_to_decimal(std::uint64_t units, std::uint32_t scale_factor,
                                     std::uint32_t decimal_places) {
    // Wraps like the bus's own 64-bit arithmetic would; callers cap units far below that.
    const std::uint64_t value = units * scale_factor;
    if (decimal_places == 0) {
        return std::to_string(value) + ".0";
    }
    const std::uint64_t divisor = power_of_ten(decimal_places);
    std::string fraction = std::to_string(value % divisor);
    // The remainder loses its leading zeros as a number: 5 with two places must become "05" to
    // give "0.05".
    fraction.insert(0, decimal_places - fraction.size(), '0');
    return std::to_string(value / divisor) + "." + fraction;
}

}  // namespace plenko
