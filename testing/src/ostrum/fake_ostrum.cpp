#include "testing/src/ostrum/fake_ostrum.hpp"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

#include "testing/src/ostrum/test_certificates.hpp"

namespace plenko::testing {
namespace {

using nlohmann::json;

// A worker stays with its connection until that ends, so at most eight connections are served at
// once and further ones wait in the pool.
constexpr std::size_t kServerThreads = 8;
// cpp-httplib closes a kept-alive connection after 5 requests by default; the client under
// test should be free to reuse its connection for as long as it likes.
constexpr std::size_t kRequestsPerConnection = 1'000'000;
// Idle kept-alive connections stay open this long, as a production server's would; stop() does
// not wait for it because it closes them itself.
constexpr time_t kKeepAliveSeconds = 60;

// Texts of different length are unequal, because std::equal gets both ends. The casts are needed
// as std::tolower is undefined for negative char values.
bool equal_ignoring_case(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

// Counts accepted connections: cpp-httplib hands each accepted socket to its task queue once.
class CountingTaskQueue : public httplib::TaskQueue {
public:
    explicit CountingTaskQueue(std::atomic<std::size_t>& accepted)
        : accepted_(accepted), pool_(kServerThreads) {}

    void enqueue(std::function<void()> task) override {
        // Counted on arrival, before a worker is free, so waiting connections are included.
        accepted_.fetch_add(1);
        pool_.enqueue(std::move(task));
    }
    void shutdown() override { pool_.shutdown(); }
    void on_idle() override { pool_.on_idle(); }

private:
    std::atomic<std::size_t>& accepted_;
    httplib::ThreadPool pool_;
};

// Gives -1 for other families such as Unix sockets, which matches no bound port.
int port_of(const sockaddr_storage& address) {
    switch (address.ss_family) {
        case AF_INET: return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
        case AF_INET6: return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
        default: return -1;
    }
}

// cpp-httplib gives handlers no access to their socket and keeps idle kept-alive connections
// waiting for up to its keep-alive time-out. To drop a connection, or to end all of them at
// once, the fake finds its server-side sockets among the process's descriptors (local port =
// the fake's port, and connected, which leaves out the listening socket) and shuts them down;
// cpp-httplib then sees the connection end and closes the descriptor itself.
void shut_down_connections(int server_port, std::optional<int> peer_port) {
    std::error_code error;
    for (std::filesystem::directory_iterator entry("/proc/self/fd", error), end; !error && entry != end;
         entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        int fd = -1;
        if (std::from_chars(name.data(), name.data() + name.size(), fd).ec != std::errc{}) {
            continue;
        }
        // Files, pipes and the directory's own descriptor fail getsockname and are skipped. A
        // client in the same process has the fake's port as its peer, not its local port, so its
        // socket is left alone.
        sockaddr_storage local{};
        socklen_t length = sizeof local;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0 ||
            port_of(local) != server_port) {
            continue;
        }
        sockaddr_storage peer{};
        // getsockname has overwritten the length, so it is set again.
        length = sizeof peer;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) {
            continue;
        }
        // With a peer port one client's connection is ended; without one, all that are connected
        // to the fake.
        if (peer_port && port_of(peer) != *peer_port) {
            continue;
        }
        ::shutdown(fd, SHUT_RDWR);
    }
}

// Without this, writing to a connection the client has closed could end the whole test process.
// The setting is process-wide and is not undone when the fake goes.
void ignore_sigpipe() {
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGPIPE, &action, nullptr);
}

struct Route {
    Endpoint endpoint;
    std::string key;  // the UUID of a status request
};

// Expects the path without prefix and query. For GET, "/topup/abc" gives the key "abc", while
// "/topup/" and "/topup/a/b" give no route.
std::optional<Route> route(const std::string& method, std::string_view path) {
    if (method == "POST") {
        if (path == "/vend/reserve") return Route{Endpoint::Reserve, {}};
        if (path == "/vend/commit") return Route{Endpoint::Commit, {}};
        if (path == "/vend/release") return Route{Endpoint::Release, {}};
        if (path == "/topup/intent") return Route{Endpoint::TopupIntent, {}};
    } else if (method == "GET") {
        if (path == "/balance") return Route{Endpoint::Balance, {}};
        constexpr std::string_view kTopup = "/topup/";
        if (path.starts_with(kTopup) && path.size() > kTopup.size() &&
            path.find('/', kTopup.size()) == std::string_view::npos) {
            return Route{Endpoint::TopupStatus, std::string(path.substr(kTopup.size()))};
        }
    }
    return std::nullopt;
}

