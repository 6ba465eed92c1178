#pragma once

#include "copyengine/CopyengineApi.h"
#include "copyengine/MemBufferStream.h"
#include "copyengine/image/OutFilterBase.h"
#include "runtime/Ref.h"
#include "runtime/String.h"

#include <cstdint>

// Writes a file in pieces (see ImageStore) through a buffer of bufferBytes. A
// commit goes whole into a new piece when it would make the current one reach
// the limit; a commit larger than any piece may be is spread over pieces just
// below the limit. The plain write takes up to bufferBytes straight from the
// caller's bytes, placed as a commit of them would be. A piece that cannot be
// made ends the commit short; the next commit tries the next piece number. The
// kinds keep the open piece.
class COPYENGINE_API PieceFileOut : public OutFilterBase {
public:
    ~PieceFileOut() override;

    void doGetBuffer(Ref<MemBufferStream>* out) override;
    // The bytes that reached the file.
    uint32_t doCommit(uint32_t count) override;
    // Closes the last piece.
    void doEof() override;
    uint32_t plainWrite(void const* source, uint32_t count) override;

    // Whether the buffer was had; creators drop a stream without it.
    bool isUsable() const { return m_buffer && m_buffer->capacity != 0 && m_limit >= 2; }

protected:
    PieceFileOut(Ref<String> const& name, uint32_t limit, uint32_t bufferBytes);

    virtual bool hasPiece() = 0;
    virtual uint64_t pieceSize() = 0;
    // Makes the piece of that name (emptying one that exists) as the open one.
    virtual bool openPiece(Ref<String> const& name) = 0;
    // Appends to the open piece; the bytes written.
    virtual uint32_t writePiece(uint8_t const* source, uint32_t count) = 0;
    virtual void closePiece() = 0;

private:
    // Writes count bytes from data into the pieces; the bytes that reached the file.
    uint32_t put(uint8_t const* data, uint32_t count);

    Ref<String> m_name;
    uint32_t m_pieceNumber = 0;
    uint32_t m_limit;
    Ref<MemBufferStream> m_buffer;
};
