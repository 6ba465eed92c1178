#pragma once

#include "copyengine/CopyengineApi.h"
#include "copyengine/DataBuffer.h"
#include "copyengine/fat/FATVolume.h"
#include "copyengine/fat/FatFile.h"
#include "copyengine/image/InFilterBase.h"
#include "runtime/Ref.h"
#include "runtime/String.h"

#include <cstdint>

// Reads the pieces of a file of a FAT volume as one sequence of bytes (see
// ImageStore); the first missing piece ends the file. Nothing is opened before
// the first getData.
class COPYENGINE_API FATFileIn : public InFilterBase {
public:
    // Empty when the buffer cannot be had.
    static Ref<FATFileIn> create(Ref<FATVolume> volume, Ref<String> path);

    ~FATFileIn() override;

    void doGetData(Ref<DataBuffer>* out, uint32_t want) override;
    void doConsume(uint32_t count) override;

private:
    FATFileIn(Ref<FATVolume> const& volume, Ref<String> const& path, uint8_t* raw, Ref<DataBuffer> const& data);
    bool openNextPiece();
    uint32_t readPiece();

    static constexpr uint32_t noMorePieces = 0xFFFFFFFF;

    Ref<FatFile> m_piece;
    uint32_t m_pieceNumber = 0;
    Ref<String> m_name;
    Ref<FATVolume> m_volume;
    Ref<DataBuffer> m_data;
    uint8_t* m_raw;
};