LedgerReply bad_request(std::string text) {
    return {400, "bad request: " + std::move(text), "text/plain"};
}

// The members of a POST body, all of which must be strings.
std::optional<std::vector<std::string>> string_members(const std::string& body,
                                                       std::initializer_list<const char*> names) {
    // Parsing without exceptions gives a discarded value for bad JSON, which is not an object and
    // so ends as nothing.
    const json object = json::parse(body, nullptr, false);
    if (!object.is_object()) {
        return std::nullopt;
    }
    // Values follow the order of names, not of the body, and callers index them by it.
    std::vector<std::string> values;
    for (const char* name : names) {
        const auto member = object.find(name);
        if (member == object.end() || !member->is_string()) {
            return std::nullopt;
        }
        values.push_back(member->get<std::string>());
    }
    return values;
}

// One entry serves several requests: remaining counts down to 0 and the entry is then removed,
// while one with a negative count stays in front.
struct QueuedFault {
    Fault fault;
    int remaining;  // < 0: for ever
};

}  // namespace

Fault Fault::respond(int status, std::string body, std::string content_type) {
    Fault fault;
    fault.action = Action::Respond;
    fault.status = status;
    fault.body = std::move(body);
    fault.content_type = std::move(content_type);
    return fault;
}

// Leaves the action at its default, the one take_fault's empty Fault has too, so nothing but the
// timing changes.
Fault Fault::delayed(std::chrono::milliseconds delay) {
    Fault fault;
    fault.delay = delay;
    return fault;
}

Fault Fault::drop() {
    Fault fault;
    fault.action = Action::Drop;
    return fault;
}

// Unlike with drop, the ledger handles the request first, so a reserve that succeeds leaves its
// hold and a repeat finds it.
Fault Fault::lose_answer() {
    Fault fault;
    fault.action = Action::LoseAnswer;
    return fault;
}

Fault Fault::truncated(int status, std::string partial_body) {
    Fault fault;
    fault.action = Action::Truncate;
    fault.status = status;
    fault.body = std::move(partial_body);
    return fault;
}

Fault Fault::endless(int status) {
    Fault fault;
    fault.action = Action::Endless;
    fault.status = status;
    fault.content_type = "text/plain";
    return fault;
}

// Works on a copy, so Fault::drop().after(50ms) holds the request for 50 ms and then drops it, and
// the original fault keeps its own delay.
Fault Fault::after(std::chrono::milliseconds wait) const {
    Fault fault = *this;
    fault.delay = wait;
    return fault;
}

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (equal_ignoring_case(key, name)) {
            return value;
        }
    }
    return std::nullopt;
}

std::optional<std::string> RecordedRequest::param(std::string_view name) const {
    for (const auto& [key, value] : params) {
        if (key == name) {
            return value;
        }
    }
    return std::nullopt;
}

// A body that is not JSON gives a discarded value instead of an exception; is_object() on it is
// false.
json RecordedRequest::json_body() const {
    return json::parse(body, nullptr, false);
}

// Owns the server, its thread and the shared state. The object must stay at one address, since the
// handler and the listening thread capture this.
class FakeOstrum::Impl {
public:
    explicit Impl(FakeOstrumOptions options) : options_(std::move(options)) {
        ignore_sigpipe();
        switch (options_.scheme) {
            case Scheme::Http: server_ = std::make_unique<httplib::Server>(); break;
            case Scheme::Https:
                // Made first and kept as a member, because the server is constructed from its
                // certificate and key.
                certificates_ = std::make_unique<TestCertificates>();
                server_ = std::make_unique<httplib::SSLServer>(certificates_->server_certificate(),
                                                               certificates_->server_key());
                break;
        }
        if (!server_->is_valid()) {
            throw std::runtime_error("fake ostrum: the server could not be set up");
        }
        // The server takes ownership of the queue returned here.
        server_->new_task_queue = [this] { return new CountingTaskQueue(accepted_); };
        server_->set_keep_alive_max_count(kRequestsPerConnection);
        server_->set_keep_alive_timeout(kKeepAliveSeconds);
        // Headers and body leave in separate writes; without this a kept-alive client waits
        // for the delayed ACK before it sees the body.
        server_->set_tcp_nodelay(true);
        // One handler serves both methods and runs on the worker threads, several at a time.
        const auto handler = [this](const httplib::Request& request, httplib::Response& response) {
            handle(request, response);
        };
        // Every path reaches the one handler, so unknown paths are recorded too.
        server_->Get(R"([\s\S]*)", handler);
        server_->Post(R"([\s\S]*)", handler);

        // cpp-httplib 0.11 cannot report when it is ready: bind first, then listen on a thread
        // and wait until the server says it runs.
        port_ = server_->bind_to_any_port("127.0.0.1");
        if (port_ < 0) {
            throw std::runtime_error("fake ostrum: cannot bind 127.0.0.1");
        }
        // Started after port_ is set, so the worker threads can read it without the lock.
        listener_ = std::thread([this] {
            server_->listen_after_bind();
            listener_done_ = true;
        });
        // listener_done_ ends the wait when listening fails at once; without it the loop would
        // spin for ever.
        while (!server_->is_running() && !listener_done_) {
            std::this_thread::yield();
        }
        if (!server_->is_running()) {
            // The destructor does not run when a constructor throws, and destroying a joinable
            // thread ends the process, so it is joined here.
            listener_.join();
            throw std::runtime_error("fake ostrum: the server did not start listening");
        }
    }

