#include "plenko-topup/src/service_pulse.hpp"

#include <QQuickWindow>

#include <algorithm>
#include <chrono>
#include <utility>

namespace plenko {

namespace {

// Often enough for a status line read by people.
constexpr std::chrono::milliseconds kSlowestBeat{1000};

// Each beat pings the watchdog. A third of its interval leaves room for a beat that the event
// loop delivers late, while drawing or under load, and still keeps two pings well within it.
std::chrono::milliseconds beat_for(const Notifier& notifier) {
    const auto interval = notifier.watchdog_interval();
    if (!interval) {
        return kSlowestBeat;
    }
    const auto third = std::chrono::duration_cast<std::chrono::milliseconds>(*interval / 3);
    return std::clamp(third, std::chrono::milliseconds(1), kSlowestBeat);
}

}  // namespace

ServicePulse::ServicePulse(QQuickWindow& window, std::shared_ptr<const StatusBoard> status, Notifier notifier)
    : status_(std::move(status)), notifier_(std::move(notifier)) {
    if (!notifier_.active()) {
        return;
    }
    timer_.setInterval(beat_for(notifier_));
    // A coarse timer may fire some percent late; the watchdog's margin is reckoned in beats.
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, &timer_, [this] { beat(); });
    // The render loop may swap frames on a thread of its own; the timer's context delivers the
    // call on the UI thread.
    QObject::connect(
        &window, &QQuickWindow::frameSwapped, &timer_,
        [this] {
            notifier_.ready();
            beat();
            timer_.start();
        },
        Qt::SingleShotConnection);
}

void ServicePulse::beat() {
    notifier_.status(status_->line());
    notifier_.watchdog_every_call();
}

}  // namespace plenko
