// How fast the device turns received bytes into events, and how long one exchange with a board
// on loopback TCP takes (command out, answer back), the shape of every step of a vend.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <string>

#include "plenko-core/src/mdb/device.hpp"

#ifdef PLENKO_BENCH_WITH_BOARD
#include "plenko-core/src/transport/tcp.hpp"
#include "testing/src/board/scripted_board.hpp"
#endif

namespace {

constexpr plenko::MoneyFormat kCents{1, 2};

// Serves the same bytes over and over, as much as each read asks for: the device's framing and
// classification without any system call.
class RepeatingTransport final : public plenko::Transport {
public:
    explicit RepeatingTransport(std::string bytes) : bytes_(std::move(bytes)) {}

    plenko::IoResult<std::size_t> read(std::span<char> buffer) override {
        std::size_t filled = 0;
        while (filled < buffer.size()) {
            const std::size_t count = std::min(buffer.size() - filled, bytes_.size() - position_);
            std::copy_n(bytes_.data() + position_, count, buffer.data() + filled);
            filled += count;
            position_ = (position_ + count) % bytes_.size();
        }
        return filled;
    }
    plenko::IoResult<std::size_t> write(std::string_view bytes) override { return bytes.size(); }
    plenko::IoResult<void> flush() override { return {}; }
    void set_read_timeout(std::optional<std::chrono::milliseconds>) override {}

private:
    std::string bytes_;
    std::size_t position_ = 0;
};

void BM_NextEventFromBuffer(benchmark::State& state) {
    const std::string lines = "c,STATUS,VEND,1.50,12\r\nc,STATUS,IDLE\nc,VEND,SUCCESS\nc,SET,OK\n";
    plenko::MdbDevice device(std::make_unique<RepeatingTransport>(lines), kCents);
    for (auto _ : state) {
        auto event = device.next_event();
        benchmark::DoNotOptimize(event);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_NextEventFromBuffer);

// A line of 20000 bytes is put together from three reads.
void BM_NextEventLongLine(benchmark::State& state) {
    const std::string line = "c,DISPLAY," + std::string(20000, 'x') + "\n";
    plenko::MdbDevice device(std::make_unique<RepeatingTransport>(line), kCents);
    for (auto _ : state) {
        auto event = device.next_event();
        benchmark::DoNotOptimize(event);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * line.size()));
}
BENCHMARK(BM_NextEventLongLine);

#ifdef PLENKO_BENCH_WITH_BOARD
void BM_ExchangeOverLoopbackTcp(benchmark::State& state) {
    using plenko::testing::ScriptedBoard;
    ScriptedBoard board(ScriptedBoard::Link::Tcp);
    board.answer("C,VEND,1.50", {"c,VEND,SUCCESS"});
    auto link = plenko::TcpTransport::connect(board.addr());
    if (!link) {
        state.SkipWithError(link.error().display().c_str());
        return;
    }
    plenko::MdbDevice device(std::make_unique<plenko::TcpTransport>(std::move(*link)), kCents);
    device.set_read_timeout(std::chrono::seconds(5));
    for (auto _ : state) {
        if (!device.send(plenko::Command::approve_vend(150))) {
            state.SkipWithError("send failed");
            break;
        }
        auto event = device.next_event();
        if (!event || event->kind != plenko::MdbEvent::Kind::VendSuccess) {
            state.SkipWithError("no answer");
            break;
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_ExchangeOverLoopbackTcp)->UseRealTime();
#endif

}  // namespace

BENCHMARK_MAIN();
