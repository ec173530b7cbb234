#pragma once

// The kiosk window's shared state: the one object the screens read and the application writes.
// AppState lives on the UI thread; other threads change it only through KioskUi. The screens
// report the customer's decisions through its two callbacks, whose handlers the application
// installs.

#include <QtQml/qqmlregistration.h>
#include <QAbstractListModel>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>

#include "plenko-topup/src/ui.hpp"

namespace plenko {

// The screens compare against these enumerations, so QML needs them with the numeric values of
// Screen and ResultKind in ui.hpp; the static_asserts in app_state.cpp keep both in step. They are
// int-sized on purpose: the QML engine reads enumeration properties as int.
namespace qml {

// Qt Quick has a Screen type of its own that can shadow this one, depending on the order of the
// imports; QML files therefore also import the module "as Kiosk" and write Kiosk.Screen.Idle.
namespace ScreenEnum {
Q_NAMESPACE
QML_NAMED_ELEMENT(Screen)
enum Value { Idle = 0, Amount = 1, Waiting = 2, Result = 3 };
Q_ENUM_NS(Value)
}  // namespace ScreenEnum

namespace ResultKindEnum {
Q_NAMESPACE
QML_NAMED_ELEMENT(ResultKind)
enum Value { Success = 0, Failed = 1, Unconfirmed = 2, Error = 3 };
Q_ENUM_NS(Value)
}  // namespace ResultKindEnum

// The page inside the amount screen; each amount screen keeps its own.
namespace FlowStepEnum {
Q_NAMESPACE
QML_NAMED_ELEMENT(FlowStep)
enum Value { BalanceView = 0, Tiles = 1, Keypad = 2 };
Q_ENUM_NS(Value)
}  // namespace FlowStepEnum

}  // namespace qml

[[nodiscard]] qml::ScreenEnum::Value to_qml(Screen screen);
[[nodiscard]] qml::ResultKindEnum::Value to_qml(ResultKind kind);

// One amount tile: what it shows and the cents a press on it reports.
struct AmountStep {
    QString label;
    qint32 cents = 0;

    friend bool operator==(const AmountStep&, const AmountStep&) = default;
};

// The QML engine derives from the types it registers, so AmountTileModel and AppState are not
// final.

// The amount tiles as a list model with the roles `label` and `cents`. The application sets the
// list as a whole; `count` and `get(row)` let a screen pick single entries by position.
class AmountTileModel : public QAbstractListModel {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role { LabelRole = Qt::UserRole + 1, CentsRole };

    explicit AmountTileModel(QObject* parent = nullptr);

    [[nodiscard]] int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    [[nodiscard]] int count() const { return static_cast<int>(steps_.size()); }
    [[nodiscard]] const QList<AmountStep>& steps() const { return steps_; }
    // {label, cents} of the entry at `row`; an empty map when there is none.
    Q_INVOKABLE QVariantMap get(int row) const;

    void set_steps(QList<AmountStep> steps);
    // The same from a list of {label, cents} maps, for the window's tests and tools, which set
    // up tiles from QML. Entries without a numeric `cents` get 0.
    Q_INVOKABLE void assign(const QVariantList& entries);

signals:
    void countChanged();

private:
    QList<AmountStep> steps_;
};

class AppState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

    // Signals keep Qt's <property>Changed names so that QML's on<Property>Changed handlers and
    // SignalSpy find them.
    Q_PROPERTY(plenko::qml::ScreenEnum::Value screen READ screen WRITE set_screen NOTIFY screenChanged)
    Q_PROPERTY(plenko::AmountTileModel* amount_tiles READ amount_tiles NOTIFY amount_tilesChanged)
    Q_PROPERTY(int min_cents READ min_cents WRITE set_min_cents NOTIFY min_centsChanged)
    Q_PROPERTY(int max_cents READ max_cents WRITE set_max_cents NOTIFY max_centsChanged)
    Q_PROPERTY(QString customer_name READ customer_name WRITE set_customer_name NOTIFY customer_nameChanged)
    Q_PROPERTY(QString balance_text READ balance_text WRITE set_balance_text NOTIFY balance_textChanged)
    Q_PROPERTY(QString notice READ notice WRITE set_notice NOTIFY noticeChanged)
    Q_PROPERTY(plenko::qml::ResultKindEnum::Value result_kind READ result_kind WRITE set_result_kind NOTIFY
                   result_kindChanged)
    Q_PROPERTY(QString result_text READ result_text WRITE set_result_text NOTIFY result_textChanged)

public:
    static constexpr qint32 kDefaultMaxCents = 20000;

    explicit AppState(QObject* parent = nullptr);

    [[nodiscard]] qml::ScreenEnum::Value screen() const { return screen_; }
    [[nodiscard]] AmountTileModel* amount_tiles() { return &amount_tiles_; }
    [[nodiscard]] int min_cents() const { return min_cents_; }
    [[nodiscard]] int max_cents() const { return max_cents_; }
    [[nodiscard]] QString customer_name() const { return customer_name_; }
    [[nodiscard]] QString balance_text() const { return balance_text_; }
    [[nodiscard]] QString notice() const { return notice_; }
    [[nodiscard]] qml::ResultKindEnum::Value result_kind() const { return result_kind_; }
    [[nodiscard]] QString result_text() const { return result_text_; }

    // A write that does not change the value emits nothing, so nothing on screen changes.
    void set_screen(qml::ScreenEnum::Value screen);
    void set_amount_tiles(QList<AmountStep> steps);
    void set_min_cents(int cents);
    void set_max_cents(int cents);
    void set_customer_name(const QString& name);
    void set_balance_text(const QString& text);
    void set_notice(const QString& text);
    void set_result_kind(qml::ResultKindEnum::Value kind);
    void set_result_text(const QString& text);

    // Handlers of the two callbacks, called on the UI thread. A later installation replaces the
    // earlier one; a callback without a handler does nothing.
    void set_amount_chosen_handler(std::function<void(qint32)> handler);
    void set_cancel_handler(std::function<void()> handler);

    // The callbacks the screens invoke.
    Q_INVOKABLE void amount_chosen(int cents) const;
    Q_INVOKABLE void cancel() const;

signals:
    void screenChanged();
    void amount_tilesChanged();
    void min_centsChanged();
    void max_centsChanged();
    void customer_nameChanged();
    void balance_textChanged();
    void noticeChanged();
    void result_kindChanged();
    void result_textChanged();

private:
    qml::ScreenEnum::Value screen_ = qml::ScreenEnum::Idle;
    AmountTileModel amount_tiles_;
    int min_cents_ = 0;
    int max_cents_ = kDefaultMaxCents;
    QString customer_name_;
    QString balance_text_;
    QString notice_;
    qml::ResultKindEnum::Value result_kind_ = qml::ResultKindEnum::Success;
    QString result_text_;
    std::function<void(qint32)> on_amount_chosen_;
    std::function<void()> on_cancel_;
};

}  // namespace plenko
