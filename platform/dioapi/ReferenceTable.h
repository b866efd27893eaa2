// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// Hands out 32-bit references to the caller's variables and resolves them
// back. A reference names a slot and the slot's generation, so a stale or
// made-up value never turns into a pointer. The table holds a fixed number
// of slots; once all are taken the oldest is reused and its old references
// stop resolving. A reference also ends when its holder releases it, as it
// must once the variable goes out of scope. No allocation, no lock: it belongs to one thread.
class ReferenceTable {
public:
    static constexpr std::size_t Slots = 64;

    std::uint32_t referenceTo(void* variable, std::size_t size) {
        if (!variable || size == 0)
            return 0;
        if (variable == m_last.pointer && size == m_last.size)
            return m_lastRef;
        for (std::size_t i = 0; i < Slots; ++i) {
            if (m_slots[i].pointer == variable && m_slots[i].size == size)
                return remember(i);
        }
        const std::size_t i = m_nextFree;
        m_nextFree = (m_nextFree + 1) % Slots;
        m_slots[i].pointer = variable;
        m_slots[i].size = size;
        ++m_slots[i].generation;
        return remember(i);
    }

    // Ends `ref`: from now on it resolves to nothing, and the next reference
    // to the same variable is a new one. Ending an ended reference does
    // nothing.
    void release(std::uint32_t ref) {
        if (!resolve(ref, 0))
            return;
        Slot& slot = m_slots[ref % Slots];
        slot.pointer = nullptr;
        slot.size = 0;
        ++slot.generation;
        if (ref == m_lastRef) {
            m_last = Slot{};
            m_lastRef = 0;
        }
    }

    // The variable behind `ref` when it has at least `needed` bytes, else null.
    void* resolve(std::uint32_t ref, std::size_t needed) const {
        const std::size_t i = ref % Slots;
        const std::uint32_t generation = ref / Slots;
        const Slot& slot = m_slots[i];
        if (ref == 0 || slot.pointer == nullptr || slot.generation != generation ||
            slot.size < needed)
            return nullptr;
        return slot.pointer;
    }

private:
    struct Slot {
        void* pointer = nullptr;
        std::size_t size = 0;
        std::uint32_t generation = 0;
    };

    std::uint32_t remember(std::size_t i) {
        m_last = m_slots[i];
        m_lastRef = m_slots[i].generation * static_cast<std::uint32_t>(Slots) +
                    static_cast<std::uint32_t>(i);
        return m_lastRef;
    }

    std::array<Slot, Slots> m_slots{};
    std::size_t m_nextFree = 0;
    Slot m_last{};
    std::uint32_t m_lastRef = 0;
};
