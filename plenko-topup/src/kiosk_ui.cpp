#include "plenko-topup/src/kiosk_ui.hpp"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QString>
#include <QThread>

#include <functional>
#include <mutex>
#include <utility>

#include "plenko-topup/src/app_state.hpp"
#include "plenko-topup/src/thread_handoff.hpp"

namespace plenko {

namespace {

using Task = std::function<void(AppState&)>;

// One posted task. Qt's event queue owns it from the post until it has been delivered, or until
// the receiver is destroyed with the task still queued; the poster never touches it again.
class TaskEvent final : public QEvent {
public:
    // Only the bridge's own receiver is ever sent this type.
    static constexpr Type kType = QEvent::User;

    explicit TaskEvent(Task task) : QEvent(kType), task_(std::move(task)) {}
    // Qt may also delete a task it never delivered, on the receiver's thread.
    ~TaskEvent() override { taking_over(this); }

    void run(AppState& state) const { task_(state); }

private:
    Task task_;
};

}  // namespace

// Qt discards the events still queued for an object when the object is destroyed, but posting to
// an object that another thread is destroying at that moment is undefined behaviour. So the worker
// never posts to AppState directly: it posts to a small receiver that is a child of AppState, and
// only while holding `mutex_`. The receiver clears `receiver_` under the same mutex, on the UI
// thread, before it is destroyed; from then on every post is dropped, and the tasks Qt had
// already queued for it are discarded with it.
class KioskUi::Target {
public:
    // UI thread: hangs a receiver under `state`, which runs the tasks on that thread.
    [[nodiscard]] static std::shared_ptr<Target> attach(AppState& state);

    // Any thread. Drops the task once the window's state is gone.
    void post(Task task);

private:
    class Receiver;

    void forget();

    std::mutex mutex_;
    Receiver* receiver_ = nullptr;  // guarded by mutex_
};

class KioskUi::Target::Receiver final : public QObject {
public:
    Receiver(AppState& state, std::shared_ptr<Target> target)
        : QObject(&state), state_(state), target_(std::move(target)) {}
    ~Receiver() override { target_->forget(); }

    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;

protected:
    // UI thread. The receiver is a child of the state, so the state is alive here.
    bool event(QEvent* event) override {
        taking_over(event);
        if (event->type() != TaskEvent::kType) {
            return QObject::event(event);
        }
        static_cast<TaskEvent*>(event)->run(state_);
        return true;
    }

private:
    AppState& state_;
    std::shared_ptr<Target> target_;
};

std::shared_ptr<KioskUi::Target> KioskUi::Target::attach(AppState& state) {
    Q_ASSERT_X(QThread::currentThread() == state.thread(), "KioskUi",
               "the bridge must be made on the thread that owns the window's state");
    auto target = std::make_shared<Target>();
    auto* receiver = new Receiver(state, target);  // owned by `state`
    const std::lock_guard lock(target->mutex_);
    target->receiver_ = receiver;
    return target;
}

void KioskUi::Target::post(Task task) {
    const std::lock_guard lock(mutex_);
    if (receiver_ == nullptr) {
        return;
    }
    // Qt delivers posted events one at a time, in the order they were posted, on the receiver's
    // thread, and keeps them until that thread's event loop runs if it has not started yet.
    auto* event = new TaskEvent(std::move(task));
    handing_over(event);
    QCoreApplication::postEvent(receiver_, event);
}

void KioskUi::Target::forget() {
    const std::lock_guard lock(mutex_);
    receiver_ = nullptr;
}

KioskUi::KioskUi(AppState& state) : target_(Target::attach(state)) {}

void KioskUi::set_screen(Screen screen) {
    target_->post([screen](AppState& state) { state.set_screen(to_qml(screen)); });
}

void KioskUi::show_idle() {
    target_->post([](AppState& state) {
        state.set_notice(QString());
        state.set_screen(qml::ScreenEnum::Idle);
    });
}

void KioskUi::show_unknown_card() {
    target_->post([](AppState& state) {
        state.set_notice(QStringLiteral("Karte unbekannt"));
        state.set_screen(qml::ScreenEnum::Idle);
    });
}

void KioskUi::show_balance(const std::string& name, const std::string& balance) {
    target_->post(
        [name = QString::fromStdString(name), balance = QString::fromStdString(balance)](AppState& state) {
            state.set_customer_name(name);
            state.set_balance_text(balance);
            state.set_screen(qml::ScreenEnum::Amount);
        });
}

void KioskUi::show_result(ResultKind kind, const std::string& text) {
    target_->post([kind, text = QString::fromStdString(text)](AppState& state) {
        state.set_result_kind(to_qml(kind));
        state.set_result_text(text);
        state.set_screen(qml::ScreenEnum::Result);
    });
}

}  // namespace plenko
