import QtQuick
import Plenko.Kiosk

// The amount screen: the balance first, then the amount tiles, and a keypad for a custom amount.
// It reports the customer's decision only through AppState's callbacks and never changes the
// screen itself. The page step, the keypad entry and the auto-close timer belong to the screen,
// so they survive the page switches, which destroy the old page and build the new one.
Item {
    id: flow

    property int step: FlowStep.BalanceView
    property int entry: 0

    width: 1024
    height: 600

    // Reports cancel every 8 seconds while the balance page is shown. It starts with the screen,
    // as the balance page comes first, and nothing on the page restarts it.
    Timer {
        objectName: "autoClose"
        interval: 8000
        repeat: true
        running: flow.step === FlowStep.BalanceView
        onTriggered: AppState.cancel()
    }

    Loader {
        objectName: "page"
        anchors.fill: parent
        sourceComponent: {
            switch (flow.step) {
            case FlowStep.BalanceView:
                return balancePage;
            case FlowStep.Tiles:
                return tilesPage;
            case FlowStep.Keypad:
                return keypadPage;
            }
            return null;
        }
    }

    Component {
        id: balancePage

        AmountBalancePage {
            objectName: "balancePage"
            onProceed: flow.step = FlowStep.Tiles
        }
    }

    Component {
        id: tilesPage

        AmountTilesPage {
            objectName: "tilesPage"
            onCustomAmountRequested: flow.step = FlowStep.Keypad
        }
    }

    Component {
        id: keypadPage

        AmountKeypadPage {
            objectName: "keypadPage"
            entry: flow.entry
            onEntryEdited: edited => flow.entry = edited
            onBack: {
                flow.entry = 0;
                flow.step = FlowStep.Tiles;
            }
        }
    }
}