    ~Impl() { stop(); }

    void stop() {
        // A second call, such as the destructor's after an explicit stop, finds the thread joined
        // and returns.
        if (!listener_.joinable()) {
            return;
        }
        {
            const std::lock_guard lock(mutex_);
            // Set under the mutex so that a thread in pause either sees it before sleeping or gets
            // the notification; otherwise a wake-up could be lost.
            stopping_ = true;
        }
        wake_.notify_all();
        // Accepting ends first, then open connections are shut down, which frees workers blocked
        // on reading. The join comes last, because listening returns after the workers have
        // finished.
        server_->stop();
        shut_down_connections(port_, std::nullopt);
        listener_.join();
    }

    [[nodiscard]] std::string base_url() const {
        const char* scheme = options_.scheme == Scheme::Https ? "https" : "http";
        return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_) + options_.path_prefix;
    }
    [[nodiscard]] int port() const { return port_; }
    [[nodiscard]] std::string ca_file() const {
        return certificates_ ? certificates_->ca_file().string() : "";
    }

    // Runs the operation under the mutex. The plain auto return type gives the caller a copy, not
    // a reference into the ledger. The operation must not call back into the fake, as the mutex is
    // not recursive.
    template <class Operation>
    auto with_ledger(Operation&& operation) {
        const std::lock_guard lock(mutex_);
        return operation(ledger_);
    }
    template <class Operation>
    auto with_ledger(Operation&& operation) const {
        const std::lock_guard lock(mutex_);
        return operation(ledger_);
    }

    void add_fault(Endpoint endpoint, Fault fault, int count) {
        const std::lock_guard lock(mutex_);
        faults_[endpoint].push_back(QueuedFault{std::move(fault), count});
    }
    void clear_faults() {
        const std::lock_guard lock(mutex_);
        faults_.clear();
    }

    [[nodiscard]] std::vector<RecordedRequest> requests() const {
        const std::lock_guard lock(mutex_);
        return log_;
    }
    [[nodiscard]] std::size_t request_count() const {
        const std::lock_guard lock(mutex_);
        return log_.size();
    }
    void clear_requests() {
        const std::lock_guard lock(mutex_);
        // Adds the removed entries to the running number, so requests still being handled can tell
        // that their entry is gone.
        forgotten_ += log_.size();
        log_.clear();
    }
    [[nodiscard]] std::vector<RecordedRequest> take_requests() {
        const std::lock_guard lock(mutex_);
        forgotten_ += log_.size();
        return std::exchange(log_, {});
    }

    std::optional<RecordedRequest> wait_for_request(const std::function<bool(const RecordedRequest&)>& match,
                                                    std::chrono::milliseconds timeout) const {
        std::unique_lock lock(mutex_);
        std::optional<RecordedRequest> found;
        // The log is searched before the first wait, so an earlier request that is still in it
        // matches at once. match runs with the mutex held and must not call the fake.
        logged_.wait_for(lock, timeout, [&] {
            const auto hit = std::find_if(log_.begin(), log_.end(), match);
            if (hit != log_.end()) {
                found = *hit;
            }
            return found.has_value();
        });
        return found;
    }

    // Counts what is in the log now; requests cleared or taken before do not count.
    bool wait_for_request_count(std::size_t count, std::chrono::milliseconds timeout) const {
        std::unique_lock lock(mutex_);
        return logged_.wait_for(lock, timeout, [&] { return log_.size() >= count; });
    }

    bool wait_for_requests_to(Endpoint endpoint, std::size_t count, std::chrono::milliseconds timeout) const {
        std::unique_lock lock(mutex_);
        return logged_.wait_for(lock, timeout, [&] {
            return static_cast<std::size_t>(std::count_if(
                       log_.begin(), log_.end(),
                       [endpoint](const RecordedRequest& r) { return r.endpoint == endpoint; })) >= count;
        });
    }

    [[nodiscard]] std::size_t accepted_connections() const { return accepted_.load(); }
    [[nodiscard]] std::size_t endless_bytes_sent() const { return endless_bytes_.load(); }

