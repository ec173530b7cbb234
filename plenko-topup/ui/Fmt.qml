pragma Singleton
import QtQml

// Money as the customer reads it: 1234 cents are "12,34 €". Exact for every int: whole euros
// are rounded toward minus infinity and the remainder is always 0 to 99, so -5 cents give
// "-1,95 €".
QtObject {
    function euros(cents: int): string {
        const whole = Math.floor(cents / 100);
        const rest = cents - whole * 100;
        return whole + "," + (rest < 10 ? "0" : "") + rest + " \u20ac";
    }
}
