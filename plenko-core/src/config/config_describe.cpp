#include "plenko-core/src/config/config_describe.hpp"

#include <variant>

namespace plenko {

std::string describe_card_reader(const CardReaderKind& kind) {
    struct Describe {
        std::string operator()(const CardReaderKind::Mock&) const { return "mock"; }
        std::string operator()(const CardReaderKind::Rc522&) const { return "rc522"; }
        std::string operator()(const CardReaderKind::Serial& serial) const { return "serial " + serial.path; }
        std::string operator()(const CardReaderKind::Proxmark3& pm3) const { return "proxmark3 " + pm3.port; }
    };
    return std::visit(Describe{}, kind.reader);
}

std::string_view backend_host(std::string_view base_url) {
    if (const auto scheme_end = base_url.find("://"); scheme_end != std::string_view::npos) {
        base_url.remove_prefix(scheme_end + 3);
    }
    return base_url.substr(0, base_url.find('/'));
}

}  // namespace plenko
