#pragma once

#include "model/StateSettling.h"

#include <cstdint>

namespace nvx30d::processor
{
/** The settled states of one model document, found by the document's size and hash. */
struct SettledStateEntry
{
    std::uint64_t documentHash;
    int documentSize;
    model::SettledStates states;
};

/** The states of the shipped model documents, written at build time by tools/settled-states
    from the documents the build embeds. Ends with an entry of size 0. */
extern const SettledStateEntry settledStateTable[];

/** 64-bit FNV-1a of a document's bytes. */
inline std::uint64_t hashDocument (const char* data, int size) noexcept
{
    std::uint64_t hash = 14695981039346656037ull;
    for (int i = 0; i < size; ++i)
    {
        hash ^= static_cast<unsigned char> (data[i]);
        hash *= 1099511628211ull;
    }
    return hash;
}

/** The states the build wrote for the document with these bytes, or nullptr. */
inline const model::SettledStates* findBuiltSettledStates (const char* data, int size) noexcept
{
    const auto hash = hashDocument (data, size);
    for (const auto* entry = settledStateTable; entry->documentSize != 0; ++entry)
        if (entry->documentSize == size && entry->documentHash == hash)
            return &entry->states;
    return nullptr;
}
} // namespace nvx30d::processor
