#pragma once

#include "runtime/EmbFile.h"
#include "runtime/ErrorHolder.h"
#include "runtime/InStrm.h"
#include "runtime/OscoreApi.h"
#include "runtime/OutStrm.h"
#include "runtime/Ref.h"
#include "runtime/RefCountForwarding.h"

#include <cstdint>

class String;

// A read-only file object over an embedded file, for readers that take files
// by name (the program loader). Failures are kept as an error code. Writing is
// accepted and does nothing.
//
// It has an input and an output face, each an Object; its counts live in the
// input face, and the reference operations of both faces lead there.
class OSCORE_API IniFileStream : public InStrm, public OutStrm, public ErrorHolder {
public:
    // Opens the embedded file (one leading '/' is ignored); empty, with the
    // error as the thread's last error, when there is no such file.
    static Ref<IniFileStream> create(Ref<String> name);

    // How a file may be opened; only reading is offered.
    static constexpr uint32_t modeWrite = 0;
    static constexpr uint32_t modeRead = 1;
    static constexpr uint32_t errorNotFound = 0x8801;
    static constexpr uint32_t errorReadOnly = 0x8443;
    static constexpr uint32_t errorBadMode = 0x8484;

    ~IniFileStream() override;

    uint32_t read(void* destination, uint32_t count) override;
    // Nothing is written.
    uint32_t write(void const* source, uint32_t count) override;

    virtual uint32_t position();
    // Answers the position reached; on failure the old position is restored
    // and the answer is 0.
    virtual uint32_t seek(uint32_t position);
    virtual uint32_t size();

    KORVANE_REFCOUNT_OVERRIDES();

private:
    IniFileStream();
    void open(uint32_t mode, Ref<String> const& name);

    Ref<EmbFile> m_file;
};
