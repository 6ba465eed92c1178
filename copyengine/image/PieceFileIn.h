#pragma once

#include "copyengine/CopyengineApi.h"
#include "copyengine/DataBuffer.h"
#include "copyengine/image/InFilterBase.h"
#include "runtime/Ref.h"
#include "runtime/String.h"

#include <cstdint>

// Reads the pieces of a file (see ImageStore) as one sequence of bytes through a
// buffer of bufferBytes; the first missing piece ends the file, an empty one does
// not. The buffer is filled whole once its bytes are used up; only a caller that
// wants more bytes than are left has the rest moved to its start and topped up.
// The kinds keep the open piece.
class COPYENGINE_API PieceFileIn : public InFilterBase {
public:
    ~PieceFileIn() override;

    void doGetData(Ref<DataBuffer>* out, uint32_t want) override;
    void doConsume(uint32_t count) override;

    // Whether the buffer was had; creators drop a stream without it.
    bool isUsable() const { return m_raw && m_data; }

protected:
    PieceFileIn(Ref<String> const& name, uint32_t bufferBytes);

    // Opens the piece of that name for reading as the open one (closing the last).
    virtual bool openPiece(Ref<String> const& name) = 0;
    virtual bool hasPiece() = 0;
    // Reads on in the open piece; 0 at its end.
    virtual uint32_t readPiece(uint8_t* destination, uint32_t count) = 0;
    // Opens the next piece; false once the file has ended.
    bool openNextPiece();

private:
    static constexpr uint32_t noMorePieces = 0xFFFFFFFF;

    Ref<String> m_name;
    uint32_t m_pieceNumber = 0;
    Ref<DataBuffer> m_data;
    uint8_t* m_raw;
    uint32_t m_capacity;
    // The bytes not yet consumed lie from m_start to m_end.
    uint32_t m_start = 0;
    uint32_t m_end = 0;
};
