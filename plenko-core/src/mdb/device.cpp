#include "plenko-core/src/mdb/device.hpp"

#include <poll.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <string_view>
#include <variant>

#include "plenko-core/src/os/poll_until.hpp"
#include "plenko-core/src/text.hpp"
#include "plenko-core/src/transport/serial.hpp"
#include "plenko-core/src/transport/tcp.hpp"
#include "plenko-core/src/try.hpp"

namespace plenko {

namespace {

using Clock = std::chrono::steady_clock;

template <class... Handlers>
struct Overloaded : Handlers... {
    using Handlers::operator()...;
};
// Clang before 17 cannot deduce the arguments of an aggregate without a guide.
template <class... Handlers>
Overloaded(Handlers...) -> Overloaded<Handlers...>;

template <class Link>
Result<std::unique_ptr<Transport>> owned(Result<Link> opened) {
    PLENKO_TRY(link, std::move(opened));
    return std::make_unique<Link>(std::move(link));
}

PlenkoError line_too_long() {
    return PlenkoError::mdb("line longer than " + std::to_string(MdbDevice::kMaxLineLength) +
                            " bytes dropped");
}

}  // namespace

Result<MdbDevice> MdbDevice::open_from_config(const TransportConfig& transport, std::uint32_t scale_factor,
                                              std::uint32_t decimal_places, ConnectLimits limits) {
    const auto open_link = Overloaded{
        [](const TransportConfig::Serial& serial) {
            return owned(SerialTransport::open(serial.path, serial.baud));
        },
        [limits](const TransportConfig::Tcp& tcp) { return owned(TcpTransport::connect(tcp.addr, limits)); },
    };
    PLENKO_TRY(link, std::visit(open_link, transport.link));
    return MdbDevice(std::move(link), MoneyFormat{scale_factor, decimal_places});
}

MdbDevice::MdbDevice(std::unique_ptr<Transport> transport, MoneyFormat format)
    : format_(format), buffer_(kReadBufferSize), transport_(std::move(transport)) {}

Result<void> MdbDevice::send(Command command) {
    std::string line = command.encode(format_);
    line += '\n';
    const auto written = transport_->write_all(line);
    if (!written) {
        link_lost_ = true;
        return std::unexpected(PlenkoError::mdb(written.error().text));
    }
    return {};
}

Result<MdbEvent> MdbDevice::next_event() {
    pending_line_.clear();
    for (;;) {
        if (buffer_begin_ == buffer_end_) {
            const auto filled = fill_buffer();
            if (!filled) {
                // Whatever was pending is lost; the next call starts on a fresh line.
                pending_line_.clear();
                skipping_long_line_ = false;
                skipped_bytes_ = 0;
                return std::unexpected(filled.error());
            }
            if (*filled == Fill::EndOfStream) {
                skipping_long_line_ = false;
                skipped_bytes_ = 0;
                if (pending_line_.empty()) {
                    return std::unexpected(PlenkoError::mdb("connection closed"));
                }
                // A last line without its line feed still counts; the next call reports the end.
                return classify(pending_line_);
            }
        }

        const std::string_view unread(buffer_.data() + buffer_begin_, buffer_end_ - buffer_begin_);
        const auto line_feed = unread.find('\n');
        const bool complete = line_feed != std::string_view::npos;
        const std::string_view taken = complete ? unread.substr(0, line_feed + 1) : unread;
        buffer_begin_ += taken.size();

        if (skipping_long_line_) {
            if (complete) {
                skipping_long_line_ = false;
                skipped_bytes_ = 0;
                continue;
            }
            // Report again after every further maximum length, so that a board that never sends
            // a line feed cannot hold a caller here for as long as it keeps sending.
            skipped_bytes_ += taken.size();
            if (skipped_bytes_ > kMaxLineLength) {
                skipped_bytes_ = 0;
                return std::unexpected(line_too_long());
            }
            continue;
        }

        const std::size_t length = pending_line_.size() + taken.size() - (complete ? 1 : 0);
        if (length > kMaxLineLength) {
            pending_line_.clear();
            skipping_long_line_ = !complete;
            skipped_bytes_ = 0;
            return std::unexpected(line_too_long());
        }
        if (complete && pending_line_.empty()) {
            return classify(taken);  // the whole line is in the buffer: no copy needed
        }
        pending_line_.append(taken);
        if (complete) {
            return classify(pending_line_);
        }
    }
}

Result<MdbDevice::Fill> MdbDevice::fill_buffer() {
    buffer_begin_ = 0;
    buffer_end_ = 0;
    for (;;) {
        const auto got = transport_->read(buffer_);
        if (got) {
            if (*got == 0) {
                link_lost_ = true;
                return Fill::EndOfStream;
            }
            buffer_end_ = std::min(*got, buffer_.size());
            return Fill::Data;
        }
        const IoError& error = got.error();
        if (error.kind == IoError::Kind::Interrupted) {
            continue;
        }
        // A serial port reports a time-out as its own kind; a socket reports EAGAIN, and some
        // links ETIMEDOUT. All of them mean the board said nothing in time.
        if (error.is_timeout() || error.os_errno == EAGAIN || error.os_errno == ETIMEDOUT) {
            return std::unexpected(PlenkoError::timeout());
        }
        link_lost_ = true;
        return std::unexpected(PlenkoError::mdb(error.text));
    }
}

Result<MdbEvent> MdbDevice::classify(std::string_view line) const {
    if (!is_valid_utf8(line)) {
        return std::unexpected(PlenkoError::mdb("stream did not contain valid UTF-8"));
    }
    return parse_event(line, format_);
}

Result<void> MdbDevice::configure_money_format(Clock::duration confirmation_window) {
    PLENKO_TRY_VOID(send(Command::disable()));
    PLENKO_TRY_VOID(confirm_setting("mdb-decimal-places", format_.decimal_places, confirmation_window));
    return confirm_setting("mdb-scale-factor", format_.scale_factor, confirmation_window);
}

Result<void> MdbDevice::confirm_setting(const std::string& key, std::uint32_t value,
                                        Clock::duration confirmation_window) {
    PLENKO_TRY_VOID(send(Command::set_conf(key, std::to_string(value))));
    const auto unconfirmed = [&key] {
        return std::unexpected(PlenkoError::mdb("money format handshake: no c,SET,OK for " + key +
                                                "; refusing to run with an unconfirmed money format"));
    };
    // The deadline is checked between reads only, so a line that arrives just before it can
    // stretch the wait by up to one more read time-out.
    const auto deadline = Clock::now() + confirmation_window;
    while (Clock::now() < deadline) {
        const auto event = next_event();
        if (event) {
            if (event->kind == MdbEvent::Kind::SetOk) {
                return {};
            }
            continue;  // status lines and the like are no answer to the setting
        }
        if (event.error().kind() == PlenkoError::Kind::Timeout) {
            return unconfirmed();
        }
        return std::unexpected(event.error());
    }
    return unconfirmed();
}

void MdbDevice::set_read_timeout(std::optional<std::chrono::milliseconds> timeout) {
    transport_->set_read_timeout(timeout);
}

MdbDevice::Wake MdbDevice::wait_for_input(int other, std::chrono::milliseconds timeout) {
    const auto link = transport_->native_handle();
    std::array<pollfd, 2> watched{pollfd{.fd = other, .events = POLLIN, .revents = 0},
                                  pollfd{.fd = link.value_or(-1), .events = POLLIN, .revents = 0}};
    if (buffer_begin_ != buffer_end_ || !link) {
        // Input is there already, or cannot be watched; `other` still wins when it is ready.
        return ::poll(watched.data(), 1, 0) > 0 ? Wake::Other : Wake::Input;
    }
    const int ready = poll_until(watched, deadline_in(timeout));
    if (ready == 0) {
        return Wake::TimedOut;
    }
    if (ready > 0 && watched[0].revents != 0) {
        return Wake::Other;
    }
    // Input, an ended link, or a failed poll: the read that follows reports what is wrong.
    return Wake::Input;
}

void MdbDevice::discard_unread() {
    buffer_begin_ = 0;
    buffer_end_ = 0;
    pending_line_.clear();
    skipping_long_line_ = false;
    skipped_bytes_ = 0;
    const auto link = transport_->native_handle();
    if (!link) {
        return;
    }
    for (;;) {
        pollfd watched{.fd = *link, .events = POLLIN, .revents = 0};
        if (::poll(&watched, 1, 0) <= 0 || (watched.revents & POLLIN) == 0) {
            break;
        }
        const auto got = transport_->read(buffer_);
        if (!got || *got == 0) {
            // An end or a failure shows again at the next read, which reports it.
            break;
        }
    }
    buffer_end_ = 0;
}

}  // namespace plenko
