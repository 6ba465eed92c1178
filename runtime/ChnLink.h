#pragma once

#include "runtime/InMsg.h"
#include "runtime/Object.h"
#include "runtime/OscoreApi.h"
#include "runtime/OutMsg.h"
#include "runtime/Ref.h"

#include <cstdint>

class String;

// A client's connection to a server port, by the port's name or identifier.
// Connecting retries every 50 ms until the connect time is used up, then waits
// (up to the ready time) for the server to admit the client.
class OSCORE_API ChnLink : public Object {
public:
    // Empty when the port cannot be reached in time or the server refuses the
    // client. Missing times are 0xFFFFFFFF (no limit); a connect time of 0 tries once.
    static Ref<ChnLink> create(uint32_t port);
    static Ref<ChnLink> create(uint32_t port, uint32_t connectMs);
    static Ref<ChnLink> create(uint32_t port, uint32_t connectMs, uint32_t readyMs);
    static Ref<ChnLink> create(Ref<String> name);
    static Ref<ChnLink> create(Ref<String> name, uint32_t connectMs);
    static Ref<ChnLink> create(Ref<String> name, uint32_t connectMs, uint32_t readyMs);

    ~ChnLink() override;

    // Sends the request and waits for its answer; empty when it cannot be sent
    // or no answer came in time.
    virtual Ref<InMsg> call(Ref<OutMsg> request, uint32_t milliseconds);
    virtual Ref<InMsg> call(Ref<OutMsg> request);
    virtual uint32_t peerValue();
    virtual uint32_t handle();
    virtual void waitReady(uint32_t milliseconds);
    virtual bool isAlive();
    // One attempt to connect: by port identifier, or by name when it is 0.
    virtual void connect(uint32_t port, Ref<String> name);
    // Posts the message and hands it to the server without waiting.
    virtual bool send(Ref<OutMsg> message);

private:
    ChnLink();
    static Ref<ChnLink> open(uint32_t port, Ref<String> const& name, uint32_t connectMs, uint32_t readyMs);

    uint32_t m_handle;
    uint32_t m_readyHandle;
    uint32_t m_peerValue;
};
