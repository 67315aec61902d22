#pragma once
// The interpreter's message: what the last statement did, or why the script
// stopped. Most statements of an SMBus transaction set one and nobody reads
// it, so a command may hand over a formatter and the numbers it needs instead
// of the text; the text is made when it is read, and then exactly as the
// command would have made it at once.
#include <cstddef>
#include <new>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

class TScriptMessage {
public:
    TScriptMessage() = default;
    TScriptMessage(const TScriptMessage&) = delete;
    TScriptMessage& operator=(const TScriptMessage&) = delete;

    TScriptMessage& operator=(std::string text) {
        text_ = std::move(text);
        format_ = nullptr;
        return *this;
    }
    TScriptMessage& operator=(const char* text) {
        text_.assign(text != nullptr ? text : "");
        format_ = nullptr;
        return *this;
    }
    TScriptMessage& operator+=(std::string_view more) {
        Text();
        text_.append(more);
        return *this;
    }

    // Keeps `format` (a lambda without captures) and its arguments (plain
    // values) for the text; `format(args...)` makes it when it is read.
    template <typename Format, typename... Args>
    void Later(Format, Args... args) {
        using Pack = std::tuple<Args...>;
        static_assert(std::is_empty_v<Format> && std::is_default_constructible_v<Format>,
                      "the formatter may capture nothing");
        static_assert((std::is_trivially_copyable_v<Args> && ...), "the arguments must be plain values");
        static_assert(sizeof(Pack) <= kArgumentBytes && alignof(Pack) <= alignof(std::max_align_t));
        static_assert(std::is_trivially_destructible_v<Pack>);
        ::new (static_cast<void*>(arguments_)) Pack(args...);
        format_ = [](const void* arguments) -> std::string {
            return std::apply(Format{}, *std::launder(static_cast<const Pack*>(arguments)));
        };
    }

    const std::string& Text() const {
        if (format_ != nullptr) {
            text_ = format_(arguments_);
            format_ = nullptr;
        }
        return text_;
    }

private:
    static constexpr size_t kArgumentBytes = 48;
    mutable std::string text_;
    mutable std::string (*format_)(const void* arguments) = nullptr;
    alignas(std::max_align_t) unsigned char arguments_[kArgumentBytes];
};
