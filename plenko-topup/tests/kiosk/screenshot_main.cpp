// kiosk-screenshot: renders each state of the kiosk window to a PNG file through whatever Qt
// platform is in use (offscreen in the build), for review and for the documentation.
//
// Usage: kiosk-screenshot <output directory>
// Exit status 0 when every picture was written with the window's size, 1 otherwise.

#include <QtQml/qqmlextensionplugin.h>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QtPlugin>

#include <cstdio>
#include <functional>

#include "plenko-topup/src/app_state.hpp"
#include "plenko-topup/src/main_window.hpp"

Q_IMPORT_QML_PLUGIN(PlenkoKioskPlugin)

namespace {

using namespace plenko;

// Each state differs from the one before, so the window renders at least one new frame for it.
struct Shot {
    const char* file;
    std::function<void(AppState&, QQuickWindow&)> set_up;
    // Frames to wait for after the change; more where an animation has to get under way, such as
    // the busy indicator's arc.
    int settle_frames = 1;
};

void show_result(AppState& state, qml::ResultKindEnum::Value kind, const char* text) {
    state.set_result_kind(kind);
    state.set_result_text(QString::fromUtf8(text));
    state.set_screen(qml::ScreenEnum::Result);
}

// Sets a local property of the amount screen the window shows, such as its page.
void set_on_amount_screen(QQuickWindow& window, const char* property, const QVariant& value) {
    auto* slot = window.findChild<QQuickItem*>(QStringLiteral("amountSlot"));
    auto* screen = slot == nullptr ? nullptr : slot->property("item").value<QQuickItem*>();
    if (screen != nullptr) {
        screen->setProperty(property, value);
    }
}

const Shot kShots[] = {
    {"idle.png", [](AppState& state, QQuickWindow&) { state.set_screen(qml::ScreenEnum::Idle); }},
    {"idle-unknown-card.png",
     [](AppState& state, QQuickWindow&) {
         state.set_notice(QStringLiteral("Karte unbekannt"));
         state.set_screen(qml::ScreenEnum::Idle);
     }},
    {"amount-balance.png",
     [](AppState& state, QQuickWindow&) {
         state.set_customer_name(QStringLiteral("Anna"));
         state.set_balance_text(QStringLiteral("12.50"));
         state.set_screen(qml::ScreenEnum::Amount);
     }},
    {"amount-tiles.png",
     [](AppState&, QQuickWindow& window) {
         set_on_amount_screen(window, "step", static_cast<int>(qml::FlowStepEnum::Tiles));
     }},
    {"amount-keypad.png",
     [](AppState&, QQuickWindow& window) {
         set_on_amount_screen(window, "entry", 1500);
         set_on_amount_screen(window, "step", static_cast<int>(qml::FlowStepEnum::Keypad));
     }},
    {"waiting.png", [](AppState& state, QQuickWindow&) { state.set_screen(qml::ScreenEnum::Waiting); }, 20},
    {"result-success.png",
     [](AppState& state, QQuickWindow&) { show_result(state, qml::ResultKindEnum::Success, "37.50"); }},
    {"result-success-no-balance.png",
     [](AppState& state, QQuickWindow&) { show_result(state, qml::ResultKindEnum::Success, ""); }},
    {"result-failed.png",
     [](AppState& state, QQuickWindow&) { show_result(state, qml::ResultKindEnum::Failed, ""); }},
    {"result-unconfirmed.png",
     [](AppState& state, QQuickWindow&) { show_result(state, qml::ResultKindEnum::Unconfirmed, ""); }},
    {"result-error.png",
     [](AppState& state, QQuickWindow&) { show_result(state, qml::ResultKindEnum::Error, ""); }},
};

constexpr int kFrameWaitMs = 10000;

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: kiosk-screenshot <output directory>\n");
        return 1;
    }
    const QString output_dir = QString::fromLocal8Bit(argv[1]);
    int qt_argc = 1;
    QGuiApplication app(qt_argc, argv);
    if (!QDir().mkpath(output_dir)) {
        std::fprintf(stderr, "cannot create %s\n", argv[1]);
        return 1;
    }

    QQmlEngine engine;
    auto created = create_main_window(engine);
    if (!created) {
        std::fprintf(stderr, "Error: %s\n", qPrintable(created.error()));
        return 1;
    }
    QQuickWindow& window = *created->window;
    AppState& state = *created->state;
    // The amounts of a typical configuration, as the program sets them at start.
    state.set_amount_tiles({{QStringLiteral("5,00 €"), 500},
                            {QStringLiteral("10,00 €"), 1000},
                            {QStringLiteral("20,00 €"), 2000}});
    state.set_min_cents(500);
    state.set_max_cents(20000);
    int frames = 0;
    QObject::connect(&window, &QQuickWindow::frameSwapped, &window, [&] { ++frames; });
    window.show();

    bool all_written = true;
    for (const Shot& shot : kShots) {
        shot.set_up(state, window);
        const int before = frames;
        if (!QTest::qWaitFor([&] { return frames >= before + shot.settle_frames; }, kFrameWaitMs)) {
            std::fprintf(stderr, "%s: the window rendered no frames\n", shot.file);
            all_written = false;
            continue;
        }
        const QImage image = window.grabWindow();
        const QString path = QDir(output_dir).filePath(QString::fromLatin1(shot.file));
        if (image.size() != QSize(1024, 600) || !image.save(path)) {
            std::fprintf(stderr, "%s: not written (picture %dx%d)\n", qPrintable(path), image.width(),
                         image.height());
            all_written = false;
            continue;
        }
        std::fprintf(stdout, "%s\n", qPrintable(path));
    }
    created->window.reset();
    return all_written ? 0 : 1;
}
