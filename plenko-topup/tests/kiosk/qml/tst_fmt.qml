import QtQuick
import QtTest
import Plenko.Kiosk

TestCase {
    name: "Fmt"

    function test_euros_data() {
        return [
            { tag: "zero", cents: 0, text: "0,00 \u20ac" },
            { tag: "one digit", cents: 5, text: "0,05 \u20ac" },
            { tag: "seven", cents: 7, text: "0,07 \u20ac" },
            { tag: "below ten of a euro", cents: 109, text: "1,09 \u20ac" },
            { tag: "whole euro", cents: 100, text: "1,00 \u20ac" },
            { tag: "euros and cents", cents: 1234, text: "12,34 \u20ac" },
            { tag: "default maximum", cents: 20000, text: "200,00 \u20ac" },
            { tag: "largest below thousand", cents: 99999, text: "999,99 \u20ac" },
            { tag: "no thousands separator", cents: 123456, text: "1234,56 \u20ac" },
            { tag: "largest int", cents: 2147483647, text: "21474836,47 \u20ac" },
            { tag: "negative cents floor", cents: -5, text: "-1,95 \u20ac" },
            { tag: "negative one cent", cents: -1, text: "-1,99 \u20ac" },
            { tag: "negative whole euro", cents: -100, text: "-1,00 \u20ac" },
            { tag: "negative euros and cents", cents: -1234, text: "-13,66 \u20ac" },
            { tag: "smallest int", cents: -2147483648, text: "-21474837,52 \u20ac" }
        ];
    }

    function test_euros(data) {
        compare(Fmt.euros(data.cents), data.text);
    }
}
