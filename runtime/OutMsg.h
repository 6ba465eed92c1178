#pragma once

#include "runtime/OscoreApi.h"
#include "runtime/OutStrm.h"
#include "runtime/Ref.h"

#include <cstdint>

class InMsg;

// A message being built: written like a stream, then posted to the kernel (by
// ChnLink::send or InMsg::reply). After posting nothing more can be appended;
// the answer to a request comes back through answer() on the same message.
// By the convention of every protocol, numbers are little-endian u32 words and
// texts are in the String wire form.
class OSCORE_API OutMsg : public OutStrm {
public:
    // Without a buffer; empty when no memory can be had.
    static Ref<OutMsg> create();
    // With a buffer of that capacity (heap up to 4096 bytes, kernel pages above).
    static Ref<OutMsg> create(uint32_t capacity);

    ~OutMsg() override;

    // Appends; answers 0 (nothing written) once posted or when memory runs out.
    uint32_t write(void const* source, uint32_t count) override;

    virtual void setCode(uint32_t code);
    virtual uint32_t size();
    virtual uint32_t code();
    // Hands the message to the kernel (once); answers the message handle, 0 on failure.
    virtual uint32_t post();
    virtual void* data();
    // The answer once it has arrived (taking over the handle), else empty.
    virtual Ref<InMsg> answer();
    // Waits for the answer; true when it arrived within the time.
    virtual bool waitAnswer(uint32_t milliseconds);

private:
    OutMsg();

    uint32_t m_code;
    uint32_t m_handle;
    uint32_t m_capacity;
    uint8_t* m_data;
    uint32_t m_size;
    uint32_t m_answerHandle;
};

// Callers of answer() need the whole message type.
#include "runtime/InMsg.h"
