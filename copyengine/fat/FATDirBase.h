#pragma once

#include "copyengine/CopyengineApi.h"
#include "copyengine/fat/FatEntryInfo.h"
#include "copyengine/fat/FatNames.h"
#include "runtime/Object.h"
#include "runtime/Ref.h"
#include "runtime/String.h"
#include "runtime/WeakRef.h"

#include <cstdint>

class FATVolume;
class FatDirEntry;

// A directory of a FAT volume: numbered 32-byte entries, and the items they make
// (a short entry, with the long-name entries before it when it has a long name).
// Names are matched without regard to letter case, by long or short name. The
// directory refers weakly to its volume: once the volume is gone every operation
// answers false, -1 or an empty Ref. Other images call these by slot, so their
// order is fixed.
class COPYENGINE_API FATDirBase : public Object {
public:
    // Directories hold at most this many entries.
    static constexpr uint32_t maxEntries = 65536;

    ~FATDirBase() override;

    virtual bool writeEntry(uint32_t index, uint8_t const* entry) = 0;
    // Deleting is not offered: logs and changes nothing.
    virtual void freeEntry(uint32_t index);
    // The first of count consecutive free entries, each claimed (first byte 1);
    // -1 when there is no room or an entry cannot be read or claimed.
    virtual int32_t allocEntries(uint32_t count);
    virtual bool readEntry(uint32_t index, uint8_t* entry) = 0;
    // The item of that name; empty when there is none or the name is not legal.
    virtual Ref<FatDirEntry> find(Ref<String> name);
    // A new item with a long name and a short name made unique in this
    // directory; empty when the name is not legal or there is no room.
    virtual Ref<FatDirEntry> create(Ref<String> name, bool isDirectory);
    // 0 for a fixed root directory (and a directory that has no cluster yet).
    virtual uint32_t firstCluster() = 0;
    virtual bool isRoot() = 0;
    // The n-th item (from 0, "." and ".." included); false past the end.
    virtual bool entryInfo(uint32_t n, FatEntryInfo* out);

    // Writes "." and ".." into a new, empty directory; parentCluster is 0 when the
    // parent is a root directory. True when the three writes succeeded.
    bool layOut(uint32_t parentCluster);

protected:
    explicit FATDirBase(Ref<FATVolume> const& volume);
    Ref<FATVolume> volume() const;

private:
    // One item as the walk finds it.
    struct Item {
        uint32_t firstIndex;
        uint32_t shortIndex;
        uint8_t shortEntry[FatNames::entryBytes];
        char longName[FatNames::maxNameLength];
        uint32_t longLength; // 0: no long name
    };
    enum class Step { Found, End, Failed };
    // The next item from *index on; *index then points after it. A long-name set
    // that does not hold together is skipped (logged), and its short entry is
    // then an item of its own.
    Step nextItem(uint32_t* index, Item* item);
    // Gathers the long-name set that starts at index into the item; false when
    // the set is broken (order, checksum, or its short entry is unusable).
    bool gatherLongName(uint32_t index, uint8_t const* firstEntry, Item* item);
    static bool itemMatches(Item const& item, char const* key, uint32_t keyLength);
    // True when an item has this name; also when the directory cannot be read.
    bool nameTaken(char const* key, uint32_t keyLength);
    // 0 when every numbered short name is taken.
    uint32_t uniqueShortName(char const* name, uint32_t length, char* out);
    void newShortEntry(uint8_t* entry, uint8_t const* field, uint8_t attribute);

    WeakRef<FATVolume> m_volume;
};
