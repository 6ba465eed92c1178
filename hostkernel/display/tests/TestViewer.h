#pragma once

// A viewer's end of the link for tests: connects to the host's socket, takes the
// hello with the video memory's descriptor and sends messages.

#include "hostkernel/display/ViewerProtocol.h"

#include <cstdint>
#include <cstring>
#include <poll.h>
#include <string>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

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
    // The top left width x height pixels of the video memory, 4 bytes each, line
    // after line; empty when the memory cannot be mapped.
    std::vector<uint8_t> frame(uint32_t width, uint32_t height) const
    {
        std::vector<uint8_t> pixels;
        if (memory < 0 || hello.memoryBytes < uint64_t(hello.pitch) * height || hello.pitch < width * 4)
            return pixels;
        void* mapped = mmap(nullptr, hello.memoryBytes, PROT_READ, MAP_SHARED, memory, 0);
        if (mapped == MAP_FAILED)
            return pixels;
        for (uint32_t y = 0; y < height; ++y) {
            uint8_t const* line = static_cast<uint8_t const*>(mapped) + size_t(y) * hello.pitch;
            pixels.insert(pixels.end(), line, line + size_t(width) * 4);
        }
        munmap(mapped, hello.memoryBytes);
        return pixels;
    }
    template <class Message> bool send(Message const& message)
    {
        return ::send(fd, &message, sizeof message, MSG_NOSIGNAL) == ssize_t(sizeof message);
    }

    int fd = -1;
    bool connected = false;
    ViewerProtocol::Hello hello = {};
    ssize_t helloBytes = 0;
    int memory = -1;
};
