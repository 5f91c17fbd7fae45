// What the JSON plans (the study plan and the calibration plan) are read
// with: field checks whose every refusal is an EPlanError
// "plan: <field>: <what is wrong>", the catalogue lookups of the factors and
// columns a plan names, and how a plan writes a factor's range.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "factors.h"
#include "studyplan.h"
#include "stypes.h"

namespace simvane {

struct ModelData;

namespace plan {

// Keeps the plan's order of keys: factors become columns in that order.
using Json = nlohmann::ordered_json;

[[noreturn]] void Fail(const std::string& field, const std::string& what);

// Field names: "parent.key" and "parent[i]".
std::string Sub(const std::string& parent, const std::string& key);
std::string Item(const std::string& parent, std::size_t i);

// Refuses the first key of the object that is not among keys.
void AllowKeys(const Json& object, const std::string& path,
               std::initializer_list<std::string_view> keys);
const Json* Find(const Json& object, const char* key);

double Number(const Json& v, const std::string& field);
// "a whole number from <min> to <max>": the rule of a count with a cap.
std::string WholeRange(std::int64_t min, std::int64_t max);
// A whole number in min .. max; refused with "must be <rule>".
std::int64_t Whole(const Json& v, const std::string& field, std::int64_t min, std::int64_t max,
                   const std::string& rule);
// A JSON number as text: whole numbers as written, others in the shortest form
// that reads back to the same double, with a full stop.
std::string NumberText(const Json& v);
std::string String(const Json& v, const std::string& field);
// Above 0 and below 100.
double Percent(const Json& v, const std::string& field);

// The same checks of a value given as a number rather than read from the
// file, each refusing as its reader above does.
double Finite(double v, const std::string& field);
std::int64_t WholeIn(std::int64_t v, const std::string& field, std::int64_t min, std::int64_t max,
                     const std::string& rule);
double CheckPercent(double p, const std::string& field);
// The lower bound below the upper one, and above 0 on a log scale.
Range CheckBounds(const Range& r, const std::string& field);

// The plan's text as JSON ("plan: not valid JSON: ..." otherwise; a number
// too large for a double is refused naming its field).
Json Parse(std::string_view text);

// A plan is a few KB; a larger file is refused before it can fill the memory.
inline constexpr std::size_t MaxPlanFileSize = 16 * 1024 * 1024;
// A plan file's whole text. Refused as "plan: <file>: <why>": a file that
// cannot be read (also a folder), one larger than MaxPlanFileSize, one with a
// line longer than the readers' limit (TextReader::MaxLineLength). When
// stopRequested is given it is asked before each piece of the file is read,
// and a true answer ends the read with EPlanReadCancelled.
std::string ReadPlanFile(const std::string& fileName, const StopRequest& stopRequested = {});

// ---------------------------------------------------------------------------
// How one factor varies, as the plan wrote it: null (by the plan's
// percentage), [low, high], or an object of range, scale, change_percent,
// values and points.

Range Bounds(const Json& v, const std::string& field, Scale scale);
FactorSpec ReadFactorSpec(const Json& v, const std::string& field);
// A factor given as values, checked as ReadFactorSpec checks the file's; its
// range takes its scale.
FactorSpec CheckFactorSpec(FactorSpec given, const std::string& field);

}  // namespace plan
}  // namespace simvane
