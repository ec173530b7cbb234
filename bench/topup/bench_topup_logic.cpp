// How fast the kiosk's own logic is: an amount message through the channel, on one thread and
// from the UI thread to a waiting worker and back; the money texts; loading a whole file.

#include <benchmark/benchmark.h>

#include <thread>

#include "plenko-topup/src/amount_channel.hpp"
#include "plenko-topup/src/config.hpp"
#include "plenko-topup/src/money.hpp"
#include "testing/src/files/config_toml.hpp"

namespace {

using plenko::AmountMessage;

void SendThenTake(benchmark::State& state) {
    auto [sender, receiver] = plenko::make_amount_channel();
    for (auto _ : state) {
        sender.send(1500);
        benchmark::DoNotOptimize(receiver.try_take());
    }
}
BENCHMARK(SendThenTake);

// One message to a receiver blocked in take_until and its answer back on a second channel: the
// cost of waking the worker, as the window's callbacks do.
void RoundTripToAWaitingThread(benchmark::State& state) {
    auto to_worker = plenko::make_amount_channel();
    auto to_ui = plenko::make_amount_channel();
    std::thread worker([receiver = std::move(to_worker.receiver), sender = to_ui.sender]() mutable {
        while (auto message = receiver.take_until(std::nullopt)) {
            sender.send(*message);
        }
    });
    for (auto _ : state) {
        to_worker.sender.send(2500);
        benchmark::DoNotOptimize(to_ui.receiver.take_until(std::nullopt));
    }
    { const auto gone = std::move(to_worker.sender); }
    worker.join();
}
BENCHMARK(RoundTripToAWaitingThread)->UseRealTime();

void EuroLabel(benchmark::State& state) {
    std::uint64_t cents = 123456789;
    for (auto _ : state) {
        benchmark::DoNotOptimize(plenko::euro_label(cents++));
    }
}
BENCHMARK(EuroLabel);

void LoadConfiguration(benchmark::State& state) {
    const std::string text = plenko::testing::to_toml(plenko::testing::KioskToml{
        .ostrum = {"https://ostrum.example/api", "kiosk-token"},
        .card_reader = {plenko::CardReaderKind{plenko::CardReaderKind::Proxmark3{"/dev/ttyACM0"}}},
        .topup = {},
        .metrics = {},
        .more = {}});
    for (auto _ : state) {
        benchmark::DoNotOptimize(plenko::TopupAppConfig::from_toml_str(text));
    }
}
BENCHMARK(LoadConfiguration);

}  // namespace

BENCHMARK_MAIN();
