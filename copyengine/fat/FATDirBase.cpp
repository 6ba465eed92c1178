#include "copyengine/fat/FATDirBase.h"

#include "copyengine/LogLines.h"
#include "copyengine/fat/FATVolume.h"
#include "copyengine/fat/FatDirEntry.h"
#include "runtime/ByteOrder.h"
#include "runtime/Heap.h"
#include "runtime/Mem.h"

namespace {

char upper(char c)
{
    return c >= 'a' && c <= 'z' ? char(c - 32) : c;
}

bool equalText(char const* a, uint32_t aLength, char const* b, uint32_t bLength)
{
    return aLength == bLength && Mem::equal(a, b, aLength);
}

// A name handed in, copied out of its String; false when it cannot be a legal name.
bool takeName(Ref<String> const& name, char* out, uint32_t* length)
{
    if (!name)
        return false;
    uint32_t const size = name->length();
    if (size == 0 || size > FatNames::maxNameLength)
        return false;
    name->copyTo(0, size, out);
    *length = size;
    return FatNames::isLegalName(out, size);
}

// Short names already given out, each kept as up to 12 characters.
class ShortNameSet {
public:
    ~ShortNameSet() { Heap::free(m_names); }

    bool add(char const* name, uint32_t length)
    {
        if (length > FatNames::maxShortLength)
            return true;
        if (m_count == m_capacity) {
            uint32_t const capacity = m_capacity ? m_capacity * 2 : 64;
            auto* names = static_cast<Slot*>(Heap::alloc(capacity * uint32_t(sizeof(Slot))));
            if (!names)
                return false;
            if (m_names)
                Mem::copy(m_names, names, m_count * uint32_t(sizeof(Slot)));
            Heap::free(m_names);
            m_names = names;
            m_capacity = capacity;
        }
        Slot& slot = m_names[m_count++];
        slot.length = uint8_t(length);
        for (uint32_t i = 0; i < length; ++i)
            slot.text[i] = upper(name[i]);
        return true;
    }

    bool contains(char const* name, uint32_t length) const
    {
        for (uint32_t i = 0; i < m_count; ++i) {
            if (equalText(m_names[i].text, m_names[i].length, name, length))
                return true;
        }
        return false;
    }

private:
    struct Slot {
        char text[FatNames::maxShortLength];
        uint8_t length;
    };
    Slot* m_names = nullptr;
    uint32_t m_count = 0;
    uint32_t m_capacity = 0;
};

}

FATDirBase::FATDirBase(Ref<FATVolume> const& volume)
    : m_volume(volume)
{
}

FATDirBase::~FATDirBase() = default;

Ref<FATVolume> FATDirBase::volume() const
{
    return m_volume.lock();
}

void FATDirBase::freeEntry(uint32_t)
{
    logText(LogLevel::Warning, "FATDirBase::freeEntry not implemented!");
}

int32_t FATDirBase::allocEntries(uint32_t count)
{
    Ref<FATVolume> owner = volume();
    if (!owner || count == 0 || count > maxEntries)
        return -1;
    Mon::Hold hold(*owner->monitor());
    uint8_t entry[FatNames::entryBytes];
    uint32_t runStart = 0;
    uint32_t runLength = 0;
    // Entries from the end marker on are all free and need not be read.
    uint32_t endIndex = maxEntries;
    for (uint32_t index = 0; runLength < count; ++index) {
        if (index >= maxEntries)
            return -1;
        if (index < endIndex) {
            if (!readEntry(index, entry))
                return -1;
            if (entry[0] == FatNames::endMarker)
                endIndex = index;
            if (!FatNames::isFree(entry)) {
                runLength = 0;
                continue;
            }
        }
        if (runLength++ == 0)
            runStart = index;
    }
    uint8_t claim[FatNames::entryBytes] = { 0x01 };
    for (uint32_t k = 0; k < count; ++k) {
        if (writeEntry(runStart + k, claim))
            continue;
        // Give back what was claimed: deleted before the end marker, end after it.
        for (uint32_t j = 0; j < k; ++j) {
            uint8_t free[FatNames::entryBytes] = {};
            if (runStart + j < endIndex)
                free[0] = FatNames::deletedMarker;
            writeEntry(runStart + j, free);
        }
        return -1;
    }
    return int32_t(runStart);
}

