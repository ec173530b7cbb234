#pragma once

// A minimal ostrum service over plain HTTP/1.1 with keep-alive, for timing only: it answers
// the balance query and the three vend requests with fixed bodies and notes, for every request,
// the moment its last byte arrived and the moment just before its answer was written. The fake
// ostrum service of the tests does the bookkeeping but cannot say when an answer left.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace plenko::bench {

class ProbeBackend {
public:
    using Clock = std::chrono::steady_clock;

    struct Exchange {
        std::string method;
        std::string path;  // without the query
        Clock::time_point arrived;
        Clock::time_point answered;
    };

    // Listens on an ephemeral port of 127.0.0.1 and serves on a thread of its own; a failure
    // aborts the harness with a message.
    ProbeBackend();
    ProbeBackend(const ProbeBackend&) = delete;
    ProbeBackend& operator=(const ProbeBackend&) = delete;
    ~ProbeBackend();

    [[nodiscard]] std::string base_url() const;

    // Takes the exchanges recorded so far, leaving the record empty.
    [[nodiscard]] std::vector<Exchange> take_exchanges();
    [[nodiscard]] std::size_t connections() const noexcept { return connections_.load(); }

private:
    void serve();
    // Answers every complete request in `pending`; false when the connection should close.
    bool answer_requests(int connection, std::string& pending);

    int listener_ = -1;
    int wakeup_ = -1;
    unsigned short port_ = 0;
    std::atomic<std::size_t> connections_{0};

    std::mutex mutex_;
    std::vector<Exchange> exchanges_;

    std::thread thread_;
};

}  // namespace plenko::bench
