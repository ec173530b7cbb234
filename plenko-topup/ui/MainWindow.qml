import QtQuick
import QtQuick.Window
import Plenko.Kiosk
// Qt Quick has a Screen type of its own, which shadows the kiosk's Screen enumeration depending on
// the order of imports; the qualified name is unambiguous.
import Plenko.Kiosk as Kiosk

// The kiosk's one window. It shows exactly one screen, chosen by AppState.screen. Each slot is a
// Loader that is active only while its screen is chosen, so a change of screen destroys the old
// screen and builds the new one afresh, while writing the same value again keeps the screen and
// its local state.
Window {
    id: window

    title: "Plenko \u2014 Aufladen"
    width: 1024
    height: 600
    minimumWidth: 1024
    maximumWidth: 1024
    minimumHeight: 600
    maximumHeight: 600
    color: "#0f172a"

    Loader {
        objectName: "idleSlot"
        anchors.fill: parent
        active: AppState.screen === Kiosk.Screen.Idle
        sourceComponent: IdleScreen {}
    }

    Loader {
        objectName: "amountSlot"
        anchors.fill: parent
        active: AppState.screen === Kiosk.Screen.Amount
        sourceComponent: AmountFlow {}
    }

    Loader {
        objectName: "waitingSlot"
        anchors.fill: parent
        active: AppState.screen === Kiosk.Screen.Waiting
        sourceComponent: WaitingScreen {}
    }

    Loader {
        objectName: "resultSlot"
        anchors.fill: parent
        active: AppState.screen === Kiosk.Screen.Result
        // A tap anywhere on the result screen ends the result pause.
        sourceComponent: MouseArea {
            objectName: "resultTouchArea"
            onClicked: AppState.cancel()

            ResultScreen {
                anchors.fill: parent
            }
        }
    }
}
