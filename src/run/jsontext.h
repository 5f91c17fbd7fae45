// JSON text as the plans and the run descriptions read it. The JSON library
// refuses a number too large for a double with a message of its own that says
// neither where the number stands nor which field it is; this reader says both.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "stypes.h"

namespace simvane {

// A number past the largest double. Message(): "the number <text> is too large
// in size; the largest is about 1.8e308"; Path(): the field it is the value of,
// keys joined by "." and list items as "[i]" from 0 ("parameters.qC[1]"),
// empty when the whole text is that number.
class EJsonNumberTooLarge : public Exception {
public:
    EJsonNumberTooLarge(std::string path, const std::string& number);
    const std::string& Path() const noexcept { return path_; }

private:
    std::string path_;
};

// Parses the text, keeping the order of its keys. A text that is not JSON
// raises the library's parse_error, as parsing it directly would.
nlohmann::ordered_json ParseJsonText(std::string_view text);

}  // namespace simvane