FATDirBase::Step FATDirBase::nextItem(uint32_t* index, Item* item)
{
    uint8_t entry[FatNames::entryBytes];
    for (;;) {
        if (*index >= maxEntries)
            return Step::End;
        uint32_t const at = *index;
        if (!readEntry(at, entry))
            return Step::Failed;
        if (entry[0] == FatNames::endMarker)
            return Step::End;
        *index = at + 1;
        if (entry[0] == FatNames::deletedMarker)
            continue;
        if (FatNames::isLongEntry(entry)) {
            if (!(entry[0] & FatNames::lastLongEntry))
                continue; // a stray part of a set, reported with its start
            if (gatherLongName(at, entry, item)) {
                *index = item->shortIndex + 1;
                return Step::Found;
            }
            logHex(LogLevel::Warning, "Broken long name entries at index ", at);
            continue;
        }
        if (entry[FatNames::attributeOffset] & FatNames::volumeLabel)
            continue;
        item->firstIndex = at;
        item->shortIndex = at;
        Mem::copy(entry, item->shortEntry, FatNames::entryBytes);
        item->longLength = 0;
        return Step::Found;
    }
}

bool FATDirBase::gatherLongName(uint32_t index, uint8_t const* firstEntry, Item* item)
{
    uint32_t const count = firstEntry[0] & uint8_t(~FatNames::lastLongEntry);
    if (count == 0 || count > FatNames::maxLongEntries)
        return false;
    uint32_t const shortIndex = index + count;
    if (shortIndex >= maxEntries || !readEntry(shortIndex, item->shortEntry))
        return false;
    uint8_t const* shortEntry = item->shortEntry;
    if (FatNames::isFree(shortEntry) || (shortEntry[FatNames::attributeOffset] & FatNames::volumeLabel))
        return false;
    uint8_t const sum = FatNames::checksum(shortEntry);

    uint8_t entry[FatNames::entryBytes];
    uint32_t length = 0;
    for (uint32_t j = 0; j < count; ++j) {
        uint32_t const sequence = count - j;
        if (j == 0)
            Mem::copy(firstEntry, entry, FatNames::entryBytes);
        else if (!readEntry(index + j, entry))
            return false;
        uint8_t const expected = uint8_t(sequence | (j == 0 ? FatNames::lastLongEntry : 0));
        if (entry[0] != expected || !FatNames::isLongEntry(entry) || entry[FatNames::checksumOffset] != sum)
            return false;
        char chars[FatNames::charsPerLongEntry];
        bool ended = false;
        uint32_t const got = FatNames::longEntryChars(entry, chars, &ended);
        // Only the entry with the last characters may end early.
        if (j != 0 && (ended || got != FatNames::charsPerLongEntry))
            return false;
        uint32_t const start = (sequence - 1) * FatNames::charsPerLongEntry;
        if (start + got > FatNames::maxNameLength)
            return false;
        Mem::copy(chars, item->longName + start, got);
        if (j == 0)
            length = start + got;
    }
    if (length == 0)
        return false;
    item->firstIndex = index;
    item->shortIndex = shortIndex;
    item->longLength = length;
    return true;
}

bool FATDirBase::itemMatches(Item const& item, char const* key, uint32_t keyLength)
{
    char shortName[FatNames::maxShortLength];
    uint32_t const shortLength = FatNames::shortEntryName(item.shortEntry, shortName);
    if (equalText(shortName, shortLength, key, keyLength))
        return true;
    if (item.longLength != keyLength)
        return false;
    for (uint32_t i = 0; i < keyLength; ++i) {
        if (upper(item.longName[i]) != key[i])
            return false;
    }
    return true;
}