private:
    void handle(const httplib::Request& request, httplib::Response& response) {
        // Path and query are cut from the raw target, so the log shows them as sent, with escapes
        // not decoded.
        const std::string_view target = request.target;
        const auto question = target.find('?');
        const std::string path(target.substr(0, question));
        std::optional<Route> where;
        // With prefix "/api", "/api/balance" is routed as "/balance". A path without the prefix
        // gets no route but is still recorded.
        if (path.starts_with(options_.path_prefix)) {
            where = route(request.method, std::string_view(path).substr(options_.path_prefix.size()));
        }
        // Recorded before the fault is applied, so dropped and delayed requests appear in the log
        // too.
        const std::size_t number = record(
            request, path, question == std::string_view::npos ? "" : target.substr(question + 1), where);

        const Fault fault = take_fault(where ? where->endpoint : Endpoint::Any);
        // The wait comes before the ledger is asked, so a client that gives up early can still
        // have its reserve take effect afterwards. When stopping, the connection is ended without
        // an answer.
        if (fault.delay.count() > 0 && !pause(fault.delay)) {
            shut_down_connections(port_, request.remote_port);
            return;
        }
        switch (fault.action) {
            case Fault::Action::Answer: reply(response, answer(request, where)); break;
            case Fault::Action::Respond:
                reply(response, {fault.status, fault.body, fault.content_type});
                break;
            case Fault::Action::Drop: shut_down_connections(port_, request.remote_port); break;
            case Fault::Action::LoseAnswer:
                static_cast<void>(answer(request, where));
                shut_down_connections(port_, request.remote_port);
                break;
            case Fault::Action::Truncate: send_truncated(response, fault); break;
            case Fault::Action::Endless: send_endless(response, fault); break;
        }
        note_answered(number);
    }

    // cpp-httplib writes the answer as soon as the handler returns.
    void note_answered(std::size_t number) {
        const auto now = std::chrono::steady_clock::now();
        {
            const std::lock_guard lock(mutex_);
            // The index is the number minus the forgotten ones: with 3 cleared, request 4 is at
            // index 1, and request 2 is gone and skipped.
            if (number >= forgotten_ && number - forgotten_ < log_.size()) {
                log_[number - forgotten_].answered = now;
            }
        }
        // Wakes waiters again, as a match may look at the answered time.
        logged_.notify_all();
    }

    void send_endless(httplib::Response& response, const Fault& fault) {
        response.status = fault.status;
        response.set_chunked_content_provider(
            fault.content_type.c_str(), [this](std::size_t, httplib::DataSink& sink) {
                static const std::string filler(64 * 1024, 'x');
                if (stopping() || !sink.write(filler.data(), filler.size())) {
                    return false;  // cpp-httplib closes the connection
                }
                // Counted after a successful write, so the total leaves out the failed chunk.
                endless_bytes_.fetch_add(filler.size());
                return true;
            });
    }

    static void send_truncated(httplib::Response& response, const Fault& fault) {
        constexpr std::size_t kMissingBytes = 64;
        response.status = fault.status;
        // Shared with the provider, because cpp-httplib calls it after the handler has returned
        // and the fault is gone.
        auto partial = std::make_shared<const std::string>(fault.body);
        // A 10-byte body is announced as 74 bytes: the first call writes 10, the next starts at
        // offset 10 and fails.
        response.set_content_provider(
            partial->size() + kMissingBytes, fault.content_type.c_str(),
            [partial](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                if (offset < partial->size()) {
                    sink.write(partial->data() + offset, partial->size() - offset);
                    return true;
                }
                return false;  // the rest never comes: cpp-httplib gives up and closes the connection
            });
    }

    static void reply(httplib::Response& response, const LedgerReply& answer) {
        response.status = answer.status;
        response.set_content(answer.body, answer.content_type.c_str());
    }

    // Returns the request's number, from 0, over the fake's life.
    std::size_t record(const httplib::Request& request, const std::string& path, std::string_view query,
                       const std::optional<Route>& where) {
        RecordedRequest entry;
        entry.method = request.method;
        entry.path = path;
        entry.query = std::string(query);
        entry.params.assign(request.params.begin(), request.params.end());
        entry.headers.assign(request.headers.begin(), request.headers.end());
        entry.body = request.body;
        entry.received = std::chrono::steady_clock::now();
        if (where) {
            entry.endpoint = where->endpoint;
        }
        std::size_t number = 0;
        {
            const std::lock_guard lock(mutex_);
            // Number and entry are settled under one lock, so the number matches the place in the
            // log even with requests on several threads.
            number = forgotten_ + log_.size();
            log_.push_back(std::move(entry));
        }
        logged_.notify_all();
        return number;
    }

    Fault take_fault(Endpoint endpoint) {
        const std::lock_guard lock(mutex_);
        // Faults for the endpoint itself come before those for Any. A request without a route
        // arrives as Any and can use those alone.
        for (const Endpoint key : {endpoint, Endpoint::Any}) {
            auto queue = faults_.find(key);
            if (queue == faults_.end() || queue->second.empty()) {
                continue;
            }
            QueuedFault& next = queue->second.front();
            // Copied first, as pop_front destroys the entry. A count of 2 goes to 1, then to 0 and
            // is removed; -1 is left alone and hides the entries behind it until clear_faults.
            Fault fault = next.fault;
            if (next.remaining > 0 && --next.remaining == 0) {
                queue->second.pop_front();
            }
            return fault;
        }
        return Fault{};
    }

    bool stopping() const {
        const std::lock_guard lock(mutex_);
        return stopping_;
    }

    // False when the fake is stopping before the delay is over.
    bool pause(std::chrono::milliseconds delay) {
        std::unique_lock lock(mutex_);
        // wait_for gives the predicate's value, so a delay that runs out gives true here. The
        // mutex is free while waiting, and other requests go on.
        return !wake_.wait_for(lock, delay, [this] { return stopping_; });
    }

    LedgerReply answer(const httplib::Request& request, const std::optional<Route>& where) {
        // Checked before the route, so an unknown path with a wrong token gets 401, not 404. With
        // no token set, requests pass without the header.
        if (options_.device_token &&
            request.get_header_value("Authorization") != "Bearer " + *options_.device_token) {
            return {401, "invalid device token", "text/plain"};
        }
        if (!where) {
            return {404, R"({"error":"no such endpoint"})", "application/json"};
        }
        // Held through the ledger call, so that looking up a UUID and storing it is one step when
        // the same request arrives twice at once.
        const std::lock_guard lock(mutex_);
        switch (where->endpoint) {
            case Endpoint::Reserve: {
                const auto m = string_members(request.body, {"uuid", "uid", "amount", "item_number"});
                if (!m) {
                    return bad_request("expected string members amount, item_number, uid, uuid");
                }
                return ledger_.reserve((*m)[0], (*m)[1], (*m)[2], (*m)[3]);
            }
            case Endpoint::Commit:
            case Endpoint::Release: {
                const auto m = string_members(request.body, {"uuid"});
                if (!m) {
                    return bad_request("expected the string member uuid");
                }
                return where->endpoint == Endpoint::Commit ? ledger_.commit((*m)[0])
                                                           : ledger_.release((*m)[0]);
            }
            case Endpoint::Balance:
                if (!request.has_param("uid")) {
                    return bad_request("expected the query parameter uid");
                }
                return ledger_.balance(request.get_param_value("uid"));
            case Endpoint::TopupIntent: {
                const auto m = string_members(request.body, {"uuid", "uid", "amount"});
                if (!m) {
                    return bad_request("expected string members amount, uid, uuid");
                }
                return ledger_.topup_intent((*m)[0], (*m)[1], (*m)[2]);
            }
            case Endpoint::TopupStatus: return ledger_.topup_status(where->key);
            case Endpoint::Any: break;  // never routed
        }
        return {404, R"({"error":"no such endpoint"})", "application/json"};
    }

    const FakeOstrumOptions options_;
    // Null with plain http. Declared before server_ so that it is destroyed after it.
    std::unique_ptr<TestCertificates> certificates_;
    std::unique_ptr<httplib::Server> server_;
    int port_ = -1;
    std::thread listener_;
    std::atomic<bool> listener_done_{false};
    std::atomic<std::size_t> accepted_{0};
    std::atomic<std::size_t> endless_bytes_{0};

    // Guards the members below it; the atomics and port_ above do without. Mutable so that const
    // readers can lock.
    mutable std::mutex mutex_;
    mutable std::condition_variable logged_;
    std::condition_variable wake_;
    bool stopping_ = false;
    FakeLedger ledger_;
    std::map<Endpoint, std::deque<QueuedFault>> faults_;
    std::vector<RecordedRequest> log_;
    std::size_t forgotten_ = 0;  // requests taken or cleared from the log
};

