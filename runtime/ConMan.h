#pragma once

#include "runtime/Object.h"
#include "runtime/OscoreApi.h"
#include "runtime/Ref.h"

class Connection;

// Implemented by a server: decides which clients may connect to its port and
// hears when one goes away. Both are called by Chn::receive on the receiving
// thread, with the port's monitor held.
class OSCORE_API ConMan : public Object {
public:
    // True admits the client.
    virtual bool accept(Ref<Connection> connection) = 0;
    // The client went away; the connection is already closed.
    virtual void closed(Ref<Connection> connection) = 0;
};
