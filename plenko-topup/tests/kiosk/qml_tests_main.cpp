// Qt Quick Test runner for the window's QML: every tst_*.qml under qml/ gets its own engine with
// the kiosk's module, and the real AppState with handlers that record what the screens report.

#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest/quicktest.h>
#include <QObject>
#include <QQmlContext>
#include <QQmlEngine>
#include <QVariantList>
#include <QtPlugin>

#include "plenko-topup/src/app_state.hpp"
#include "plenko-topup/src/main_window.hpp"

Q_IMPORT_QML_PLUGIN(PlenkoKioskPlugin)

namespace {

// What the window reported through AppState's callbacks, for the tests to read as `Probe`.
class CallbackProbe : public QObject {
    Q_OBJECT
    Q_PROPERTY(int cancels READ cancels NOTIFY changed)
    Q_PROPERTY(QVariantList amounts READ amounts NOTIFY changed)

public:
    using QObject::QObject;

    int cancels() const { return cancels_; }
    QVariantList amounts() const { return amounts_; }

    Q_INVOKABLE void reset() {
        cancels_ = 0;
        amounts_.clear();
        emit changed();
    }

    void record_cancel() {
        ++cancels_;
        emit changed();
    }

    void record_amount(int cents) {
        amounts_.append(cents);
        emit changed();
    }

signals:
    void changed();

private:
    int cancels_ = 0;
    QVariantList amounts_;
};

class Setup : public QObject {
    Q_OBJECT

public slots:
    void qmlEngineAvailable(QQmlEngine* engine) {
        auto* probe = new CallbackProbe(engine);
        engine->rootContext()->setContextProperty(QStringLiteral("Probe"), probe);
        plenko::AppState* state = plenko::app_state_of(*engine);
        if (state == nullptr) {
            qFatal("the kiosk module's AppState is not available");
        }
        state->set_cancel_handler([probe] { probe->record_cancel(); });
        state->set_amount_chosen_handler([probe](qint32 cents) { probe->record_amount(cents); });
    }
};

}  // namespace

QUICK_TEST_MAIN_WITH_SETUP(kiosk, Setup)

#include "qml_tests_main.moc"
