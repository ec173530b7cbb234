#pragma once

// Tells the service manager how the kiosk is doing, from the UI thread: READY once the window
// has drawn its first frame (a kiosk is up when the customer can see it), then on every beat
// the status line the worker's board holds and the watchdog's ping. A beat comes every second,
// or every third of the watchdog's interval when that is shorter. The ping comes from a timer on
// the event loop, so an event loop that is stuck, a frozen screen, stops it; the worker's
// blocking waits never do.

#include <memory>

#include <QTimer>

#include "plenko-core/src/ops/notifier.hpp"
#include "plenko-topup/src/status_board.hpp"

class QQuickWindow;

namespace plenko {

class ServicePulse {
public:
    // On the UI thread, before the window is shown. `window` outlives the pulse.
    ServicePulse(QQuickWindow& window, std::shared_ptr<const StatusBoard> status, Notifier notifier);

    ServicePulse(const ServicePulse&) = delete;
    ServicePulse& operator=(const ServicePulse&) = delete;

private:
    void beat();

    std::shared_ptr<const StatusBoard> status_;
    Notifier notifier_;
    QTimer timer_;
};

}  // namespace plenko
