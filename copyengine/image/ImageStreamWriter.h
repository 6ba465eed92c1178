#pragma once

#include "copyengine/BadRangeList.h"
#include "copyengine/CopyengineApi.h"
#include "copyengine/image/ImageWriter.h"
#include "copyengine/image/OutFilterBase.h"
#include "copyengine/image/StreamDigest.h"
#include "runtime/Ref.h"
#include "runtime/String.h"

#include <cstdint>

// The data of one stream of an image being written: the lending operations go to
// the stream's data file, and the bytes it accepts are counted and digested. When
// the writer goes, the data file is closed and the stream recorded in the image's
// header, unfinished unless finish was called; a finished stream's descriptor
// carries its digest, its source extent and the blocks that could not be read.
class COPYENGINE_API ImageStreamWriter : public OutFilterBase {
public:
    ImageStreamWriter(Ref<OutFilterBase> file, Ref<ImageWriter> writer, Ref<String> name, uint64_t start, bool volume);
    ~ImageStreamWriter() override;

    void doGetBuffer(Ref<MemBufferStream>* out) override;
    uint32_t doCommit(uint32_t count) override;
    void doEof() override;
    // Hands the bytes to the data file's own plain write, which may take them
    // without copying.
    uint32_t plainWrite(void const* source, uint32_t count) override;

    virtual void setBlockCount(uint64_t count);
    virtual void setHighest(uint64_t highest);
    virtual void finish();

    // The blocks of the stream's area on the source.
    void setSourceExtent(uint64_t blocks) { m_sourceExtent = blocks; }
    // The blocks (counted from the stream's start) stored as zeros because they
    // could not be read.
    void setUnreadable(BadRangeList const& ranges) { m_unreadable = ranges; }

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
    uint64_t m_sourceExtent = 0;
    BadRangeList m_unreadable;
    StreamDigest m_digest;
    // The file's buffer lent last: the bytes it accepts of it are digested.
    Ref<MemBufferStream> m_lent;
};
