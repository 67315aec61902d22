/*
 * Looks up parsed scripts in the process-wide cache and in the per-user memo in front of it. Get
 * searches under the shared lock, parses with no lock held, and checks again under the exclusive
 * lock, so that when two threads parse the same text the program stored first is the one both
 * callers keep. TrimLocked drops entries from the front of order_ and from their map, and runs
 * only while the exclusive lock is held. TScriptMemo::Get matches by string address and form, and
 * goes to the cache only when the text is new or was changed in place.
 */
#include "smbus/Scriptcache.h"

#include <mutex>

TScriptCache& TScriptCache::Instance() {
    static TScriptCache cache;
    return cache;
}

std::shared_ptr<const TScriptProgram> TScriptCache::Get(Form form, std::string_view script, Builder build) {
    {
        std::shared_lock<std::shared_mutex> reading(lock_);
        const Map& map = MapOf(form);
        auto it = map.find(script);
        if (it != map.end()) return it->second;
    }
    // Parsed outside the lock: another thread may parse the same text at the
    // same time, and the first to store it wins.
    std::shared_ptr<const TScriptProgram> program = build(script);
    // Texts this long are still parsed and returned; they only skip storage.
    if (script.size() > kLongestKept) return program;
    const size_t bytes = program->Footprint() + script.size();

    std::unique_lock<std::shared_mutex> writing(lock_);
    Map& map = MapOf(form);
    auto it = map.find(script);
    if (it != map.end()) return it->second;
    // A zero entry limit, or one program larger than the whole byte budget, is handed back unkept.
    if (maxEntries_ == 0 || bytes > maxBytes_) return program;
    // Leaves room for exactly this entry: with limits 512 and 4 MiB and a 3000-byte entry, it
    // trims to at most 511 entries and 4194304 - 3000 bytes. Both subtractions stay non-negative
    // because of the check above.
    TrimLocked(maxEntries_ - 1, maxBytes_ - bytes);
    it = map.emplace(std::string(script), program).first;
    // The key pointer refers into the map node, which unordered_map keeps in place until it is
    // erased.
    order_.push_back({form, &it->first, bytes});
    bytes_ += bytes;
    return program;
}

void TScriptCache::TrimLocked(size_t entries, size_t bytes) {
    while (!order_.empty() && (order_.size() > entries || bytes_ > bytes)) {
        const Kept oldest = order_.front();
        order_.pop_front();
        bytes_ -= oldest.bytes;
        Map& map = MapOf(oldest.form);
        // The lookup by the node's own key runs before the erase, so the pointer is still valid
        // when it is used.
        map.erase(map.find(*oldest.key));
    }
}

void TScriptCache::SetLimits(size_t entries, size_t bytes) {
    std::unique_lock<std::shared_mutex> writing(lock_);
    maxEntries_ = entries;
    maxBytes_ = bytes;
    TrimLocked(entries, bytes);
}

void TScriptCache::Clear() {
    std::unique_lock<std::shared_mutex> writing(lock_);
    TrimLocked(0, 0);
}

size_t TScriptCache::Size() const {
    std::shared_lock<std::shared_mutex> reading(lock_);
    return order_.size();
}

size_t TScriptCache::Bytes() const {
    std::shared_lock<std::shared_mutex> reading(lock_);
    return bytes_;
}

std::shared_ptr<const TScriptProgram> TScriptMemo::Get(TScriptCache::Form form, const std::string& script,
                                                       TScriptCache::Builder build) {
    for (Entry& entry : entries_) {
        // Entries are found by the address of the caller's string, so the same text held in two
        // strings takes two entries.
        if (entry.at != &script || entry.form != form) continue;
        if (entry.text != script) {
            entry.program = TScriptCache::Instance().Get(form, script, build);
            entry.text = script;
        }
        return entry.program;
    }
    std::shared_ptr<const TScriptProgram> program = TScriptCache::Instance().Get(form, script, build);
    if (script.size() > TScriptCache::kLongestKept) return program;
    // When full, the memo starts over rather than evicting one entry at a time.
    if (entries_.size() >= kMostEntries) entries_.clear();
    entries_.push_back({&script, form, script, program});
    return program;
}