Ref<FatDirEntry> FATDirBase::find(Ref<String> name)
{
    char key[FatNames::maxNameLength];
    uint32_t keyLength = 0;
    Ref<FATVolume> owner = volume();
    if (!owner || !takeName(name, key, &keyLength))
        return Ref<FatDirEntry>();
    for (uint32_t i = 0; i < keyLength; ++i)
        key[i] = upper(key[i]);
    Mon::Hold hold(*owner->monitor());
    Item item;
    uint32_t index = 0;
    while (nextItem(&index, &item) == Step::Found) {
        if (itemMatches(item, key, keyLength))
            return FatDirEntry::create(Ref<FATDirBase>(this), item.firstIndex, item.shortIndex);
    }
    return Ref<FatDirEntry>();
}

bool FATDirBase::nameTaken(char const* key, uint32_t keyLength)
{
    Item item;
    uint32_t index = 0;
    Step step;
    while ((step = nextItem(&index, &item)) == Step::Found) {
        if (itemMatches(item, key, keyLength))
            return true;
    }
    return step == Step::Failed;
}

uint32_t FATDirBase::uniqueShortName(char const* name, uint32_t length, char* out)
{
    char basis[FatNames::maxShortLength];
    bool changed = false;
    uint32_t const basisLength = FatNames::shortNameBasis(name, length, basis, &changed);
    bool same = !changed && basisLength == length;
    for (uint32_t i = 0; same && i < length; ++i)
        same = upper(name[i]) == basis[i];
    if (same && !nameTaken(basis, basisLength)) {
        Mem::copy(basis, out, basisLength);
        return basisLength;
    }
    // Every name that a numbered short name could equal, gathered in one walk.
    ShortNameSet taken;
    Item item;
    uint32_t index = 0;
    Step step;
    while ((step = nextItem(&index, &item)) == Step::Found) {
        char shortName[FatNames::maxShortLength];
        uint32_t const shortLength = FatNames::shortEntryName(item.shortEntry, shortName);
        if (!taken.add(shortName, shortLength) || !taken.add(item.longName, item.longLength))
            return 0;
    }
    if (step == Step::Failed)
        return 0;
    for (uint32_t i = 1; i < 999999; ++i) {
        uint32_t const candidateLength = FatNames::numberedShortName(basis, basisLength, i, out);
        if (!taken.contains(out, candidateLength))
            return candidateLength;
    }
    return 0;
}

void FATDirBase::newShortEntry(uint8_t* entry, uint8_t const* field, uint8_t attribute)
{
    Mem::fill8(entry, FatNames::entryBytes, 0);
    Mem::copy(field, entry, FatNames::shortNameBytes);
    entry[FatNames::attributeOffset] = attribute;
    uint16_t date = 0;
    uint16_t time = 0;
    if (Ref<FATVolume> owner = volume())
        owner->stamp(&date, &time);
    ByteOrder::writeLe16(entry + FatNames::createTimeOffset, time);
    ByteOrder::writeLe16(entry + FatNames::createDateOffset, date);
    ByteOrder::writeLe16(entry + FatNames::accessDateOffset, date);
    ByteOrder::writeLe16(entry + FatNames::writeTimeOffset, time);
    ByteOrder::writeLe16(entry + FatNames::writeDateOffset, date);
}

