#pragma once

#include "copyengine/CopyengineApi.h"
#include "copyengine/image/ImageStore.h"
#include "copyengine/image/InFilterBase.h"
#include "copyengine/image/StreamDescriptor.h"
#include "runtime/Ref.h"
#include "runtime/String.h"

#include <cstdint>

// The data of one stream of a stored image, with the numbers of its descriptor.
// Reads go to the stream's data file. A stream behind a filter reads as empty:
// no filter of this build can be read through (the compression filter refuses).
class COPYENGINE_API ImageStreamReader : public InFilterBase {
public:
    // Empty when the data file's stream cannot be had.
    static Ref<ImageStreamReader> create(Ref<ImageStore> store, Ref<String> imageDirectory,
                                         Ref<StreamDescriptor> descriptor);

    ~ImageStreamReader() override;

    void doGetData(Ref<DataBuffer>* out, uint32_t want) override;
    void doConsume(uint32_t count) override;

    virtual uint64_t getStart();
    virtual uint64_t getLength();
    virtual uint64_t getBlockCount();
    virtual bool isVolume();
    virtual uint64_t getHighest();
    virtual bool isPlain();

private:
    ImageStreamReader(Ref<InFilterBase> const& input, StreamDescriptor const& descriptor);

    Ref<InFilterBase> m_input; // empty when a filter stands in the way
    Ref<DataBuffer> m_empty;
    uint64_t m_start;
    uint64_t m_length;
    uint64_t m_blockCount;
    bool m_volume;
    uint64_t m_highest;
    bool m_plain;
};
