#include "numtext.h"

#include <langinfo.h>
#include <locale.h>

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <system_error>

#include "stypes.h"

namespace simvane {

namespace {

// Significant digits of a value rounded to at most 17 digits, trailing zeros
// dropped, with the decimal exponent of the first digit: value = d.ddd x 10^exp.
struct Decimal {
    char digits[24];
    int count;
    int exp;
};

// Parses the exponent that std::to_chars writes after 'e' ("+03", "-324").
int ParseCharsExponent(const char* p, const char* end) {
    const bool negative = *p == '-';
    ++p;
    int e = 0;
    for (; p < end; ++p) e = e * 10 + (*p - '0');
    return negative ? -e : e;
}

// Splits the text of std::to_chars in scientific form ("d.ddde+XX" or "de+XX",
// no sign) into its digits and exponent, dropping trailing zeros.
void SplitScientific(const char* text, const char* end, Decimal& d) {
    d.count = 0;
    const char* p = text;
    for (; *p != 'e'; ++p) {
        if (*p != '.') d.digits[d.count++] = *p;
    }
    d.exp = ParseCharsExponent(p + 1, end);
    while (d.count > 1 && d.digits[d.count - 1] == '0') --d.count;
}

// Correct rounding of the exact binary value: the library's precision form.
void RoundExact(double magnitude, int precision, Decimal& d) {
    char text[48];
    const auto r = std::to_chars(text, text + sizeof text, magnitude, std::chars_format::scientific,
                                 precision - 1);
    SplitScientific(text, r.ptr, d);
}

// Correct rounding through the shortest round-trip digits, for precision <= 15
// and normal values. Shortest digits that fit the precision are already the
// rounded result: a grid of 15 significant digits is coarser than the spacing
// of normal doubles. Longer ones are rounded as a digit string, which is exact
// because a rounding boundary between them and the exact value would be a
// shorter (or closer) round-trip text; only a digit string ending exactly
// on a tie needs the exact digits.
void RoundFast(double magnitude, int precision, Decimal& d) {
    char text[48];
    const auto r =
        std::to_chars(text, text + sizeof text, magnitude, std::chars_format::scientific);
    SplitScientific(text, r.ptr, d);
    if (d.count <= precision) return;
    if (d.count == precision + 1 && d.digits[precision] == '5') {
        RoundExact(magnitude, precision, d);
        return;
    }
    const bool up = d.digits[precision] >= '5';
    d.count = precision;
    if (up) {
        int i = precision - 1;
        while (i >= 0 && d.digits[i] == '9') --i;
        if (i < 0) {
            d.digits[0] = '1';
            d.count = 1;
            ++d.exp;
            return;
        }
        ++d.digits[i];
        d.count = i + 1;
    }
    while (d.count > 1 && d.digits[d.count - 1] == '0') --d.count;
}

// Powers of ten that doubles hold exactly.
constexpr double ExactPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                 1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr int MaxExactPow10 = 22;
constexpr int MaxScaledPrecision = 9;

// Correct rounding by scaling, for precision <= 9 and normal values: the value
// times an exact power of ten, m = value x 10^(precision-1-exp), is one
// rounding away from its exact product, within about 1e-7 of it, so rounding m
// to a whole number gives the correctly rounded digits unless m lies within
// that distance of a half. Those cases, and scales without an exact power,
// return false for the exact path.
bool RoundScaled(double magnitude, int precision, Decimal& d) {
    std::uint64_t bits;
    std::memcpy(&bits, &magnitude, sizeof bits);
    // magnitude lies in [2^(b-1), 2^b) for the biased exponent field b - 1022.
    const int binaryExp = static_cast<int>((bits >> 52) & 0x7FF) - 1022;
    // floor((b - 1) x log10(2)) in integers: the decimal exponent or one less.
    int exp = ((binaryExp - 1) * 78913) >> 18;
    const double upper = ExactPow10[precision];
    double m = 0;
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int shift = precision - 1 - exp;
        if (shift > MaxExactPow10 || -shift > MaxExactPow10) return false;
        m = shift >= 0 ? magnitude * ExactPow10[shift] : magnitude / ExactPow10[-shift];
        if (m < upper) break;
        ++exp;
    }
    auto n = static_cast<std::uint64_t>(m);  // m is positive: truncation is the floor
    const double fraction = m - static_cast<double>(n);
    if (fraction > 0.5 - 1e-6 && fraction < 0.5 + 1e-6) return false;
    if (fraction > 0.5) ++n;
    const auto lower = static_cast<std::uint64_t>(ExactPow10[precision - 1]);
    if (n == static_cast<std::uint64_t>(upper)) {
        n = lower;
        ++exp;
    }
    if (n < lower) return false;
    int count = precision;
    while (count > 1 && n % 10 == 0) {
        n /= 10;
        --count;
    }
    for (int k = count - 1; k >= 0; --k) {
        d.digits[k] = static_cast<char>('0' + n % 10);
        n /= 10;
    }
    d.count = count;
    d.exp = exp;
    return true;
}

// A value near the largest double can round up to a text beyond the range,
// which every reader refuses as overflow. Rounding went up there, so the text
// one unit lower in its last digit is the nearest one inside the range.
void KeepInRange(Decimal& d, int precision) {
    if (d.exp < DBL_MAX_10_EXP) return;
    char text[48];
    char* p = text;
    *p++ = d.digits[0];
    *p++ = '.';
    for (int k = 1; k < d.count; ++k) *p++ = d.digits[k];
    *p++ = 'e';
    p = std::to_chars(p, text + sizeof text, d.exp).ptr;
    double back = 0;
    if (std::from_chars(text, p, back).ec != std::errc::result_out_of_range) return;
    for (int k = d.count; k < precision; ++k) d.digits[k] = '0';
    d.count = precision;
    int i = precision - 1;
    while (d.digits[i] == '0') d.digits[i--] = '9';
    --d.digits[i];
    while (d.count > 1 && d.digits[d.count - 1] == '0') --d.count;
}

char* CopyText(char* out, const char* text) {
    const std::size_t n = std::strlen(text);
    std::memcpy(out, text, n);
    return out + n;
}

// Writes the names of the values that have no digits; returns null for a finite value.
char* WriteSpecial(char* out, double value) {
    if (std::isnan(value)) return CopyText(out, "Nan");
    if (std::isinf(value)) return CopyText(out, value > 0 ? "+Inf" : "-Inf");
    return nullptr;
}

std::string ConversionMessage(std::string_view text, const char* tail) {
    std::string message;
    message.reserve(text.size() + 24);
    message += '"';
    message += text;
    message += '"';
    message += tail;
    return message;
}

bool IsBlankOrControl(char c) {
    return static_cast<unsigned char>(c) <= ' ' || c == '\x7f';
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && IsBlankOrControl(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlankOrControl(text.back())) text.remove_suffix(1);
    return text;
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// The grammar of a number: sign, digits with one optional point (at least one
// digit), optional exponent with sign and at least one digit. `text` is
// trimmed; `point` is the decimal separator in use. Converts to the nearest
// double; refuses values beyond the double range and accepts underflow.
bool ParseNumber(std::string_view text, char point, double& value) {
    std::size_t i = 0;
    const std::size_t n = text.size();
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    const std::size_t start = i;

    // Decimal position of the first non-zero digit, to tell overflow from underflow.
    long long intDigits = 0;  // digits before the point, leading zeros skipped
    long long fracZeros = 0;  // zeros after the point before the first non-zero digit
    bool nonZeroSeen = false;
    std::size_t digits = 0;
    for (; i < n && IsDigit(text[i]); ++i, ++digits) {
        if (text[i] != '0') nonZeroSeen = true;
        if (nonZeroSeen) ++intDigits;
    }
    std::size_t pointAt = n;
    if (i < n && text[i] == point) {
        pointAt = i++;
        for (; i < n && IsDigit(text[i]); ++i, ++digits) {
            if (!nonZeroSeen && text[i] == '0') ++fracZeros;
            if (text[i] != '0') nonZeroSeen = true;
        }
    }
    if (digits == 0) return false;
    long long exponent = 0;
    if (i < n && (text[i] == 'E' || text[i] == 'e')) {
        ++i;
        bool expNegative = false;
        if (i < n && (text[i] == '+' || text[i] == '-')) expNegative = text[i++] == '-';
        const std::size_t expStart = i;
        for (; i < n && IsDigit(text[i]); ++i) {
            if (exponent < 1'000'000'000'000LL) exponent = exponent * 10 + (text[i] - '0');
        }
        if (i == expStart) return false;
        if (expNegative) exponent = -exponent;
    }
    if (i != n) return false;
    if (!nonZeroSeen) {
        value = negative ? -0.0 : 0.0;
        return true;
    }

    // std::from_chars wants a full stop and no plus sign.
    std::string_view body = text.substr(start);
    char local[64];
    std::string heap;
    if (pointAt != n && point != '.') {
        char* copy = local;
        if (body.size() > sizeof local) {
            heap.assign(body);
            copy = heap.data();
        } else {
            std::memcpy(local, body.data(), body.size());
        }
        copy[pointAt - start] = '.';
        body = std::string_view(copy, body.size());
    }
    double magnitude = 0;
    const auto r = std::from_chars(body.data(), body.data() + body.size(), magnitude,
                                   std::chars_format::general);
    if (r.ptr != body.data() + body.size()) return false;
    if (r.ec == std::errc::result_out_of_range) {
        const long long lead = intDigits > 0 ? intDigits - 1 : -fracZeros - 1;
        if (exponent + lead >= 0) return false;
        magnitude = 0;  // underflow: the nearest double is zero
    } else if (r.ec != std::errc()) {
        return false;
    }
    value = negative ? -magnitude : magnitude;
    return true;
}

// Applies the separator rules, trims, and parses.
bool ParseFieldText(std::string_view text, const NumFormat& fmt, double& value) {
    if (fmt.ThousandSeparator != fmt.DecimalSeparator &&
        text.find(fmt.ThousandSeparator) != std::string_view::npos)
        return false;
    if (fmt.DecimalSeparator != '.' && text.find('.') != std::string_view::npos) return false;
    return ParseNumber(Trim(text), fmt.DecimalSeparator, value);
}

}  // namespace

std::size_t FormatGeneralTo(char* buf, double value, int digits, const NumFormat& fmt) {
    if (char* end = WriteSpecial(buf, value)) return static_cast<std::size_t>(end - buf);
    if (value == 0) {
        buf[0] = '0';
        return 1;
    }
    const int precision = std::clamp(digits, 1, 17);
    const double magnitude = std::fabs(value);
    Decimal d;
    const bool normal = magnitude >= DBL_MIN;
    if (normal && precision <= MaxScaledPrecision && RoundScaled(magnitude, precision, d)) {
        // done
    } else if (normal && precision <= 15) {
        RoundFast(magnitude, precision, d);
    } else {
        RoundExact(magnitude, precision, d);
    }
    KeepInRange(d, precision);

    char* out = buf;
    if (value < 0) *out++ = '-';
    if (d.exp >= -5 && d.exp <= precision - 1) {
        if (d.exp >= 0) {
            const int whole = d.exp + 1;
            for (int k = 0; k < whole; ++k) *out++ = k < d.count ? d.digits[k] : '0';
            if (d.count > whole) {
                *out++ = fmt.DecimalSeparator;
                for (int k = whole; k < d.count; ++k) *out++ = d.digits[k];
            }
        } else {
            *out++ = '0';
            *out++ = fmt.DecimalSeparator;
            for (int k = -1; k > d.exp; --k) *out++ = '0';
            for (int k = 0; k < d.count; ++k) *out++ = d.digits[k];
        }
    } else {
        *out++ = d.digits[0];
        if (d.count > 1) {
            *out++ = fmt.DecimalSeparator;
            for (int k = 1; k < d.count; ++k) *out++ = d.digits[k];
        }
        *out++ = 'E';
        out = std::to_chars(out, out + 8, d.exp).ptr;
    }
    return static_cast<std::size_t>(out - buf);
}

std::string FormatGeneral(double value, int digits, const NumFormat& fmt) {
    char buf[MaxNumTextLength];
    return std::string(buf, FormatGeneralTo(buf, value, digits, fmt));
}

bool GeneralFormValue(double value, int digits, double& shown) {
    if (value == 0) {
        shown = 0;  // the text is "0", whatever the sign
        return true;
    }
    const double magnitude = std::fabs(value);
    if (digits < 1 || digits > MaxScaledPrecision || !(magnitude >= DBL_MIN) ||
        !(magnitude <= DBL_MAX))
        return false;
    Decimal d;
    if (!RoundScaled(magnitude, digits, d)) return false;
    // The text's value is n x 10^k for the digits n; with n and 10^k exact
    // doubles one multiplication or division rounds it as a reader does.
    double n = 0;
    for (int i = 0; i < d.count; ++i) n = n * 10 + (d.digits[i] - '0');
    const int k = d.exp - (d.count - 1);
    if (k > MaxExactPow10 || -k > MaxExactPow10) return false;
    const double m = k >= 0 ? n * ExactPow10[k] : n / ExactPow10[-k];
    shown = value < 0 ? -m : m;
    return true;
}

std::string FormatScientific(double value, const NumFormat& fmt) {
    char buf[MaxNumTextLength];
    if (char* end = WriteSpecial(buf, value)) return std::string(buf, end);
    char* out = buf;
    if (value < 0) *out++ = '-';
    const double magnitude = std::fabs(value);  // -0 is written as 0
    char text[48];
    const auto r =
        std::to_chars(text, text + sizeof text, magnitude, std::chars_format::scientific, 16);
    const char* e = std::find(text, r.ptr, 'e');
    for (const char* p = text; p < e; ++p) *out++ = *p == '.' ? fmt.DecimalSeparator : *p;
    const int exp = ParseCharsExponent(e + 1, r.ptr);
    const int absExp = exp < 0 ? -exp : exp;
    *out++ = 'E';
    *out++ = exp < 0 ? '-' : '+';
    *out++ = static_cast<char>('0' + absExp / 100);
    *out++ = static_cast<char>('0' + absExp / 10 % 10);
    *out++ = static_cast<char>('0' + absExp % 10);
    return std::string(buf, out);
}

bool TryStrToFloat(std::string_view text, const NumFormat& fmt, double& value) {
    return ParseFieldText(text, fmt, value);
}

double StrToFloat(std::string_view text, const NumFormat& fmt) {
    double value = 0;
    if (!ParseFieldText(text, fmt, value))
        throw EConvertError(ConversionMessage(text, " is an invalid float"));
    return value;
}

int StrToInt(std::string_view text) {
    const std::string_view t = Trim(text);
    std::size_t i = 0;
    if (!t.empty() && (t[0] == '+' || t[0] == '-')) i = 1;
    const bool allDigits =
        i < t.size() && std::all_of(t.begin() + static_cast<std::ptrdiff_t>(i), t.end(), IsDigit);
    int value = 0;
    if (allDigits) {
        // from_chars takes the minus sign itself but not a plus sign.
        const char* first = t.data() + (t[0] == '+' ? 1 : 0);
        const auto r = std::from_chars(first, t.data() + t.size(), value);
        if (r.ec == std::errc() && r.ptr == t.data() + t.size()) return value;
    }
    throw EConvertError(ConversionMessage(text, " is an invalid integer"));
}

NumFormat LocaleNumFormat(const char* name) {
    const locale_t locale = ::newlocale(LC_NUMERIC_MASK, name, static_cast<locale_t>(nullptr));
    if (locale == static_cast<locale_t>(nullptr)) return {};
    const std::string decimal = ::nl_langinfo_l(RADIXCHAR, locale);
    const std::string group = ::nl_langinfo_l(THOUSEP, locale);
    ::freelocale(locale);
    NumFormat fmt;
    if (decimal.size() != 1 || decimal[0] == '.' || static_cast<unsigned char>(decimal[0]) > 127)
        return fmt;
    fmt.DecimalSeparator = decimal[0];
    const bool usable =
        group.size() == 1 && group[0] > ' ' && static_cast<unsigned char>(group[0]) <= 127;
    fmt.ThousandSeparator = usable ? group[0] : fmt.DecimalSeparator;
    return fmt;
}

double ReadPlainNumber(std::string_view token) {
    double value = 0;
    if (!ParseNumber(token, '.', value)) throw EInOutError(msg::InvalidInput);
    return value;
}

}  // namespace simvane
