#include "plenko-topup/src/service_pulse.hpp"

#include <QQuickWindow>

#include <chrono>
#include <utility>

namespace plenko {

namespace {

// Often enough for a status line read by people; the watchdog's own pace (half its interval)
// is kept by the notifier.
constexpr std::chrono::milliseconds kBeat{1000};

}  // namespace

ServicePulse::ServicePulse(QQuickWindow& window, std::shared_ptr<const StatusBoard> status, Notifier notifier)
    : status_(std::move(status)), notifier_(std::move(notifier)) {
    if (!notifier_.active()) {
        return;
    }
    timer_.setInterval(kBeat);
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
    notifier_.watchdog();
}

}  // namespace plenko
