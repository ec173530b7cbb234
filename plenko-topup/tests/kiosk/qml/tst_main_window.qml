import QtQuick
import QtQuick.Window
import QtTest
import Plenko.Kiosk
import Plenko.Kiosk as Kiosk

TestCase {
    id: testCase
    name: "MainWindow"
    when: windowShown

    Component {
        id: mainWindow
        MainWindow {}
    }

    readonly property var slotNames: ["idleSlot", "amountSlot", "waitingSlot", "resultSlot"]

    function init() {
        AppState.screen = Kiosk.Screen.Idle;
        AppState.notice = "";
        AppState.result_kind = ResultKind.Success;
        AppState.result_text = "";
        Probe.reset();
    }

    function shownWindow() {
        const window = createTemporaryObject(mainWindow, testCase);
        verify(window);
        window.show();
        tryVerify(() => window.visible && window.width === 1024);
        waitForRendering(window.contentItem);
        return window;
    }

    function slot(window, screen) {
        return findChild(window.contentItem, slotNames[screen]);
    }

    function test_window_description() {
        const window = shownWindow();
        compare(window.title, "Plenko \u2014 Aufladen");
        compare(window.width, 1024);
        compare(window.height, 600);
        compare(window.minimumWidth, 1024);
        compare(window.maximumWidth, 1024);
        compare(window.minimumHeight, 600);
        compare(window.maximumHeight, 600);
        verify(Qt.colorEqual(window.color, "#0f172a"), window.color);
        verify(window.visibility !== Window.FullScreen);
        verify(!(window.flags & Qt.FramelessWindowHint), "frameless");
        verify(!(window.flags & Qt.WindowStaysOnTopHint), "always on top");
    }

    function test_starts_on_the_idle_screen() {
        const window = shownWindow();
        const idle = slot(window, Kiosk.Screen.Idle).item;
        verify(idle);
        compare(findChild(idle, "prompt").text, "Karte auflegen");
        compare(findChild(idle, "notice").text, "");
    }

    function test_shows_exactly_the_chosen_screen_data() {
        return [
            { tag: "Idle", screen: Kiosk.Screen.Idle },
            { tag: "Amount", screen: Kiosk.Screen.Amount },
            { tag: "Waiting", screen: Kiosk.Screen.Waiting },
            { tag: "Result", screen: Kiosk.Screen.Result }
        ];
    }

    function test_shows_exactly_the_chosen_screen(data) {
        const window = shownWindow();
        AppState.screen = data.screen;
        for (let screen = Kiosk.Screen.Idle; screen <= Kiosk.Screen.Result; ++screen) {
            const loader = slot(window, screen);
            compare(loader.active, screen === data.screen, slotNames[screen] + " active");
            if (screen !== data.screen)
                compare(loader.item, null, slotNames[screen] + " holds no screen");
        }
        const chosen = slot(window, data.screen).item;
        verify(chosen, "the chosen screen is built");
        compare(chosen.width, 1024);
        compare(chosen.height, 600);
        const origin = chosen.mapToItem(window.contentItem, 0, 0);
        compare(origin.x, 0);
        compare(origin.y, 0);
    }

    function test_a_change_of_screen_builds_a_new_screen() {
        const window = shownWindow();
        const first = slot(window, Kiosk.Screen.Idle).item;
        AppState.screen = Kiosk.Screen.Waiting;
        const waiting = slot(window, Kiosk.Screen.Waiting).item;
        verify(waiting);
        AppState.screen = Kiosk.Screen.Idle;
        const second = slot(window, Kiosk.Screen.Idle).item;
        verify(second);
        verify(second !== first, "the idle screen was built afresh");
        AppState.screen = Kiosk.Screen.Waiting;
        verify(slot(window, Kiosk.Screen.Waiting).item !== waiting, "the waiting screen was built afresh");
    }

    function test_writing_the_same_screen_keeps_it_data() {
        return [
            { tag: "Idle", screen: Kiosk.Screen.Idle },
            { tag: "Amount", screen: Kiosk.Screen.Amount },
            { tag: "Waiting", screen: Kiosk.Screen.Waiting },
            { tag: "Result", screen: Kiosk.Screen.Result }
        ];
    }

    function test_writing_the_same_screen_keeps_it(data) {
        const window = shownWindow();
        AppState.screen = data.screen;
        const before = slot(window, data.screen).item;
        verify(before);
        // A mark of the screen instance's own, which a new instance would not carry.
        before.objectName = "marked";
        AppState.screen = data.screen;
        const after = slot(window, data.screen).item;
        verify(after === before);
        compare(after.objectName, "marked");
    }

    function test_the_amount_screen_keeps_its_page_and_entry_until_the_screen_changes() {
        const window = shownWindow();
        AppState.screen = Kiosk.Screen.Amount;
        const amount = slot(window, Kiosk.Screen.Amount).item;
        amount.step = FlowStep.Keypad;
        amount.entry = 1500;
        AppState.screen = Kiosk.Screen.Amount;
        compare(slot(window, Kiosk.Screen.Amount).item.step, FlowStep.Keypad);
        compare(slot(window, Kiosk.Screen.Amount).item.entry, 1500);

        AppState.screen = Kiosk.Screen.Idle;
        AppState.screen = Kiosk.Screen.Amount;
        const fresh = slot(window, Kiosk.Screen.Amount).item;
        compare(fresh.step, FlowStep.BalanceView);
        compare(fresh.entry, 0);
    }

    function test_touch_data() {
        return [
            { tag: "idle centre", screen: Kiosk.Screen.Idle, x: 512, y: 300, cancels: 0 },
            { tag: "idle corner", screen: Kiosk.Screen.Idle, x: 3, y: 3, cancels: 0 },
            { tag: "waiting centre", screen: Kiosk.Screen.Waiting, x: 512, y: 300, cancels: 0 },
            { tag: "waiting on the spinner", screen: Kiosk.Screen.Waiting, x: 512, y: 240, cancels: 0 },
            { tag: "result centre", screen: Kiosk.Screen.Result, x: 512, y: 300, cancels: 1 },
            { tag: "result top left", screen: Kiosk.Screen.Result, x: 1, y: 1, cancels: 1 },
            { tag: "result bottom right", screen: Kiosk.Screen.Result, x: 1022, y: 598, cancels: 1 }
        ];
    }

    function test_touch(data) {
        const window = shownWindow();
        AppState.screen = data.screen;
        const screenItem = slot(window, data.screen).item;
        mouseClick(window.contentItem, data.x, data.y);
        compare(Probe.cancels, data.cancels);
        compare(Probe.amounts, []);
        compare(AppState.screen, data.screen, "no screen changes the screen itself");
        verify(slot(window, data.screen).item === screenItem);
    }

    function test_each_tap_on_the_result_screen_reports_cancel() {
        const window = shownWindow();
        AppState.screen = Kiosk.Screen.Result;
        mouseClick(window.contentItem, 200, 100);
        mouseClick(window.contentItem, 800, 500);
        compare(Probe.cancels, 2);
    }

    function test_a_press_that_leaves_the_result_screen_is_no_tap() {
        const window = shownWindow();
        AppState.screen = Kiosk.Screen.Result;
        mousePress(window.contentItem, 512, 300);
        mouseMove(window.contentItem, 512, 700);
        mouseRelease(window.contentItem, 512, 700);
        compare(Probe.cancels, 0);
    }
}
