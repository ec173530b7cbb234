#include "card/factory.hpp"

#include <variant>

#include "card/mock.hpp"
#include "card/proxmark3.hpp"
#include "card/serial.hpp"

namespace plenko {

namespace {

using Built = std::expected<std::unique_ptr<CardReader>, std::string>;

struct ReaderBuilder {
    Built operator()(const CardReaderKind::Mock&) const { return std::make_unique<MockCardReader>(); }
    Built operator()(const CardReaderKind::Rc522&) const {
        return std::unexpected(std::string(kRc522NotBuiltMessage));
    }
    Built operator()(const CardReaderKind::Serial& serial) const {
        auto reader = SerialCardReader::open(serial.path, serial.baud);
        if (!reader) {
            return std::unexpected("open serial card reader: " + reader.error().debug());
        }
        return std::make_unique<SerialCardReader>(std::move(*reader));
    }
    Built operator()(const CardReaderKind::Proxmark3& settings) const {
        return std::make_unique<Proxmark3CardReader>(settings);
    }
};

}  // namespace

std::expected<std::unique_ptr<CardReader>, std::string> build_card_reader(const CardReaderConfig& config) {
    return std::visit(ReaderBuilder{}, config.kind.reader);
}

}  // namespace plenko
