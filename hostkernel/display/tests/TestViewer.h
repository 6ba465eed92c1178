#pragma once

// A viewer's end of the link for tests: connects to the host's socket, takes the
// hello with the video memory's descriptor and sends messages.

#include "hostkernel/display/ViewerProtocol.h"

#include <cstring>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

struct TestViewer {
    explicit TestViewer(std::string const& path)
    {
        fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        if (!connected)
            return;
        helloBytes = ViewerProtocol::receiveWithDescriptor(fd, &hello, sizeof hello, memory);
    }
    ~TestViewer()
    {
        close(fd);
        if (memory >= 0)
            close(memory);
    }
    // True when the host closed the connection within a few seconds.
    bool closedByHost()
    {
        pollfd wait = { fd, POLLIN, 0 };
        char byte;
        return poll(&wait, 1, 5000) == 1 && recv(fd, &byte, 1, MSG_DONTWAIT) == 0;
    }
    template<class Message>
    bool send(Message const& message)
    {
        return ::send(fd, &message, sizeof message, MSG_NOSIGNAL) == ssize_t(sizeof message);
    }

    int fd = -1;
    bool connected = false;
    ViewerProtocol::Hello hello = {};
    ssize_t helloBytes = 0;
    int memory = -1;
};

