#pragma once

#include "copyengine/CopyengineApi.h"
#include "copyengine/ntfs/NtfsStream.h"
#include "runtime/Object.h"
#include "runtime/Ref.h"

#include <cstdint>

// The cluster bitmap of a volume, read in pieces of one cluster and scanned by
// 32-bit words. A bit that cannot be read (beyond the bitmap's size, or in a
// piece that cannot be read) counts as set, so that doubt keeps a cluster in use.
class COPYENGINE_API NtfsBitmap : public Object {
public:
    static constexpr uint64_t none = ~uint64_t(0);

    // pieceBytes: the cluster size.
    static Ref<NtfsBitmap> create(Ref<NtfsStream> const& stream, uint32_t pieceBytes);

    ~NtfsBitmap() override;

    bool isSet(uint64_t cluster);
    // The first set (clear) bit in [from, limit); limit when there is none.
    uint64_t nextSet(uint64_t from, uint64_t limit);
    uint64_t nextClear(uint64_t from, uint64_t limit);
    // Set bits in [0, limit).
    uint64_t countSet(uint64_t limit);
    // The highest set bit below limit; none when there is none.
    uint64_t highestSet(uint64_t limit);

    // Sets or clears the bits [first, end), written back through the stream a
    // piece at a time; false when a bit lies beyond the bitmap or a piece cannot
    // be read or written.
    bool setBits(uint64_t first, uint64_t end, bool value);
    // The first of `count` clear bits in a row within [from, limit); limit when
    // there are none.
    uint64_t findClear(uint64_t count, uint64_t from, uint64_t limit);

private:
    NtfsBitmap(Ref<NtfsStream> const& stream, uint32_t pieceBytes, uint8_t* piece);
    // Loads the piece that holds the bit; false when the bit lies beyond the bitmap.
    bool loadPieceOf(uint64_t bit);
    uint32_t word(uint32_t index) const;
    uint64_t scan(uint64_t from, uint64_t limit, bool wantSet);

    Ref<NtfsStream> m_stream;
    uint32_t m_pieceBytes;
    uint64_t m_pieceBits;
    // Bits the bitmap's size covers.
    uint64_t m_coveredBits;
    uint8_t* m_piece;
    uint64_t m_pieceIndex = none;
    // Whether the piece held every byte the bitmap has there.
    bool m_pieceWhole = false;
    bool m_readFailureLogged = false;
};
