#pragma once

#include "copyengine/CopyengineApi.h"
#include "copyengine/image/PieceFileIn.h"
#include "platform/oshostfs/W32FileSys.h"
#include "runtime/Ref.h"
#include "runtime/String.h"

#include <cstdint>

// Reads the pieces of a file of a host volume (see PieceFileIn); the first piece
// is opened at creation.
class COPYENGINE_API W32FileIn : public PieceFileIn {
public:
    // Empty when the buffer cannot be had.
    static Ref<W32FileIn> create(Ref<W32FileSys> fs, Ref<String> path, uint32_t bufferBytes);

    ~W32FileIn() override;

protected:
    bool openPiece(Ref<String> const& name) override;
    bool hasPiece() override;
    uint32_t readPiece(uint8_t* destination, uint32_t count) override;

private:
    W32FileIn(Ref<W32FileSys> const& fs, Ref<String> const& path, uint32_t bufferBytes);

    Ref<W32FileSys> m_fs;
    uint32_t m_handle = 0;
    uint64_t m_position = 0;
};
