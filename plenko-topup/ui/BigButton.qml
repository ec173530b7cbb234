import QtQuick
import QtQuick.Layouts

// A filled, rounded button with a white one-line label. The page that places it decides its size
// and position. A tap is a press and a release inside the button; `clicked` follows the release.
Item {
    id: button

    property string text: ""
    property color color: "#3b82f6"
    property int font_size: 24
    readonly property bool pressed: touch.containsPress

    signal clicked()

    // The shade shown while a finger is down on a button of colour `base`: the HSV value divided
    // by 1.2 with hue and saturation kept. Scaling the value alone scales red, green and blue by
    // the same factor, so each 8-bit channel is multiplied by 5/6 and rounded half up. Qt.darker
    // works on a truncated integer HSV form and can land one step off (#334155 would become
    // #2a3647 instead of #2b3647).
    function pressedShade(base: color): color {
        const scaled = channel => Math.round(Math.round(channel * 255) * 5 / 6) / 255;
        return Qt.rgba(scaled(base.r), scaled(base.g), scaled(base.b), base.a);
    }

    implicitHeight: 56
    Layout.minimumHeight: 56

    Rectangle {
        objectName: "fill"
        anchors.fill: parent
        radius: 16
        border.width: 0
        color: button.pressed ? button.pressedShade(button.color) : button.color
    }

    Text {
        objectName: "label"
        anchors.fill: parent
        text: button.text
        textFormat: Text.PlainText
        font.pixelSize: button.font_size
        color: "#ffffff"
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }

    MouseArea {
        id: touch
        objectName: "touch"
        anchors.fill: parent
        onClicked: button.clicked()
    }
}
