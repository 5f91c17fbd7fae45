/*
 * Tests the conversion between doubles and text. FormatGeneral and FormatGeneralTo write a value
 * with a given number of significant digits, either positionally or with an E exponent.
 * FormatScientific writes a fixed 17-digit mantissa with a three-digit exponent. StrToFloat,
 * TryStrToFloat, StrToInt and ReadPlainNumber read text back under the separators of a NumFormat.
 * Fixed tables pin the exact texts. Randomised runs compare each digit string with a correctly
 * rounded printf reference and check that the formatted text, the GeneralFormValue shortcut and
 * the parser all agree on the same double.
 */
#include <gtest/gtest.h>

#include <cfenv>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "numtext.h"
#include "stypes.h"

namespace simvane {
namespace {

// The first member is the decimal separator and the second the thousands separator. Comma swaps
// them.
const NumFormat Point{'.', ','};
const NumFormat Comma{',', '.'};

struct GeneralCase {
    double value;
    int digits;
    const char* text;
};

TEST(NumText, GeneralFormWritesTheDocumentedTexts) {
    const double inf = std::numeric_limits<double>::infinity();
    // The form is positional when the exponent after rounding lies in [-5, digits-1], otherwise E.
    // Trailing zeros are dropped. For example, 99999999.5 at 8 digits rounds to 1.0000000E8, and
    // exponent 8 > 7 gives "1E8". 0.0000099999999999 rounds to exponent -5 and stays "0.00001".
    const GeneralCase cases[] = {
        // Times: 17 digits.
        {0, 17, "0"},
        {-0.0, 17, "0"},
        {12, 17, "12"},
        {0.5, 17, "0.5"},
        {1000, 17, "1000"},
        {0.1, 17, "0.10000000000000001"},
        {0.00001, 17, "0.000010000000000000001"},
        {1e20, 17, "1E20"},
        {2.5e-7, 17, "2.4999999999999999E-7"},
        {1e16, 17, "10000000000000000"},
        {1e17, 17, "1E17"},
        {DBL_MAX, 17, "1.7976931348623157E308"},
        {-1.5, 17, "-1.5"},
        // Result values: 8 digits, the exponent after rounding decides the form.
        {12.345678912, 8, "12.345679"},
        {123456789, 8, "1.2345679E8"},
        {99999999.5, 8, "1E8"},
        {99999994, 8, "99999994"},
        {0.00001, 8, "0.00001"},
        {0.000001, 8, "1E-6"},
        {0.0000099999999999, 8, "0.00001"},
        {0.0000099999, 8, "9.9999E-6"},
        {-0.000123456789, 8, "-0.00012345679"},
        {-1.5e-10, 8, "-1.5E-10"},
        {1.0 / 3, 8, "0.33333333"},
        {2.0 / 3, 8, "0.66666667"},
        {0.99999999, 8, "0.99999999"},
        {0.999999995, 8, "1"},
        {5e-324, 8, "4.9406565E-324"},
        {2.2250738585072014e-308, 8, "2.2250739E-308"},
        // Driver and editor values: 15 digits.
        {12, 15, "12"},
        {0.1, 15, "0.1"},
        {0, 15, "0"},
        {1e15, 15, "1E15"},
        {2e-6, 15, "2E-6"},
        {999999999999999.9, 15, "1E15"},
        {123456789012345, 15, "123456789012345"},
        {0.1 + 0.2, 15, "0.3"},
        {-2.5, 15, "-2.5"},
        // Present time: 5 digits.
        {1234.56, 5, "1234.6"},
        {12345.6, 5, "12346"},
        {123456, 5, "1.2346E5"},
        // Exact binary ties go to the even digit.
        {0.125, 2, "0.12"},
        {0.375, 2, "0.38"},
        {2.5, 1, "2"},
        {3.5, 1, "4"},
        // Values without digits.
        {std::nan(""), 8, "Nan"},
        {inf, 17, "+Inf"},
        {-inf, 15, "-Inf"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FormatGeneral(c.value, c.digits, Point), c.text)
            << c.value << " at " << c.digits << " digits";
    }
}

TEST(NumText, GeneralFormUsesTheDecimalSeparatorAndNoThousandsSeparator) {
    // The Comma format changes only the decimal mark. Even 1234567.5 gets no grouping.
    EXPECT_EQ(FormatGeneral(0.5, 8, Comma), "0,5");
    EXPECT_EQ(FormatGeneral(1.25e-7, 8, Comma), "1,25E-7");
    EXPECT_EQ(FormatGeneral(1234567.5, 15, Comma), "1234567,5");
    EXPECT_EQ(FormatGeneral(1234567, 15, Comma), "1234567");
}

TEST(NumText, GeneralFormToReturnsTheLengthItWrote) {
    char buf[MaxNumTextLength];
    // The buffer is filled with 'x' so the test can see that nothing, not even a terminating zero,
    // is written past the n returned characters. This assumes MaxNumTextLength exceeds the 24
    // characters written here.
    std::memset(buf, 'x', sizeof buf);
    const std::size_t n = FormatGeneralTo(buf, -1.2345678901234567e-300, 17, Point);
    EXPECT_EQ(std::string(buf, n), "-1.2345678901234568E-300");
    EXPECT_EQ(buf[n], 'x');
}

TEST(NumText, ScientificFormWritesSeventeenDigitsAndThreeExponentDigits) {
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {1000, "1.0000000000000000E+003"},     {-0.125, "-1.2500000000000000E-001"},
        {0, "0.0000000000000000E+000"},        {-0.0, "0.0000000000000000E+000"},
        {0.1, "1.0000000000000001E-001"},      {2.0 / 3, "6.6666666666666663E-001"},
        {1e-300, "1.0000000000000000E-300"},   {DBL_MAX, "1.7976931348623157E+308"},
        {-5e-324, "-4.9406564584124654E-324"}, {12345678901234567890.0, "1.2345678901234567E+019"},
    };
    // Every text has one leading digit, 16 after the separator, 'E', an exponent sign and three
    // exponent digits. Negative zero loses its sign.
    for (const auto& c : cases) EXPECT_EQ(FormatScientific(c.value, Point), c.text) << c.value;
    EXPECT_EQ(FormatScientific(-0.125, Comma), "-1,2500000000000000E-001");
    EXPECT_EQ(FormatScientific(std::nan(""), Point), "Nan");
    EXPECT_EQ(FormatScientific(-std::numeric_limits<double>::infinity(), Point), "-Inf");
    // The smallest denormal with its sign is the longest text: 1 + 18 + 1 + 1 + 3 = 24 characters.
    EXPECT_LE(FormatScientific(-5e-324, Point).size(), 24u);
}

// The fast rounding through the shortest digits must agree with exact
// rounding. The reference is the C library's exact conversion.
struct Rounded {
    // Values are compared as digit strings. Because trailing zeros are dropped, 1.50 and 1.5
    // compare equal.
    std::string digits;  // significant digits, trailing zeros dropped
    int exp = 0;         // decimal exponent of the first digit
};

Rounded ReferenceRounding(double magnitude, int digits) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*e", digits - 1, magnitude);
    // A text beyond the largest double is replaced by the one rounded toward zero.
    if (std::isinf(std::strtod(text, nullptr))) {
        std::fesetround(FE_TOWARDZERO);
        std::snprintf(text, sizeof text, "%.*e", digits - 1, magnitude);
        std::fesetround(FE_TONEAREST);
    }
    Rounded r;
    const char* p = text;
    // Collects the mantissa digits up to the 'e', skipping the point. atoi then reads the signed
    // exponent after it.
    for (; *p != 'e'; ++p) {
        if (*p != '.') r.digits += *p;
    }
    r.exp = std::atoi(p + 1);
    while (r.digits.size() > 1 && r.digits.back() == '0') r.digits.pop_back();
    return r;
}

