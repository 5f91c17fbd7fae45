/*
 * Reads and checks the fields of a JSON plan, turning each refusal into an EPlanError that names
 * the field's path as Sub and Item build it, e.g. "plan: x.values[2]: must be a number".
 * ReadPlanFile supplies the text, Parse makes it an order-keeping Json, and ReadFactorSpec reads
 * one factor's entry through the value checkers. Each checker of a file value has a twin for a
 * value already held as a number, so a spec built in code is refused in the same words.
 */
#include "planjson.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "fileio.h"
#include "jsontext.h"
#include "modeldata.h"
#include "observations.h"

namespace simvane::plan {

// Every refusal passes through here, so each message reads "plan: <field>: <what>".
[[noreturn]] void Fail(const std::string& field, const std::string& what) {
    throw EPlanError("plan: " + field + ": " + what);
}

std::string Sub(const std::string& parent, const std::string& key) {
    return parent.empty() ? key : parent + "." + key;
}

std::string Item(const std::string& parent, std::size_t i) {
    return parent + "[" + std::to_string(i) + "]";
}

// Keys are visited in their written order, so the message names the first unknown one.
void AllowKeys(const Json& object, const std::string& path,
               std::initializer_list<std::string_view> keys) {
    for (auto it = object.begin(); it != object.end(); ++it) {
        bool known = false;
        for (std::string_view k : keys) known = known || it.key() == k;
        if (!known) Fail(Sub(path, it.key()), "unknown key");
    }
}

const Json* Find(const Json& object, const char* key) {
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

double Number(const Json& v, const std::string& field) {
    if (!v.is_number()) Fail(field, "must be a number");
    return Finite(v.get<double>(), field);
}

double Finite(double v, const std::string& field) {
    if (!std::isfinite(v)) Fail(field, "must be a finite number");
    return v;
}

std::string WholeRange(std::int64_t min, std::int64_t max) {
    return "a whole number from " + std::to_string(min) + " to " + std::to_string(max);
}

// Unsigned and signed JSON integers are read apart: an unsigned value above max is refused before
// the cast to int64 could turn it negative. Floats such as 3.0, text and every other kind reach
// the same "must be <rule>" refusal.
std::int64_t Whole(const Json& v, const std::string& field, std::int64_t min, std::int64_t max,
                   const std::string& rule) {
    if (v.is_number_unsigned()) {
        const std::uint64_t u = v.get<std::uint64_t>();
        if (u <= static_cast<std::uint64_t>(max))
            return WholeIn(static_cast<std::int64_t>(u), field, min, max, rule);
    } else if (v.is_number_integer()) {
        return WholeIn(v.get<std::int64_t>(), field, min, max, rule);
    }
    Fail(field, "must be " + rule);
}

std::int64_t WholeIn(std::int64_t v, const std::string& field, std::int64_t min, std::int64_t max,
                     const std::string& rule) {
    if (v < min || v > max) Fail(field, "must be " + rule);
    return v;
}

// Integers keep their exact digits; to_chars with no format gives the shortest text that reads
// back to the same double, which fits in 32 chars.
std::string NumberText(const Json& v) {
    if (v.is_number_unsigned()) return std::to_string(v.get<std::uint64_t>());
    if (v.is_number_integer()) return std::to_string(v.get<std::int64_t>());
    char buf[32];
    const auto result = std::to_chars(buf, buf + sizeof buf, v.get<double>());
    return std::string(buf, result.ptr);
}

std::string String(const Json& v, const std::string& field) {
    if (!v.is_string()) Fail(field, "must be a text");
    return v.get<std::string>();
}

// A non-number becomes 0, which CheckPercent refuses, so text gets the same message as an
// out-of-range number.
double Percent(const Json& v, const std::string& field) {
    return CheckPercent(v.is_number() ? v.get<double>() : 0, field);
}

// The negated test also refuses NaN; 0 and 100 themselves are refused.
double CheckPercent(double p, const std::string& field) {
    if (!(p > 0 && p < 100)) Fail(field, "must be a number above 0 and below 100");
    return p;
}

// nlohmann's parse_error text begins with a bracketed id, which is cut at the first "] " so only
// the position and the reason remain.
Json Parse(std::string_view text) {
    try {
        return ParseJsonText(text);
    } catch (const Json::parse_error& e) {
        std::string what = e.what();
        const std::size_t close = what.find("] ");
        if (close != std::string::npos) what.erase(0, close + 2);
        throw EPlanError("plan: not valid JSON: " + what);
    } catch (const EJsonNumberTooLarge& e) {
        if (e.Path().empty()) throw EPlanError("plan: " + e.Message());
        Fail(e.Path(), e.Message());
    }
}

namespace {

std::string MiB(std::size_t bytes) {
    return std::to_string(bytes / (1024 * 1024)) + " MiB";
}

}  // namespace

// A folder is never opened, so it gets the same "cannot be read" as a missing file; if
// is_directory itself fails, ec holds that error and fopen decides.
std::string ReadPlanFile(const std::string& fileName, const StopRequest& stopRequested) {
    const auto refuse = [&](const std::string& why) {
        throw EPlanError("plan: " + fileName + ": " + why);
    };
    std::error_code ec;
    std::FILE* f = nullptr;
    if (!std::filesystem::is_directory(fileName, ec)) f = std::fopen(fileName.c_str(), "rb");
    if (f == nullptr) refuse("cannot be read");
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> closed(f, &std::fclose);

    // Read in pieces, so that an endless file (a device, a pipe) is refused
    // at the first limit it passes and a stop request is heard in between.
    constexpr std::size_t Piece = 64 * 1024;
    const auto piece = std::make_unique<char[]>(Piece);
    std::string text;
    // Kept across pieces, so a line split between two reads is still measured whole; \r and \n
    // each end a line.
    std::size_t lineLength = 0;
    for (;;) {
        if (stopRequested && stopRequested()) throw EPlanReadCancelled(fileName);
        const std::size_t n = std::fread(piece.get(), 1, Piece, f);
        // fread gives 0 at end of file or on error, and ferror tells them apart; an empty file
        // yields empty text.
        if (n == 0) {
            if (std::ferror(f)) refuse("cannot be read");
            return text;
        }
        for (std::size_t i = 0; i < n; ++i) {
            const char c = piece[i];
            lineLength = c == '\n' || c == '\r' ? 0 : lineLength + 1;
            if (lineLength > TextReader::MaxLineLength)
                refuse("a line is longer than " + MiB(TextReader::MaxLineLength));
        }
        // Compared against the room left rather than as text.size() + n; text.size() never exceeds
        // MaxPlanFileSize here, so the subtraction cannot wrap, and a file of exactly that size is
        // accepted.
        if (n > MaxPlanFileSize - text.size())
            refuse("the file is larger than " + MiB(MaxPlanFileSize));
        text.append(piece.get(), n);
    }
}

// ---------------------------------------------------------------------------
// Factors.

Range Bounds(const Json& v, const std::string& field, Scale scale) {
    // Shape first, so ["1", 2] gets the shape message; Number then refuses non-finite bounds.
    if (!v.is_array() || v.size() != 2 || !v[0].is_number() || !v[1].is_number())
        Fail(field, "must be two numbers [low, high]");
    return CheckBounds(Range{Number(v[0], field), Number(v[1], field), scale}, field);
}

Range CheckBounds(const Range& r, const std::string& field) {
    // The negated test also refuses NaN, and equal bounds are refused.
    if (!(r.low < r.high)) Fail(field, "the lower bound must be below the upper bound");
    if (r.scale == Scale::Log && !(r.low > 0))
        Fail(field, "a log scale needs a lower bound above 0");
    return r;
}

FactorSpec ReadFactorSpec(const Json& v, const std::string& field) {
    FactorSpec given;
    // Null gives a default spec and a bare array a linear range; in the object form the scale is
    // read before the range because the log check needs it.
    if (v.is_null()) return given;
    if (v.is_array()) {
        given.range = Bounds(v, field, Scale::Linear);
        return given;
    }
    if (!v.is_object()) Fail(field, "must be null, a range [low, high] or an object");
    AllowKeys(v, field, {"range", "scale", "change_percent", "values", "points"});
    if (const Json* s = Find(v, "scale")) {
        // A non-string scale becomes empty text and gets the same message as an unknown word.
        const std::string text = s->is_string() ? s->get<std::string>() : "";
        if (text != "linear" && text != "log")
            Fail(field + ".scale", R"(must be "linear" or "log")");
        given.scale = text == "log" ? Scale::Log : Scale::Linear;
    }
    const Json* range = Find(v, "range");
    const Json* percent = Find(v, "change_percent");
    const Json* values = Find(v, "values");
    // Conflicts are refused before any value is read, so the message names the conflict rather
    // than a bad value.
    if (range && percent) Fail(field, "give range or change_percent, not both");
    if (values && (range || percent || Find(v, "scale") || Find(v, "points")))
        Fail(field, "given values take no range, change_percent, scale or points");
    if (range) given.range = Bounds(*range, field + ".range", given.scale);
    if (percent) given.percent = Percent(*percent, field + ".change_percent");
    if (values) {
        if (!values->is_array() || values->empty())
            Fail(field + ".values", "must be a list of numbers");
        for (std::size_t i = 0; i < values->size(); ++i)
            given.values.push_back(Number((*values)[i], Item(field + ".values", i)));
    }
    // Stored as int under the MaxStudyRuns cap; since no read value is below 2, CheckFactorSpec
    // takes 0 as not given.
    if (const Json* p = Find(v, "points"))
        given.points = static_cast<int>(
            Whole(*p, field + ".points", 2, MaxStudyRuns, WholeRange(2, MaxStudyRuns)));
    return given;
}

// In ReadFactorSpec's order. A linear scale counts as not given: as values
// it cannot tell whether the file would have named it.
FactorSpec CheckFactorSpec(FactorSpec given, const std::string& field) {
    if (given.range && given.percent) Fail(field, "give range or change_percent, not both");
    if (!given.values.empty() &&
        (given.range || given.percent || given.scale != Scale::Linear || given.points != 0))
        Fail(field, "given values take no range, change_percent, scale or points");
    // Finiteness is checked before CheckBounds, so an infinite bound gets the finite message; the
    // rebuilt range takes the spec's scale in place of its own.
    if (given.range) {
        const std::string at = field + ".range";
        given.range = CheckBounds(
            Range{Finite(given.range->low, at), Finite(given.range->high, at), given.scale}, at);
    }
    if (given.percent) given.percent = CheckPercent(*given.percent, field + ".change_percent");
    for (std::size_t i = 0; i < given.values.size(); ++i)
        Finite(given.values[i], Item(field + ".values", i));
    if (given.points != 0)
        WholeIn(given.points, field + ".points", 2, MaxStudyRuns, WholeRange(2, MaxStudyRuns));
    return given;
}

}  // namespace simvane::plan
