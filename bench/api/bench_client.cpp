// Requests per second through OstrumClient against the fake ostrum service over loopback
// HTTPS, and how many connections (each with a TLS handshake) they cost. Keep-alive should
// make a vend's balance, reserve and commit cost one handshake between them; the fresh-client
// case shows what each request would cost without it. Loopback hides network latency, so the
// figures compare the client's own overheads, not a real service's.

#include <benchmark/benchmark.h>

#include <string>

#include "plenko-core/src/api/client.hpp"
#include "plenko-core/src/api/types.hpp"
#include "testing/src/ostrum/built_client.hpp"
#include "testing/src/ostrum/fake_ostrum.hpp"

namespace {

using plenko::testing::FakeOstrum;
using plenko::testing::Scheme;
using plenko::testing::ScopedEnvVar;

const std::string kUid = "04A1B2C3";

void report(benchmark::State& state, const FakeOstrum& ostrum, std::size_t connections_before,
            int requests_per_iteration) {
    const auto requests = static_cast<double>(state.iterations()) * requests_per_iteration;
    const auto connections = static_cast<double>(ostrum.accepted_connections() - connections_before);
    state.SetItemsProcessed(static_cast<std::int64_t>(requests));
    state.counters["connections_per_100_requests"] = requests > 0 ? 100.0 * connections / requests : 0.0;
}

void BM_BalanceOverHttpsKeepAlive(benchmark::State& state) {
    FakeOstrum ostrum(Scheme::Https);
    const ScopedEnvVar trust("SSL_CERT_FILE", ostrum.ca_file());
    ostrum.add_card(kUid, "1000000.00");
    plenko::OstrumClient client = plenko::testing::built_client(ostrum.base_url(), "bench-token");
    const std::size_t before = ostrum.accepted_connections();
    for (auto _ : state) {
        auto balance = client.balance(kUid);
        if (!balance) {
            state.SkipWithError(balance.error().display().c_str());
            break;
        }
        benchmark::DoNotOptimize(balance);
    }
    report(state, ostrum, before, 1);
}
BENCHMARK(BM_BalanceOverHttpsKeepAlive)->UseRealTime();

// Balance, reserve and commit: the backend's share of one vend.
void BM_VendOverHttpsKeepAlive(benchmark::State& state) {
    FakeOstrum ostrum(Scheme::Https);
    const ScopedEnvVar trust("SSL_CERT_FILE", ostrum.ca_file());
    ostrum.add_card(kUid, "1000000000.00");
    plenko::OstrumClient client = plenko::testing::built_client(ostrum.base_url(), "bench-token");
    const std::size_t before = ostrum.accepted_connections();
    std::size_t vend = 0;
    for (auto _ : state) {
        const std::string uuid = "bench-vend-" + std::to_string(vend++);
        const bool ok =
            client.balance(kUid) && client.reserve(uuid, kUid, "1.50", "12") && client.commit(uuid);
        if (!ok) {
            state.SkipWithError("a vend request failed");
            break;
        }
    }
    report(state, ostrum, before, 3);
}
BENCHMARK(BM_VendOverHttpsKeepAlive)->UseRealTime();

// For comparison: a new client, and so a new connection and TLS handshake, for every request.
void BM_BalanceOverHttpsFreshClient(benchmark::State& state) {
    FakeOstrum ostrum(Scheme::Https);
    const ScopedEnvVar trust("SSL_CERT_FILE", ostrum.ca_file());
    ostrum.add_card(kUid, "1.00");
    const std::size_t before = ostrum.accepted_connections();
    for (auto _ : state) {
        plenko::OstrumClient client = plenko::testing::built_client(ostrum.base_url(), "bench-token");
        auto balance = client.balance(kUid);
        if (!balance) {
            state.SkipWithError(balance.error().display().c_str());
            break;
        }
        benchmark::DoNotOptimize(balance);
    }
    report(state, ostrum, before, 1);
}
BENCHMARK(BM_BalanceOverHttpsFreshClient)->UseRealTime();

void BM_DecodeVendEnvelope(benchmark::State& state) {
    const std::string body =
        R"({"data":{"uuid":"5b1c0a3e-8f7d-4c2a-9e61-0d2b7f4a9c11","state":"reserved","balance":"11.00"}})";
    for (auto _ : state) {
        benchmark::DoNotOptimize(plenko::decode_envelope<plenko::Vend>(body));
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_DecodeVendEnvelope);

}  // namespace

BENCHMARK_MAIN();
