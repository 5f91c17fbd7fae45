#include "jsontext.h"

#include <cstddef>
#include <utility>
#include <vector>

namespace simvane {

namespace {

using Json = nlohmann::ordered_json;

// Follows the parser from the root down to the value it reads. The parser
// tells of an object or a list as it begins, of a key before its value, and
// of any other value once it is read, so a list's count of items includes
// the object or list being read in it but not a number being read.
class PathTracker {
public:
    bool Follow(Json::parse_event_t event, const Json& parsed) {
        switch (event) {
            case Json::parse_event_t::object_start:
            case Json::parse_event_t::array_start:
                CountItem();
                frames_.push_back({event == Json::parse_event_t::array_start, {}, 0});
                break;
            case Json::parse_event_t::object_end:
            case Json::parse_event_t::array_end:
                frames_.pop_back();
                break;
            case Json::parse_event_t::key:
                frames_.back().key = parsed.get<std::string>();
                break;
            case Json::parse_event_t::value:
                CountItem();
                break;
        }
        return true;
    }

    // The field of the value being read when the parser stopped.
    std::string Path() const {
        std::string path;
        for (std::size_t i = 0; i < frames_.size(); ++i) {
            const Frame& f = frames_[i];
            if (f.list) {
                const std::size_t item = i + 1 == frames_.size() ? f.items : f.items - 1;
                path += '[';
                path += std::to_string(item);
                path += ']';
            } else {
                if (!path.empty()) path += '.';
                path += f.key;
            }
        }
        return path;
    }

private:
    struct Frame {
        bool list;
        std::string key;    // an object's key being read
        std::size_t items;  // a list's items begun
    };

    void CountItem() {
        if (!frames_.empty() && frames_.back().list) ++frames_.back().items;
    }

    std::vector<Frame> frames_;
};

// The number's text in the library's message "number overflow parsing '<text>'".
std::string QuotedNumber(const std::string& message) {
    const std::size_t open = message.find('\''), close = message.rfind('\'');
    if (open == std::string::npos || close <= open) return "";
    return message.substr(open + 1, close - open - 1);
}

}  // namespace

EJsonNumberTooLarge::EJsonNumberTooLarge(std::string path, const std::string& number)
    : Exception("the number " + number + " is too large in size; the largest is about 1.8e308"),
      path_(std::move(path)) {}

Json ParseJsonText(std::string_view text) {
    PathTracker tracker;
    try {
        return Json::parse(text.begin(), text.end(),
                           [&](int, Json::parse_event_t event, Json& parsed) {
                               return tracker.Follow(event, parsed);
                           });
    } catch (const Json::out_of_range& e) {
        constexpr int NumberOverflow = 406;
        if (e.id != NumberOverflow) throw;
        throw EJsonNumberTooLarge(tracker.Path(), QuotedNumber(e.what()));
    }
}

}  // namespace simvane
