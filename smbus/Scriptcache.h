#pragma once
// The process's parsed scripts, by script text. Every SMBus transaction runs
// the same few recipe texts again in a fresh interpreter; parsing each text
// once and sharing the parsed form is what keeps a transaction's scripts cheap.
// Interpreters on any thread look up here at once; a parsed script is
// immutable and held by each run, so dropping it from the cache never
// disturbs a run. The cache is bounded in entries and in bytes: when a new
// script does not fit, the oldest entries go (first in, first out; a recipe
// text that was dropped is parsed again on its next run).
#include <cstddef>
#include <deque>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "smbus/Scriptprogram.h"

class TScriptCache {
public:
    static constexpr size_t kDefaultEntries = 512;
    static constexpr size_t kDefaultBytes = 4 << 20;
    // Longer texts are parsed for their run and not kept.
    static constexpr size_t kLongestKept = 16 << 10;

    // How a missing script is parsed: the plain form or the value-taking form.
    enum class Form { Plain, WithValue };
    using Builder = std::shared_ptr<const TScriptProgram> (*)(std::string_view script);

    static TScriptCache& Instance();

    TScriptCache() = default;
    TScriptCache(const TScriptCache&) = delete;
    TScriptCache& operator=(const TScriptCache&) = delete;

    // The parsed form of `script`, built with `build` when it is not kept yet.
    std::shared_ptr<const TScriptProgram> Get(Form form, std::string_view script, Builder build);

    // Bounds for the entries kept; 0 entries keeps nothing. Entries over a new
    // bound go at once.
    void SetLimits(size_t entries, size_t bytes);
    void Clear();
    size_t Size() const;
    size_t Bytes() const;

private:
    // Recipe texts differ in length or near their ends, so both ends and the
    // length tell them apart; hashing every byte of every script on every run
    // cost more than the rest of the look-up. The map compares whole texts.
    struct Hash {
        using is_transparent = void;
        size_t operator()(std::string_view text) const {
            constexpr size_t kEnd = 32;
            std::hash<std::string_view> hash;
            if (text.size() <= 2 * kEnd) return hash(text);
            return hash(text.substr(0, kEnd)) ^ (hash(text.substr(text.size() - kEnd)) * 31) ^ text.size();
        }
    };
    using Map = std::unordered_map<std::string, std::shared_ptr<const TScriptProgram>, Hash, std::equal_to<>>;
    struct Kept {
        Form form;
        const std::string* key;  // node keys stay put while the entry exists
        size_t bytes;
    };

    Map& MapOf(Form form) { return form == Form::Plain ? plain_ : withValue_; }
    void TrimLocked(size_t entries, size_t bytes);

    mutable std::shared_mutex lock_;
    Map plain_;
    Map withValue_;
    std::deque<Kept> order_;  // oldest first
    size_t bytes_ = 0;
    size_t maxEntries_ = kDefaultEntries;
    size_t maxBytes_ = kDefaultBytes;
};

// The scripts one user runs again and again (the SMBus recipe's steps), in
// front of the process's cache: a text is found by the string it lives in and
// checked against a copy, so a repeat takes no lock and hashes nothing, and a
// text changed in place is looked up afresh. Used by one thread at a time.
class TScriptMemo {
public:
    std::shared_ptr<const TScriptProgram> Get(TScriptCache::Form form, const std::string& script,
                                              TScriptCache::Builder build);

private:
    // A recipe has some thirty scripts; strings beyond these are temporaries
    // that come and go, and the memo starts over rather than grow.
    static constexpr size_t kMostEntries = 64;
    struct Entry {
        const std::string* at;
        TScriptCache::Form form;
        std::string text;
        std::shared_ptr<const TScriptProgram> program;
    };
    std::vector<Entry> entries_;
};