FakeOstrum::FakeOstrum(Scheme scheme) : FakeOstrum(FakeOstrumOptions{scheme, {}, std::nullopt}) {}
FakeOstrum::FakeOstrum(FakeOstrumOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}
// Defined here, where Impl is complete, as unique_ptr needs that to delete it.
FakeOstrum::~FakeOstrum() = default;

void FakeOstrum::stop() {
    impl_->stop();
}
std::string FakeOstrum::base_url() const {
    return impl_->base_url();
}
int FakeOstrum::port() const {
    return impl_->port();
}
std::string FakeOstrum::ca_file() const {
    return impl_->ca_file();
}

void FakeOstrum::add_card(const std::string& uid, const std::string& balance,
                          std::optional<std::string> holder) {
    impl_->with_ledger([&](FakeLedger& ledger) { ledger.add_card(uid, balance, std::move(holder)); });
}
std::optional<std::string> FakeOstrum::card_balance(const std::string& uid) const {
    return impl_->with_ledger([&](const FakeLedger& ledger) { return ledger.settled_balance(uid); });
}
std::optional<std::string> FakeOstrum::available_balance(const std::string& uid) const {
    return impl_->with_ledger([&](const FakeLedger& ledger) { return ledger.available_balance(uid); });
}
std::optional<Reservation> FakeOstrum::reservation(const std::string& uuid) const {
    return impl_->with_ledger([&](const FakeLedger& ledger) { return ledger.reservation(uuid); });
}
std::vector<Reservation> FakeOstrum::reservations() const {
    return impl_->with_ledger([](const FakeLedger& ledger) { return ledger.reservations(); });
}
void FakeOstrum::set_topup_script(TopupScript script) {
    impl_->with_ledger([&](FakeLedger& ledger) { ledger.set_topup_script(std::move(script)); });
}
std::optional<TopupIntent> FakeOstrum::topup(const std::string& uuid) const {
    return impl_->with_ledger([&](const FakeLedger& ledger) { return ledger.topup(uuid); });
}