// Reads digits and exponent back from a general-form text (sign removed).
Rounded ReadGeneral(const std::string& text) {
    // Requires at least one nonzero digit, since find_first_not_of would return npos for zero.
    // ExpectCorrectlyRounded skips zeros for this reason.
    Rounded r;
    const std::size_t e = text.find('E');
    const std::string mantissa = text.substr(0, e);
    const std::size_t point = mantissa.find('.');
    const std::string whole = mantissa.substr(0, point);
    const std::string all = whole + (point == std::string::npos ? "" : mantissa.substr(point + 1));
    const std::size_t first = all.find_first_not_of('0');
    r.digits = all.substr(first);
    while (r.digits.size() > 1 && r.digits.back() == '0') r.digits.pop_back();
    // The exponent is the place of the first nonzero digit relative to the units digit, plus any E
    // exponent. For "0.00012345679", whole is "0" and first is 4, giving 1-1-4 = -4. For
    // "1.2346E5" it gives 0+5.
    r.exp = static_cast<int>(whole.size()) - 1 - static_cast<int>(first);
    if (e != std::string::npos) r.exp += std::atoi(text.c_str() + e + 1);
    return r;
}

void ExpectCorrectlyRounded(double value, int digits) {
    const double magnitude = std::fabs(value);
    // NaN, the infinities and both zeros have no significant digits to compare.
    if (!std::isfinite(value) || magnitude == 0) return;
    std::string text = FormatGeneral(value, digits, Point);
    // A minus sign must lead the text exactly when the value is negative.
    ASSERT_EQ(text[0] == '-', value < 0) << text;
    if (value < 0) text.erase(0, 1);
    const Rounded expected = ReferenceRounding(magnitude, digits);
    const Rounded got = ReadGeneral(text);
    ASSERT_EQ(got.digits, expected.digits) << value << " at " << digits << ": " << text;
    ASSERT_EQ(got.exp, expected.exp) << value << " at " << digits << ": " << text;
    // Mirrors the form rule: 1E-6 at 8 digits has exponent -6 and must carry an E, while 0.00001
    // must not.
    const bool positional = expected.exp >= -5 && expected.exp <= digits - 1;
    ASSERT_EQ(text.find('E') == std::string::npos, positional) << text;
}

