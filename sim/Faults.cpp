/*
 * Keeps injected faults keyed by increasing id. For each access, Match folds every matching fault
 * into one FaultPlan and counts, per fault, the accesses it let through and the hits it made.
 */
#include "sim/Faults.h"

namespace sim {

int FaultTable::Add(const Fault& fault) {
    int id = next_++;
    Entry entry;
    entry.fault = fault;
    entry.rng = fault.seed ? fault.seed : 1;  // xorshift must not start at 0
    faults_.emplace(id, entry);
    return id;
}

bool FaultTable::Remove(int id) { return faults_.erase(id) != 0; }

void FaultTable::Clear() { faults_.clear(); }

FaultPlan FaultTable::Match(Path path, bool write, uint64_t first, uint64_t last, size_t dataSize) {
    FaultPlan plan;
    for (auto it = faults_.begin(); it != faults_.end();) {
        Entry& e = it->second;
        const Fault& f = e.fault;
        // Ranges overlap when neither ends before the other starts: an access over 0x10..0x13
        // matches a fault over 0x12..0x20.
        bool matches = f.path == path && first <= f.last && last >= f.first &&
                       (f.direction == Direction::Both || (f.direction == Direction::Write) == write);
        // seen advances only on matching accesses, so with skip 2 the first two pass and the third
        // is hit.
        if (!matches || e.seen++ < f.skip) {
            ++it;
            continue;
        }
        switch (f.kind) {
        case FaultKind::Fail: plan.fail = true; break;
        case FaultKind::Delay: plan.delayMs += f.delayMs; break;
        case FaultKind::Garbage:
            // Only the first Garbage fault in id order supplies the bytes.
            if (!plan.garbage) {
                plan.garbage = true;
                Fill(e, plan.garbageBytes, dataSize);
            }
            break;
        case FaultKind::Hold:
            // The longest hold wins; 0 (for good) beats every other.
            if (!plan.hold || (plan.holdMs != 0 && (f.delayMs == 0 || f.delayMs > plan.holdMs))) plan.holdMs = f.delayMs;
            plan.hold = true;
            break;
        }
        // With times 3 the fault is erased on its third hit; erase yields the next entry, so
        // iteration goes on.
        if (f.times && ++e.hits >= f.times) {
            it = faults_.erase(it);
            continue;
        }
        ++it;
    }
    return plan;
}

void FaultTable::Fill(Entry& e, std::vector<uint8_t>& out, size_t size) {
    out.resize(size);
    for (size_t i = 0; i < size; ++i) {
        // A pattern repeats every eight bytes, low byte first. Otherwise the entry's xorshift
        // state advances once per byte and carries over to later accesses.
        if (e.fault.pattern) {
            out[i] = static_cast<uint8_t>(*e.fault.pattern >> (8 * (i % 8)));
        } else {
            e.rng ^= e.rng << 13;
            e.rng ^= e.rng >> 7;
            e.rng ^= e.rng << 17;
            out[i] = static_cast<uint8_t>(e.rng >> 24);
        }
    }
}

}  // namespace sim