void FakeOstrum::fail_next(Endpoint endpoint, Fault fault, int count) {
    // Zero and negative counts are ignored: in the queue they would not count down and the fault
    // would stay for ever.
    if (count > 0) {
        impl_->add_fault(endpoint, std::move(fault), count);
    }
}
void FakeOstrum::fail_always(Endpoint endpoint, Fault fault) {
    impl_->add_fault(endpoint, std::move(fault), -1);
}
void FakeOstrum::clear_faults() {
    impl_->clear_faults();
}

std::vector<RecordedRequest> FakeOstrum::requests() const {
    return impl_->requests();
}
std::size_t FakeOstrum::request_count() const {
    return impl_->request_count();
}
void FakeOstrum::clear_requests() {
    impl_->clear_requests();
}
std::vector<RecordedRequest> FakeOstrum::take_requests() {
    return impl_->take_requests();
}
std::optional<RecordedRequest> FakeOstrum::wait_for_request(
    const std::function<bool(const RecordedRequest&)>& match, std::chrono::milliseconds timeout) const {
    return impl_->wait_for_request(match, timeout);
}
bool FakeOstrum::wait_for_request_count(std::size_t count, std::chrono::milliseconds timeout) const {
    return impl_->wait_for_request_count(count, timeout);
}

bool FakeOstrum::wait_for_requests_to(Endpoint endpoint, std::size_t count,
                                      std::chrono::milliseconds timeout) const {
    return impl_->wait_for_requests_to(endpoint, count, timeout);
}
// Connections, not requests: three requests over one kept-alive connection count once.
std::size_t FakeOstrum::accepted_connections() const {
    return impl_->accepted_connections();
}
std::size_t FakeOstrum::endless_bytes_sent() const {
    return impl_->endless_bytes_sent();
}

}  // namespace plenko::testing