TEST(NumText, GeneralFormIsCorrectlyRoundedForManyValues) {
    // The fixed seed makes each run draw the same values, so a failure repeats.
    std::mt19937_64 rng(20261213);
    std::uniform_real_distribution<double> unit(1.0, 10.0);
    std::uniform_int_distribution<int> scale(-12, 14);
    for (const int digits : {1, 5, 8, 15, 16, 17}) {
        for (int k = 0; k < 60000; ++k) {
            // Any bit pattern: denormals, huge and tiny values.
            const std::uint64_t bits = rng();
            double any;
            std::memcpy(&any, &bits, sizeof any);
            ExpectCorrectlyRounded(any, digits);
            // Denormals with few significant bits, whose shortest texts are short.
            const std::uint64_t small = bits >> 40;
            // Shifting right by 40 clears the sign and exponent fields, leaving at most 24 low
            // mantissa bits. The result is a small denormal, or zero, which is skipped.
            double denormal;
            std::memcpy(&denormal, &small, sizeof denormal);
            ExpectCorrectlyRounded(denormal, digits);
            // Values of the size a model produces.
            ExpectCorrectlyRounded(unit(rng) * std::pow(10.0, scale(rng)), digits);
            // Short decimals one digit longer than the precision and ending in 5:
            // the digit-string ties that need the exact value.
            std::uniform_int_distribution<std::int64_t> tie(0, 1);
            std::int64_t lead = 1;
            // lead is 10 to the power min(digits, 15). For 8 digits, m falls in [1e7, 1e8) and
            // m*10+5 has 9 digits ending in 5. For 16 and 17 digits, m keeps 15 digits.
            for (int d = 0; d < digits && d < 15; ++d) lead *= 10;
            const std::int64_t m =
                std::uniform_int_distribution<std::int64_t>(lead / 10, lead - 1)(rng);
            // Negated so the sign path is exercised with the ties as well.
            ExpectCorrectlyRounded(-static_cast<double>(m * 10 + 5) * std::pow(10.0, scale(rng)),
                                   digits);
            // Runs of nines that carry into a new leading digit.
            ExpectCorrectlyRounded(
                (1 - std::pow(10.0, -digits - 1 - tie(rng))) * std::pow(10.0, scale(rng)), digits);
            // ExpectCorrectlyRounded's ASSERTs only leave the helper. This stops the whole loop
            // after the first mismatch.
            if (HasFatalFailure()) return;
        }
    }
}