Ref<FatDirEntry> FATDirBase::create(Ref<String> name, bool isDirectory)
{
    char text[FatNames::maxNameLength];
    uint32_t length = 0;
    Ref<FATVolume> owner = volume();
    if (!owner || !takeName(name, text, &length))
        return Ref<FatDirEntry>();
    Mon::Hold hold(*owner->monitor());

    char shortName[FatNames::maxShortLength];
    uint32_t const shortLength = uniqueShortName(text, length, shortName);
    if (shortLength == 0) {
        logText(LogLevel::Error, "No free short name");
        return Ref<FatDirEntry>();
    }
    uint32_t const longCount = (length + FatNames::charsPerLongEntry - 1) / FatNames::charsPerLongEntry;
    int32_t const claimed = allocEntries(longCount + 1);
    if (claimed < 0) {
        logText(LogLevel::Error, "No room for directory entries");
        return Ref<FatDirEntry>();
    }
    uint32_t const first = uint32_t(claimed);

    uint8_t field[FatNames::shortNameBytes];
    FatNames::shortNameField(shortName, shortLength, field);
    uint8_t entry[FatNames::entryBytes];
    newShortEntry(entry, field, isDirectory ? FatNames::directory : 0);
    if (!writeEntry(first + longCount, entry)) {
        logText(LogLevel::Warning, "Couldn't create base entry");
        uint8_t deleted[FatNames::entryBytes] = { FatNames::deletedMarker };
        for (uint32_t k = 0; k <= longCount; ++k)
            writeEntry(first + k, deleted);
        return Ref<FatDirEntry>();
    }
    uint8_t const sum = FatNames::checksum(field);
    for (uint32_t k = 1; k <= longCount; ++k) {
        FatNames::fillLongEntry(entry, text, length, k, k == longCount, sum);
        if (!writeEntry(first + longCount - k, entry))
            logText(LogLevel::Warning, "Couldn't add long name entry");
    }
    return FatDirEntry::create(Ref<FATDirBase>(this), first, first + longCount);
}

bool FATDirBase::entryInfo(uint32_t n, FatEntryInfo* out)
{
    Ref<FATVolume> owner = volume();
    if (!owner || !out)
        return false;
    Mon::Hold hold(*owner->monitor());
    Item item;
    uint32_t index = 0;
    for (uint32_t seen = 0;; ++seen) {
        if (nextItem(&index, &item) != Step::Found)
            return false;
        if (seen == n)
            break;
    }
    uint8_t const* entry = item.shortEntry;
    if (item.longLength) {
        out->name = String::create(item.longName, 0, item.longLength);
    } else {
        char shortName[FatNames::maxShortLength];
        out->name = String::create(shortName, 0, FatNames::shortEntryName(entry, shortName));
    }
    out->size = ByteOrder::readLe32(entry + FatNames::sizeOffset);
    out->allocated = out->size;
    out->created = uint64_t(ByteOrder::readLe16(entry + FatNames::createDateOffset)) << 32
        | uint64_t(ByteOrder::readLe16(entry + FatNames::createTimeOffset)) << 8 | entry[FatNames::fineTimeOffset];
    out->accessed = uint64_t(ByteOrder::readLe16(entry + FatNames::accessDateOffset)) << 32;
    return true;
}

bool FATDirBase::layOut(uint32_t parentCluster)
{
    Ref<FATVolume> owner = volume();
    if (!owner)
        return false;
    Mon::Hold hold(*owner->monitor());
    uint8_t field[FatNames::shortNameBytes];
    uint8_t entry[FatNames::entryBytes];
    Mem::fill8(field, FatNames::shortNameBytes, ' ');
    field[0] = '.';
    newShortEntry(entry, field, FatNames::directory);
    // The first write gives the directory its first cluster.
    if (!writeEntry(0, entry))
        return false;
    uint32_t const self = firstCluster();
    ByteOrder::writeLe16(entry + FatNames::clusterHighOffset, uint16_t(self >> 16));
    ByteOrder::writeLe16(entry + FatNames::clusterLowOffset, uint16_t(self));
    if (!writeEntry(0, entry))
        return false;
    field[1] = '.';
    Mem::copy(field, entry, FatNames::shortNameBytes);
    ByteOrder::writeLe16(entry + FatNames::clusterHighOffset, uint16_t(parentCluster >> 16));
    ByteOrder::writeLe16(entry + FatNames::clusterLowOffset, uint16_t(parentCluster));
    return writeEntry(1, entry);
}
