#pragma once
// The checks that every form runs on the texts it hands to a worker: amounts, delays, gas caps,
// addresses and contract-call arguments. Each check takes the field's caption (as the form shows it)
// and the text, and returns the toast to show, or an empty text when the input is acceptable.
// Emptiness is the forms' own first check; these checks expect a non-empty text unless they say so.
//
// The worker reads these texts (amount "0.23" / "40%" / "0.5-0.8", delay "10" / "10-100", gas in gwei,
// "0" = the chain's current price); the checks accept only what it reads the way the user meant:
// no signs, no exponents, no zero amounts, no reversed ranges, no percentages above 100.
#include <QString>

namespace inputcheck {

// A field's text as a form takes it: without the spaces around it, so a text of only spaces is empty
// (and refused or defaulted as an empty field is), and no space ever reaches the worker.
inline QString entered(const QString& text) { return text.trimmed(); }

// Which amount forms a field accepts.
enum AmountForm : unsigned {
    fixedAmount = 1,     // "0.23"
    percentAmount = 2,   // "40%" (above 0, at most 100)
    rangeAmount = 4,     // "0.5-0.8" (0 < a <= b)
    zeroAllowed = 8,     // a fixed amount may be 0 (the ETH value sent with a contract call)
    anyAmount = fixedAmount | percentAmount | rangeAmount,
};

QString amount(const QString& field, const QString& text, unsigned forms = anyAmount);
// Whole seconds >= 0, or a range "a-b" of whole seconds with a <= b.
QString delay(const QString& field, const QString& text);
// A gas cap in gwei; empty is allowed (the chain's current price). wholeGwei: only whole numbers.
// Otherwise decimals are allowed; "0" means the current price, any other zero ("0.0") is refused, since
// no price ever meets a cap of zero.
QString gas(const QString& field, const QString& text, bool wholeGwei = false);
// "0x" and 40 hex digits; a mixed-case address must carry a valid EIP-55 checksum.
QString address(const QString& field, const QString& text);
// "0x" followed by an even number of hex digits.
QString hexData(const QString& field, const QString& text);
// Contract-call arguments: items "type,value" separated by ";". Address values must be addresses,
// integer values whole numbers, bytes values hex data.
QString dataInput(const QString& field, const QString& text);

// Helpers the checks share (also for callers that only need a yes or no).
bool isDecimal(const QString& text);        // "12", "0.5", ".5"; no sign, no exponent
bool isAddress(const QString& text);        // with a valid checksum when mixed-case

} // namespace inputcheck