TEST(NumText, GeneralFormValueIsWhatTheParserReadsFromTheText) {
    std::mt19937_64 rng(15);
    std::uniform_real_distribution<double> unit(1.0, 10.0);
    std::uniform_int_distribution<int> wide(-30, 30);
    std::uniform_int_distribution<int> modelSized(-12, 14);
    // Returns whether the shortcut answered.
    auto check = [](double value, int digits) {
        double shown = 0;
        if (!GeneralFormValue(value, digits, shown)) return false;
        const double read = StrToFloat(FormatGeneral(value, digits, Point), Point);
        EXPECT_EQ(std::memcmp(&shown, &read, sizeof shown), 0)
            << value << " with " << digits << " digits";
        return true;
    };
    int modelShortcuts = 0, modelChecks = 0;
    for (const int digits : {1, 3, 8, 9}) {
        for (int k = 0; k < 40000; ++k) {
            const std::uint64_t bits = rng();
            double any;
            std::memcpy(&any, &bits, sizeof any);
            check(any, digits);
            check(-unit(rng) * std::pow(10.0, wide(rng)), digits);
            ++modelChecks;
            if (check(unit(rng) * std::pow(10.0, modelSized(rng)), digits)) ++modelShortcuts;
            // check reports through EXPECT, so any failure at all ends the loop.
            if (HasFailure()) return;
        }
        // These edge cases are the signed zeros, values whose rounding carries into a new power of
        // ten, the boundary between positional and E form, the smallest denormal, the largest
        // double and a negative smallest normal.
        for (const double edge : {-0.0, 0.0, 9.99999995, 99999999.5, 1e-5, 1e-6, 5e-324,
                                  1.7976931348623157e308, -2.2250738585072014e-308})
            check(edge, digits);
    }
    // Values of the size a model produces nearly always take the shortcut.
    EXPECT_GT(modelShortcuts, modelChecks * 99 / 100);
}

TEST(NumText, SeventeenDigitTextsReadBackExactly) {
    std::mt19937_64 rng(7);
    for (int k = 0; k < 100000; ++k) {
        const std::uint64_t bits = rng();
        double value;
        std::memcpy(&value, &bits, sizeof value);
        if (!std::isfinite(value)) continue;
        for (const NumFormat& fmt : {Point, Comma}) {
            // Seventeen significant digits single out every finite double, so both forms must read
            // back to the identical value under either format.
            ASSERT_EQ(StrToFloat(FormatGeneral(value, 17, fmt), fmt), value);
            ASSERT_EQ(StrToFloat(FormatScientific(value, fmt), fmt), value);
        }
    }
}

// Rounding up near the largest double would give a text beyond the range that
// no reader takes back; such a value is written as the nearest text inside it.
TEST(NumText, TextsNearTheLargestDoubleReadBack) {
    EXPECT_EQ(FormatGeneral(DBL_MAX, 15, Point), "1.79769313486231E308");
    EXPECT_EQ(FormatGeneral(-DBL_MAX, 15, Comma), "-1,79769313486231E308");
    EXPECT_EQ(FormatGeneral(DBL_MAX, 1, Point), "1E308");
    EXPECT_EQ(FormatGeneral(DBL_MAX, 17, Point), "1.7976931348623157E308");
    const double nearMax[] = {DBL_MAX, std::nextafter(DBL_MAX, 0.0), 1.79769313486231e308,
                              1.7976931348623e308, 9.99999999999999e307};
    for (const double magnitude : nearMax) {
        for (const double value : {magnitude, -magnitude}) {
            for (int digits = 1; digits <= 17; ++digits) {
                const std::string text = FormatGeneral(value, digits, Point);
                double back = 0;
                ASSERT_TRUE(TryStrToFloat(text, Point, back)) << text;
                // Within one unit of the text's last digit of the value.
                EXPECT_LE(std::fabs(back - value), std::pow(10.0, 308 - digits + 1)) << text;
            }
        }
    }
    // Away from the edge the rounding is the ordinary one.
    EXPECT_EQ(FormatGeneral(1.99e307, 2, Point), "2E307");
}

