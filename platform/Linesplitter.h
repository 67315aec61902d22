#pragma once
// Text that arrives in pieces, cut into lines at "\n" or "\r" (a progress
// line ends in "\r"); empty lines are left out.
#include <string>
#include <string_view>
#include <utility>

namespace platform {

class LineSplitter {
public:
    // Hands each line that `text` completes to `sink`, without its line end.
    template <typename Sink>
    void Feed(std::string_view text, Sink&& sink) {
        for (char c : text) {
            if (c != '\n' && c != '\r') {
                partial_ += c;
                continue;
            }
            std::string line = std::exchange(partial_, std::string());
            if (!line.empty()) sink(line);
        }
    }
    // The text after the last line end, taken.
    std::string TakeRest() { return std::exchange(partial_, std::string()); }

private:
    std::string partial_;
};

}  // namespace platform
