#pragma once

// Command blocks of each U160 mode as the chip layer builds them, for the
// model's tests: the blocks lie at blocksBus + slot x block size, a data list
// of more than one element at listBus.

#include "platform/u160/U160Chip.h"

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

struct U160TestBlocks {
    static constexpr uint8_t ownId = 7;
    static constexpr uint8_t deviceReset = 0x0C;

    uint8_t mode;
    uint32_t blocksBus;
    uint32_t listBus;

    using Element = std::pair<uint32_t, uint32_t>; // bus address, length

    U160::CommandBlockLayout const& layout() const { return U160::commandBlockLayouts[mode]; }
    uint32_t blockBytes() const { return U160::commandBlockBytesByMode[mode]; }
    uint32_t blockAddress(uint8_t slot) const { return blocksBus + slot * blockBytes(); }

    // A block for the target, chained to the next slot.
    std::vector<uint8_t> block(uint8_t target, uint8_t next) const
    {
        using namespace U160;
        CommandBlockLayout const& l = layout();
        std::vector<uint8_t> bytes(blockBytes());
        bytes[l.target] = mode == Mode4 || mode == Mode6 ? uint8_t(ownId << 4 | target) : target;
        bytes[l.control] = CbDisconnect;
        bytes[l.nextSlot] = next;
        if (l.nextSlotAddress != noField) {
            uint32_t const address = blockAddress(next);
            std::memcpy(&bytes[l.nextSlotAddress], &address, 4);
        }
        return bytes;
    }

    // A device reset: the message only.
    std::vector<uint8_t> messageBlock(uint8_t target, uint8_t next) const
    {
        std::vector<uint8_t> bytes = block(target, next);
        bytes[layout().messageFlag] |= U160::controlMessageOnly;
        bytes[layout().message] = deviceReset;
        return bytes;
    }

    // A command: its CDB inline (or by cdbAddress when longer than the block
    // holds) and its data list: none, one element, or more (the first also in
    // the block). The list's elements go to listBytes, to be put at listBus.
    std::vector<uint8_t> commandBlock(uint8_t target, std::vector<uint8_t> const& cdb, uint8_t next,
                                      std::vector<Element> const& list, std::vector<uint8_t>& listBytes,
                                      uint32_t cdbAddress = 0) const
    {
        using namespace U160;
        CommandBlockLayout const& l = layout();
        std::vector<uint8_t> bytes = block(target, next);
        uint8_t const length = uint8_t(cdb.size());
        if (cdb.size() <= cdbInlineBytes)
            std::memcpy(&bytes[l.cdb], cdb.data(), cdb.size());
        else
            std::memcpy(&bytes[l.cdb], &cdbAddress, 4);
        bool const none = list.empty();
        bool const single = list.size() == 1;
        if (l.lengthByte != noField) {
            bytes[l.lengthByte] = uint8_t(length | (none ? CbLengthNoData : 0) | (single ? CbLengthLastElement : 0));
            if (l.dataFlags != noField && !none)
                bytes[l.dataFlags] = CbDataList;
        } else {
            bytes[l.cdbLength] = length;
            bytes[l.dataFlags] = none ? CbDataNone : single ? CbDataLastElement : CbDataList;
        }
        if (!none) {
            std::memcpy(&bytes[l.firstAddress], &list[0].first, 4);
            std::memcpy(&bytes[l.firstLength], &list[0].second, 3);
        }
        listBytes.clear();
        if (list.size() > 1) {
            for (size_t i = 0; i < list.size(); ++i) {
                uint32_t const words[2] = { list[i].first, list[i].second | (i + 1 == list.size() ? scatterLast : 0) };
                listBytes.insert(listBytes.end(), reinterpret_cast<uint8_t const*>(words),
                                 reinterpret_cast<uint8_t const*>(words) + sizeof words);
            }
            uint32_t const at = listBus + (l.secondElement ? 0 : scatterElementBytes);
            std::memcpy(&bytes[l.scatterList], &at, 4);
        }
        return bytes;
    }
};
