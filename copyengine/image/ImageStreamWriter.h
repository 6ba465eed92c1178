#pragma once

#include "copyengine/CopyengineApi.h"
#include "copyengine/image/ImageWriter.h"
#include "copyengine/image/OutFilterBase.h"
#include "runtime/Ref.h"
#include "runtime/String.h"

#include <cstdint>

// The data of one stream of an image being written: the lending operations go to
// the stream's data file, and the bytes it accepts are counted. When the writer
// goes, the data file is closed and the stream recorded in the image's header,
// unfinished unless finish was called.
class COPYENGINE_API ImageStreamWriter : public OutFilterBase {
public:
    ImageStreamWriter(Ref<OutFilterBase> file, Ref<ImageWriter> writer, Ref<String> name, uint64_t start, bool volume);
    ~ImageStreamWriter() override;

    void doGetBuffer(Ref<MemBufferStream>* out) override;
    uint32_t doCommit(uint32_t count) override;
    void doEof() override;

    virtual void setBlockCount(uint64_t count);
    virtual void setHighest(uint64_t highest);
    virtual void finish();

    Ref<String> name() const { return m_name; }
    uint64_t length() const { return m_length; }

private:
    Ref<OutFilterBase> m_file;
    Ref<ImageWriter> m_writer;
    Ref<String> m_name;
    uint64_t m_start;
    uint64_t m_length = 0;
    uint64_t m_blockCount = 0;
    uint64_t m_highest = 0;
    bool m_volume;
    bool m_finished = false;
};
