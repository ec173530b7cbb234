/*
 * Maps the configured reader kind to a concrete reader behind the common CardReader interface, by
 * visiting the variant in the configuration.
 */
#include "plenko-core/src/card/factory.hpp"

#include <utility>
#include <variant>

#include "plenko-core/src/card/mock_reader.hpp"
#include "plenko-core/src/card/proxmark3_reader.hpp"
#include "plenko-core/src/card/serial_reader.hpp"
#include "plenko-core/src/try.hpp"

namespace plenko {

namespace {

using Built = Result<std::unique_ptr<CardReader>>;

// One overload for each reader kind; std::visit picks by the alternative held, and a kind that no
// overload accepts stops the build.
struct ReaderBuilder {
    Built operator()(const CardReaderKind::Mock&) const { return std::make_unique<MockCardReader>(); }
    Built operator()(const CardReaderKind::Rc522&) const {
        return std::unexpected(PlenkoError::config(std::string(kRc522NotBuiltMessage)));
    }
    Built operator()(const CardReaderKind::Serial& serial) const {
        // Opened as a local value first, then moved to the heap, so no CardReader exists unless
        // opening succeeded.
        PLENKO_TRY(reader, SerialCardReader::open(serial.path, serial.baud));
        return std::make_unique<SerialCardReader>(std::move(reader));
    }
    Built operator()(const CardReaderKind::Proxmark3& settings) const {
        return std::make_unique<Proxmark3CardReader>(settings);
    }
};

}  // namespace

Result<std::unique_ptr<CardReader>> build_card_reader(const CardReaderConfig& config) {
    return std::visit(ReaderBuilder{}, config.kind.reader);
}

}  // namespace plenko
