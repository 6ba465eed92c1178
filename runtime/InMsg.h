#pragma once

#include "runtime/Connection.h"
#include "runtime/InStrm.h"
#include "runtime/OscoreApi.h"
#include "runtime/OutMsg.h"
#include "runtime/Ref.h"

#include <cstdint>

// A message received from the kernel: a request on a server port (with the
// connection it came over) or the answer to an OutMsg. Its data is read like a
// stream, never past its size; a request is answered at most once with reply().
class OSCORE_API InMsg : public InStrm {
public:
    // Opens the kernel message and takes its data; the handle belongs to the
    // new message (it is closed even when no object can be made, and then the
    // answer is empty).
    static Ref<InMsg> create(uint32_t handle);

    ~InMsg() override;

    // Reads on from the current position; 0 at the end.
    uint32_t read(void* destination, uint32_t count) override;

    virtual uint32_t code();
    virtual Ref<Connection> connection();
    virtual void reply(Ref<OutMsg> answer);
    virtual void* dataAt(uint32_t offset);
    virtual void* data();
    virtual uint32_t size();
    virtual void setConnection(Ref<Connection> connection);

private:
    explicit InMsg(uint32_t handle);
    void open();

    uint32_t m_handle;
    uint32_t m_code;
    uint8_t* m_data;
    uint32_t m_size;
    uint32_t m_readPos;
    Ref<Connection> m_connection;
};
