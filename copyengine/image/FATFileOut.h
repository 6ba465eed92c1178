#pragma once

#include "copyengine/CopyengineApi.h"
#include "copyengine/fat/FATVolume.h"
#include "copyengine/fat/FatFile.h"
#include "copyengine/image/OutFilterBase.h"
#include "runtime/Ref.h"
#include "runtime/String.h"

#include <cstdint>

// Writes a file of a FAT volume in pieces (see ImageStore). A commit goes whole
// into a new piece when it would make the current one reach the limit; a commit
// larger than any piece may be is spread over pieces just below the limit.
class COPYENGINE_API FATFileOut : public OutFilterBase {
public:
    // Empty when the buffer cannot be had or the limit is below 2 bytes.
    static Ref<FATFileOut> create(Ref<FATVolume> volume, Ref<String> path, uint32_t limit);

    ~FATFileOut() override;

    void doGetBuffer(Ref<MemBufferStream>* out) override;
    // The bytes that reached the file; fewer when a piece cannot be made or the
    // volume is full.
    uint32_t doCommit(uint32_t count) override;
    void doEof() override;

private:
    FATFileOut(Ref<FATVolume> const& volume, Ref<String> const& path, uint32_t limit,
               Ref<MemBufferStream> const& buffer);
    bool openNextPiece();

    Ref<FatFile> m_piece;
    uint32_t m_pieceNumber = 0;
    Ref<String> m_name;
    Ref<FATVolume> m_volume;
    uint32_t m_limit;
    Ref<MemBufferStream> m_buffer;
};