struct ParseCase {
    const char* text;
    double value;
};

TEST(NumText, ValueParserAcceptsTheGrammar) {
    // Leading and trailing blanks and control characters are trimmed. A sign, digits with a point
    // on either side, and an E with an optional sign are accepted. Underflow reads as zero, and a
    // zero mantissa ignores any exponent.
    const ParseCase cases[] = {
        {"1.5", 1.5},
        {"  1.5  ", 1.5},
        {"\t1.5\r\n", 1.5},
        {"\x01-2\x1f", -2},
        {"+2", 2},
        {".5", 0.5},
        {"5.", 5},
        {"-.5e1", -5},
        {"1e3", 1000},
        {"1E-3", 0.001},
        {"1e+3", 1000},
        {"00012", 12},
        {"0.1", 0.1},
        {"0.1000000000000000055511151231257827", 0.1},
        {"1.7976931348623157e308", DBL_MAX},
        {"4e-320", 4e-320},
        {"1e-400", 0},
        {"0e999999", 0},
        {"0.00000000000000000000000000000000000001e-300", 0},
        {"1.0000000000000000E+003", 1000},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StrToFloat(c.text, Point), c.value) << '"' << c.text << '"';
        double value = -1;
        EXPECT_TRUE(TryStrToFloat(c.text, Point, value)) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
    }
    // Negative zero and a negative underflow keep their sign.
    EXPECT_TRUE(std::signbit(StrToFloat("-0", Point)));
    EXPECT_TRUE(std::signbit(StrToFloat("-1e-400", Point)));
}

TEST(NumText, ValueParserRefusesEverythingElse) {
    const char* refused[] = {
        "",     " ",        "\t",   "1e",    "1e+",   "e5",     ".",     "+",
        "-",    ".e1",      "Nan",  "NaN",   "nan",   "Inf",    "+Inf",  "-Inf",
        "inf",  "infinity", "0x10", "0x1p3", "1,000", "1.2.3",  "1 2",   "1\t5",
        "1.5x", "--1",      "+-1",  "1e5.5", "1e400", "-1e400", "1E309", "10e99999999999999999999",
        "1_0",  "1e 5",     "１",
    };
    for (const char* text : refused) {
        // The preset 42 shows that a refused text leaves the output untouched.
        double value = 42;
        EXPECT_FALSE(TryStrToFloat(text, Point, value)) << '"' << text << '"';
        EXPECT_EQ(value, 42) << text;
        EXPECT_THROW(StrToFloat(text, Point), EConvertError) << '"' << text << '"';
    }
}

