// The number parser and the number texts. Input: one control byte (bit 0:
// decimal comma; the rest: a precision for the general form), then the text.
//
// Checks: the two parser entries agree and refuse with the system's message;
// an accepted value is finite; 17 digits and the scientific form read back
// to the same double; the general form at any precision is the correctly
// rounded value and fits its buffer. The same formatter checks run on the
// text's first eight bytes taken as a double, so every bit pattern is met.
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "fuzzfile.h"
#include "numtext.h"
#include "stypes.h"

using namespace simvane;
using simvane::fuzz::Finding;

namespace {

std::string Show(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

bool ReadsBack(const std::string& text, const NumFormat& fmt, double expected) {
    double back = 0;
    return TryStrToFloat(text, fmt, back) && back == expected;
}

void CheckFormats(double value, int digits, const NumFormat& fmt) {
    // Exactly the documented buffer size, so a longer text is an overflow the
    // sanitizer sees.
    const auto buf = std::make_unique<char[]>(MaxNumTextLength);
    const std::size_t n = FormatGeneralTo(buf.get(), value, digits, fmt);
    const std::string general(buf.get(), n);
    if (!std::isfinite(value)) return;

    if (!ReadsBack(FormatGeneral(value, 17, fmt), fmt, value))
        Finding("17 digits do not read back: " + Show(value));
    const std::string scientific = FormatScientific(value, fmt);
    if (scientific.size() > 24 || !ReadsBack(scientific, fmt, value))
        Finding("scientific form does not read back: " + Show(value) + " as " + scientific);

    // The correctly rounded value at this precision, from the C library's
    // exact conversion; a rounding that leaves the double range is not compared.
    char reference[64];
    std::snprintf(reference, sizeof reference, "%.*e", digits - 1, value);
    const double rounded = std::strtod(reference, nullptr);
    if (!std::isfinite(rounded)) return;
    double parsed = 0;
    if (!TryStrToFloat(general, fmt, parsed) || parsed != rounded)
        Finding("general form at " + std::to_string(digits) + " digits: " + Show(value) +
                " written as " + general + ", correctly rounded " + reference);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const bool comma = (data[0] & 1) != 0;
    const int digits = 1 + (data[0] >> 1) % 17;
    const NumFormat fmt = comma ? NumFormat{',', '.'} : NumFormat{'.', ','};
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

    double value = 0;
    const bool accepted = TryStrToFloat(text, fmt, value);
    try {
        const double again = StrToFloat(text, fmt);
        if (!accepted || std::memcmp(&again, &value, sizeof value) != 0)
            Finding("StrToFloat and TryStrToFloat disagree");
    } catch (const EConvertError& e) {
        if (accepted) Finding("StrToFloat refuses what TryStrToFloat accepts");
        if (e.Message() != "\"" + std::string(text) + "\" is an invalid float")
            Finding("refusal message: " + e.Message());
    }
    if (accepted) {
        if (!std::isfinite(value)) Finding("the parser accepted a value outside the range");
        CheckFormats(value, digits, fmt);
    }

    try {
        (void)StrToInt(text);
    } catch (const EConvertError& e) {
        if (e.Message() != "\"" + std::string(text) + "\" is an invalid integer")
            Finding("integer refusal message: " + e.Message());
    }
    try {
        const double plain = ReadPlainNumber(text);
        if (!std::isfinite(plain)) Finding("the plain reader accepted a value outside the range");
    } catch (const EInOutError&) {
    }

    if (text.size() >= sizeof(double)) {
        double raw = 0;
        std::memcpy(&raw, text.data(), sizeof raw);
        CheckFormats(raw, digits, fmt);
    }
    return 0;
}
