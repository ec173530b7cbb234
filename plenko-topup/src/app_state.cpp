/*
 * Holds what the kiosk's screens show and tells them when it changes. The plain setters of
 * AppState store a value and emit its signal only if it differs, while the tiles live in a list
 * model that is replaced as a whole. In the other direction, amount_chosen and cancel pass the
 * customer's decision to the installed handlers. Nothing here locks, so calls from several threads
 * at once are not supported.
 */
#include "plenko-topup/src/app_state.hpp"

#include <utility>

namespace plenko {

// Renumbering an enumerator on one side only stops the build here. A new enumerator needs its own
// line, since these checks cover just the listed ones.
static_assert(qml::ScreenEnum::Idle == static_cast<int>(Screen::Idle));
static_assert(qml::ScreenEnum::Amount == static_cast<int>(Screen::Amount));
static_assert(qml::ScreenEnum::Waiting == static_cast<int>(Screen::Waiting));
static_assert(qml::ScreenEnum::Result == static_cast<int>(Screen::Result));
static_assert(qml::ResultKindEnum::Success == static_cast<int>(ResultKind::Success));
static_assert(qml::ResultKindEnum::Failed == static_cast<int>(ResultKind::Failed));
static_assert(qml::ResultKindEnum::Unconfirmed == static_cast<int>(ResultKind::Unconfirmed));
static_assert(qml::ResultKindEnum::Error == static_cast<int>(ResultKind::Error));

qml::ScreenEnum::Value to_qml(Screen screen) {
    switch (screen) {
        case Screen::Idle: return qml::ScreenEnum::Idle;
        case Screen::Amount: return qml::ScreenEnum::Amount;
        case Screen::Waiting: return qml::ScreenEnum::Waiting;
        case Screen::Result: return qml::ScreenEnum::Result;
    }
    // Reached only by a value outside the enumeration. The switch has no default label, so
    // compilers can warn when a new enumerator is not handled.
    return qml::ScreenEnum::Idle;
}

qml::ResultKindEnum::Value to_qml(ResultKind kind) {
    switch (kind) {
        case ResultKind::Success: return qml::ResultKindEnum::Success;
        case ResultKind::Failed: return qml::ResultKindEnum::Failed;
        case ResultKind::Unconfirmed: return qml::ResultKindEnum::Unconfirmed;
        case ResultKind::Error: return qml::ResultKindEnum::Error;
    }
    // A value outside the enumeration shows as an error, never as a successful payment.
    return qml::ResultKindEnum::Error;
}

AmountTileModel::AmountTileModel(QObject* parent) : QAbstractListModel(parent) {}

int AmountTileModel::rowCount(const QModelIndex& parent) const {
    // A flat list: only the invisible root has rows.
    return parent.isValid() ? 0 : count();
}

QVariant AmountTileModel::data(const QModelIndex& index, int role) const {
    // A valid index has no negative row, so only the upper bound is tested; get() takes a bare int
    // and must test both.
    if (!index.isValid() || index.parent().isValid() || index.row() >= count()) {
        return {};
    }
    const AmountStep& step = steps_.at(index.row());
    switch (role) {
        case LabelRole: return step.label;
        case CentsRole: return step.cents;
        default: return {};
    }
}

QHash<int, QByteArray> AmountTileModel::roleNames() const {
    // These names match the keys that get() returns and assign() reads; a rename has to reach all
    // three.
    return {{LabelRole, "label"}, {CentsRole, "cents"}};
}

QVariantMap AmountTileModel::get(int row) const {
    if (row < 0 || row >= count()) {
        return {};
    }
    const AmountStep& step = steps_.at(row);
    return {{QStringLiteral("label"), step.label}, {QStringLiteral("cents"), step.cents}};
}

void AmountTileModel::set_steps(QList<AmountStep> steps) {
    // Compared before the move overwrites the old list. Replacing three tiles with three others
    // resets the model but emits no countChanged.
    const bool count_changes = steps.size() != steps_.size();
    beginResetModel();
    steps_ = std::move(steps);
    endResetModel();
    if (count_changes) {
        emit countChanged();
    }
}

void AmountTileModel::assign(const QVariantList& entries) {
    QList<AmountStep> steps;
    steps.reserve(entries.size());
    for (const QVariant& entry : entries) {
        const QVariantMap fields = entry.toMap();
        bool numeric = false;
        // Text that holds a number converts as well: "500" gives 500, "abc" gives 0. An entry that
        // is no map still adds a row, with an empty label and 0 cents, so later entries keep their
        // positions.
        const int cents = fields.value(QStringLiteral("cents")).toInt(&numeric);
        steps.append({fields.value(QStringLiteral("label")).toString(), numeric ? cents : 0});
    }
    set_steps(std::move(steps));
}

// The model is a member and also a QObject child. It is destroyed before the QObject base and
// leaves the child list then, so it is not deleted twice.
AppState::AppState(QObject* parent) : QObject(parent), amount_tiles_(this) {}

namespace {

// Writes `value` into `field` and reports whether that changed anything.
template <class T>
bool assign_changed(T& field, const T& value) {
    if (field == value) {
        return false;
    }
    field = value;
    return true;
}

}  // namespace

void AppState::set_screen(qml::ScreenEnum::Value screen) {
    // The field is written before the signal goes out, so a handler that reads screen() gets the
    // new value. The other compared setters work the same way.
    if (assign_changed(screen_, screen)) {
        emit screenChanged();
    }
}

// Unlike the other property setters, this emits even when the new list equals the old one.
void AppState::set_amount_tiles(QList<AmountStep> steps) {
    amount_tiles_.set_steps(std::move(steps));
    // The model object stays the same; the signal makes bindings that picked single entries
    // through get() read them again.
    emit amount_tilesChanged();
}

void AppState::set_min_cents(int cents) {
    if (assign_changed(min_cents_, cents)) {
        emit min_centsChanged();
    }
}

void AppState::set_max_cents(int cents) {
    if (assign_changed(max_cents_, cents)) {
        emit max_centsChanged();
    }
}

void AppState::set_customer_name(const QString& name) {
    if (assign_changed(customer_name_, name)) {
        emit customer_nameChanged();
    }
}

void AppState::set_balance_text(const QString& text) {
    if (assign_changed(balance_text_, text)) {
        emit balance_textChanged();
    }
}

void AppState::set_notice(const QString& text) {
    if (assign_changed(notice_, text)) {
        emit noticeChanged();
    }
}

void AppState::set_result_kind(qml::ResultKindEnum::Value kind) {
    if (assign_changed(result_kind_, kind)) {
        emit result_kindChanged();
    }
}

void AppState::set_result_text(const QString& text) {
    if (assign_changed(result_text_, text)) {
        emit result_textChanged();
    }
}

void AppState::set_amount_chosen_handler(std::function<void(qint32)> handler) {
    on_amount_chosen_ = std::move(handler);
}

void AppState::set_cancel_handler(std::function<void()> handler) {
    on_cancel_ = std::move(handler);
}

void AppState::amount_chosen(int cents) const {
    // Calling an empty std::function would throw, hence the test. The amount goes on as it came,
    // without a check against min_cents_ or max_cents_.
    if (on_amount_chosen_) {
        on_amount_chosen_(cents);
    }
}

void AppState::cancel() const {
    if (on_cancel_) {
        on_cancel_();
    }
}

}  // namespace plenko
