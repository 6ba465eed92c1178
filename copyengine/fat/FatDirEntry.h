#pragma once

#include "copyengine/CopyengineApi.h"
#include "runtime/Object.h"
#include "runtime/Ref.h"

#include <cstdint>

class FATDirBase;

// A handle on one item of a directory: the index of its first entry (its first
// long-name entry, or the short entry itself) and of its short entry. Every
// operation reads the short entry; those that change it write it back.
class COPYENGINE_API FatDirEntry : public Object {
public:
    // Kinds of FatDirEntry::setAttribute.
    static constexpr uint32_t systemAndReadOnly = 0;
    static constexpr uint32_t hidden = 1;
    static constexpr uint32_t readOnly = 2;

    static Ref<FatDirEntry> create(Ref<FATDirBase> directory, uint32_t firstIndex, uint32_t shortIndex);
    ~FatDirEntry() override;

    uint32_t size();
    // False for a directory, whose size stays 0.
    bool setSize(uint32_t size);
    uint32_t firstCluster();
    bool setFirstCluster(uint32_t cluster);
    bool isDirectory();
    bool setAttribute(uint32_t kind, bool on);

    Ref<FATDirBase> directory() const;
    uint32_t firstIndex() const { return m_firstIndex; }
    uint32_t shortIndex() const { return m_shortIndex; }

private:
    FatDirEntry(Ref<FATDirBase> const& directory, uint32_t firstIndex, uint32_t shortIndex);
    bool load(uint8_t* entry);
    bool store(uint8_t const* entry);

    Ref<FATDirBase> m_directory;
    uint32_t m_firstIndex;
    uint32_t m_shortIndex;
};
