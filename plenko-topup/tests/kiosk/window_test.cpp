// The real window on the offscreen platform: what its first frame shows, and whether the waiting
// screen's busy indicator can be seen on the window's background.

#include <QColor>
#include <QImage>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <thread>

#include "plenko-topup/src/app_state.hpp"
#include "plenko-topup/src/kiosk_ui.hpp"
#include "plenko-topup/src/main_window.hpp"
#include "plenko-topup/tests/kiosk/qt_printers.hpp"

namespace plenko {
namespace {

constexpr int kWaitMs = 10000;

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto created = create_main_window(engine_);
        ASSERT_TRUE(created) << created.error().toStdString();
        window_ = std::move(*created);
    }

    void TearDown() override { window_.window.reset(); }

    QQuickWindow& window() { return *window_.window; }
    AppState& state() { return *window_.state; }

    // The item of the screen slot `slot` currently shows, or null.
    QQuickItem* screen_in(const char* slot) {
        auto* loader = window().findChild<QQuickItem*>(QString::fromLatin1(slot));
        return loader == nullptr ? nullptr : loader->property("item").value<QQuickItem*>();
    }

    QQmlEngine engine_;
    MainWindow window_;
};

TEST_F(WindowTest, AChangePostedBeforeTheLoopRunsIsInTheFirstFrame) {
    KioskUi ui(state());
    std::thread([&] { ui.show_unknown_card(); }).join();

    QString first_frame_notice;
    bool first_frame = false;
    QObject::connect(
        &window(), &QQuickWindow::frameSwapped, &window(),
        [&] {
            first_frame = true;
            if (QQuickItem* idle = screen_in("idleSlot")) {
                if (auto* notice = idle->findChild<QQuickItem*>(QStringLiteral("notice"))) {
                    first_frame_notice = notice->property("text").toString();
                }
            }
        },
        Qt::SingleShotConnection);
    window().show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return first_frame; }, kWaitMs));
    EXPECT_EQ(first_frame_notice, QStringLiteral("Karte unbekannt"));
}

// WCAG contrast ratio of two opaque colours.
double contrast(const QColor& a, const QColor& b) {
    const auto luminance = [](const QColor& colour) {
        const auto channel = [](double value) {
            return value <= 0.03928 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) +
               0.0722 * channel(colour.blueF());
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

TEST_F(WindowTest, TheBusyIndicatorStandsOutFromTheBackground) {
    state().set_screen(qml::ScreenEnum::Waiting);
    int frames = 0;
    QObject::connect(&window(), &QQuickWindow::frameSwapped, &window(), [&] { ++frames; });
    window().show();
    // A few frames into the animation, so that the arc has been drawn.
    ASSERT_TRUE(QTest::qWaitFor([&] { return frames >= 3; }, kWaitMs));

    QQuickItem* waiting = screen_in("waitingSlot");
    ASSERT_NE(waiting, nullptr);
    auto* spinner = waiting->findChild<QQuickItem*>(QStringLiteral("spinner"));
    ASSERT_NE(spinner, nullptr);
    const QRectF box = spinner->mapRectToScene(QRectF(0, 0, spinner->width(), spinner->height()));
    const QImage image = window().grabWindow();
    ASSERT_FALSE(image.isNull());

    const QColor background(0x0f, 0x17, 0x2a);
    int visible = 0;
    for (int y = static_cast<int>(box.top()); y < static_cast<int>(box.bottom()); ++y) {
        for (int x = static_cast<int>(box.left()); x < static_cast<int>(box.right()); ++x) {
            if (contrast(image.pixelColor(x, y), background) >= 3.0) {
                ++visible;
            }
        }
    }
    // Even at its shortest the arc covers close to a hundred of the 4096 pixels; an indicator drawn
    // in a dark colour leaves next to none that reach 3:1 against the background.
    EXPECT_GE(visible, 40) << "pixels of the indicator with a contrast of at least 3:1";
}

}  // namespace
}  // namespace plenko