TEST(NumText, ConversionMessageQuotesTheTextAsGiven) {
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {"", "\"\" is an invalid float"},
        {" 1,5 ", "\" 1,5 \" is an invalid float"},
        {"abc ", "\"abc \" is an invalid float"},
        {"1e400", "\"1e400\" is an invalid float"},
    };
    for (const auto& c : cases) {
        // The text is quoted as given, blanks included, not as trimmed.
        try {
            StrToFloat(c.text, Point);
            ADD_FAILURE() << "accepted " << c.text;
        } catch (const EConvertError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

TEST(NumText, SeparatorRulesFollowTheFormat) {
    // Comma as decimal separator, full stop as thousands separator.
    EXPECT_EQ(StrToFloat("1,5", Comma), 1.5);
    EXPECT_EQ(StrToFloat(",5", Comma), 0.5);
    EXPECT_EQ(StrToFloat("-1,5e2", Comma), -150);
    EXPECT_EQ(
        StrToFloat("0,1000000000000000055511151231257827021181583404541015625000000000001", Comma),
        0.1);
    double value = 0;
    EXPECT_FALSE(TryStrToFloat("1.5", Comma, value));
    // A thousands separator is refused even where grouping would place it.
    EXPECT_FALSE(TryStrToFloat("1.000,5", Comma, value));
    EXPECT_FALSE(TryStrToFloat("1,5,0", Comma, value));
    // A full stop is refused with a comma decimal separator even when the
    // thousands separator is something else.
    EXPECT_FALSE(TryStrToFloat("1.5", NumFormat{',', ' '}, value));
    // A blank thousands separator refuses any blank, the surrounding ones too.
    EXPECT_FALSE(TryStrToFloat(" 1,5", NumFormat{',', ' '}, value));
    // Without surrounding blanks, the same format reads "1,5".
    EXPECT_EQ(StrToFloat("1,5", NumFormat{',', ' '}), 1.5);
    // Equal separators: the character is only the decimal separator.
    EXPECT_EQ(StrToFloat("2.5", NumFormat{'.', '.'}), 2.5);
    // Point format: a comma is the thousands separator and refused.
    EXPECT_FALSE(TryStrToFloat("1,5", Point, value));
    // Texts written with one format read back with it.
    EXPECT_EQ(StrToFloat(FormatGeneral(-1.25e-7, 15, Comma), Comma), -1.25e-7);
}

TEST(NumText, WholeNumberConversion) {
    const struct {
        const char* text;
        int value;
    } accepted[] = {
        {"12", 12},
        {" -7 ", -7},
        {"+3", 3},
        {"0", 0},
        {"-0", 0},
        {"2147483647", 2147483647},
        {"-2147483648", std::numeric_limits<int>::min()},
        {"\t0042\r", 42},
    };
    // The accepted texts include both int limits. Anything past them, or with a point, exponent or
    // hex prefix, is refused.
    for (const auto& c : accepted) EXPECT_EQ(StrToInt(c.text), c.value) << c.text;

    const char* refused[] = {"",    " ",   "1.5",  "2147483648", "-2147483649", "99999999999",
                             "1e3", "+-1", "0x10", "abc",        "-",           "+",
                             "1 2", "5.",  "1,0"};
    for (const char* text : refused) {
        try {
            StrToInt(text);
            ADD_FAILURE() << "accepted " << text;
        } catch (const EConvertError& e) {
            EXPECT_EQ(e.Message(), std::string("\"") + text + "\" is an invalid integer");
        }
    }
}

TEST(NumText, PlainNumberReaderTakesAFullStopOnly) {
    // Always reads with a full stop, whatever the format. Failures throw EInOutError with
    // msg::InvalidInput rather than EConvertError.
    EXPECT_EQ(ReadPlainNumber("999"), 999);
    EXPECT_EQ(ReadPlainNumber("2.5E-7"), 2.5e-7);
    EXPECT_EQ(ReadPlainNumber("-.5"), -0.5);
    for (const char* token : {"", "1,5", "Nan", "1e400", "1e", "x"}) {
        try {
            ReadPlainNumber(token);
            ADD_FAILURE() << "accepted " << token;
        } catch (const EInOutError& e) {
            EXPECT_EQ(e.Message(), msg::InvalidInput) << token;
        }
    }
}

}  // namespace
}  // namespace simvane

namespace simvane {
namespace {

// The separators a program takes from its locale at start-up. A locale with
// the full stop leaves the default format, so everything the program reads
// and prints stays as it is under the C or POSIX locale.
TEST(NumText, LocaleNumFormatTakesTheSeparatorsOfTheNamedLocale) {
    // An unknown locale name gives the same default as C.
    for (const char* name : {"C", "POSIX", "C.UTF-8", "no_SUCH.locale"}) {
        const NumFormat fmt = LocaleNumFormat(name);
        EXPECT_EQ(fmt.DecimalSeparator, '.') << name;
        EXPECT_EQ(fmt.ThousandSeparator, ',') << name;
    }
    const NumFormat german = LocaleNumFormat("de_DE.UTF-8");
    // A missing locale is detected by its decimal separator staying '.', since the unknown name
    // above falls back to the default.
    if (german.DecimalSeparator == '.') GTEST_SKIP() << "the locale de_DE.UTF-8 is not installed";
    EXPECT_EQ(german.DecimalSeparator, ',');
    EXPECT_EQ(german.ThousandSeparator, '.');
}

}  // namespace
}  // namespace simvane
