// Number text: the general and scientific forms and the value parser. Every
// writer and reader of numbers goes through here.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace simvane {

// The system's regional separators; the desktop program takes them from the locale.
struct NumFormat {
    char DecimalSeparator = '.';
    char ThousandSeparator = ',';
};

// The separators of a locale by its name, "" for the one the environment
// names (LC_ALL, LC_NUMERIC, LANG), as a program takes them at start-up; the
// process's own locale is not changed. A locale with the full stop gives the
// default format, whatever its grouping; a decimal separator that is not one
// ASCII character gives the full stop. A thousands separator that the number
// text cannot hold (none, a blank, a non-ASCII one) is taken as the decimal
// separator, which turns the refusal of texts holding it off. A locale the
// system does not have gives the default format.
NumFormat LocaleNumFormat(const char* name = "");

// Files are data, not display: every file is written and read with the full
// stop, whatever the locale (the driver and output files separate their
// fields with commas). The locale's separators are for the windows.
inline constexpr NumFormat FileNumFormat{'.', ','};

// Precisions in use: times in the results 17, driver file and editors 15,
// result values 8, the Present Time box 5.
inline constexpr int TimeDigits = 17;
inline constexpr int DriverDigits = 15;
inline constexpr int ValueDigits = 8;
inline constexpr int PresentTimeDigits = 5;

// Longest text any of the forms below produces, without a terminating zero.
inline constexpr std::size_t MaxNumTextLength = 32;

// General form with at most `digits` significant digits (1..17), correctly
// rounded from the double's exact value: positional when the decimal exponent
// after rounding lies in -5 .. digits-1, trailing zeros and a trailing separator
// removed; otherwise mantissa, "E", "-" only for a negative exponent, exponent
// without leading zeros. NaN is "Nan", infinities "+Inf" and "-Inf", -0 is "0".
// Writes into buf (at least MaxNumTextLength chars) and returns the length.
std::size_t FormatGeneralTo(char* buf, double value, int digits, const NumFormat& fmt);
std::string FormatGeneral(double value, int digits, const NumFormat& fmt);

// The value that the value parser reads back from the general form of `value`
// with `digits` (at most 9) significant digits, found without making the text:
// the number that a table cell of that form shows. Returns false where this
// shortcut cannot tell (values that are not finite or not normal, roundings
// too close to a tie, exponents far from 1); the caller then reads the text.
bool GeneralFormValue(double value, int digits, double& shown);

// Scientific form: sign only when negative, one digit, separator, 16 digits,
// "E", exponent sign always, three exponent digits (1.0000000000000000E+003).
// Correctly rounded; -0 is written as 0; NaN and infinities as in the general form.
std::string FormatScientific(double value, const NumFormat& fmt);

// The value parser. Refuses a text holding the thousands separator (when it
// differs from the decimal separator) or, when the decimal separator is not a
// full stop, a full stop; trims blanks and control characters at both ends;
// then requires: optional sign, digits with an optional decimal separator and
// further digits (at least one digit), optional E/e with optional sign and at
// least one digit. Values beyond the double range are refused. A refused text
// raises EConvertError "\"<text as given>\" is an invalid float".
double StrToFloat(std::string_view text, const NumFormat& fmt);

// Same as StrToFloat but reports through the return value (no message built).
bool TryStrToFloat(std::string_view text, const NumFormat& fmt, double& value);

// Whole-number conversion: optional sign and decimal digits (blanks and control
// characters at both ends trimmed); values outside the 32-bit range are refused
// rather than wrapped. A refused text raises EConvertError
// "\"<text>\" is an invalid integer".
int StrToInt(std::string_view text);

// The plain number reader of the parameter file's residual: the parser's
// grammar with a full stop as the only decimal point and no separators. The
// text must already be one token. Refusal raises EInOutError "Invalid input".
double ReadPlainNumber(std::string_view token);

}  // namespace simvane
