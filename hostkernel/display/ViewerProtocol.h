#pragma once

// The messages between the host and korvane-view over a Unix sequenced-packet
// socket: one message to a packet, each a u32 type and a fixed body, read only
// when the packet has exactly the type's size. The host sends the video memory's
// descriptor with the hello. No library headers: both sides share it.

#include <cstdint>
#include <cstring>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

namespace ViewerProtocol {

enum : uint32_t {
    // host to viewer
    helloType = 1, // with the video memory's file descriptor
    modeType = 2,
    damageType = 3,
    // viewer to host
    keyType = 16,
    pointerType = 17,
    closeType = 18,
};

constexpr uint32_t titleBytes = 128;

struct Hello {
    uint32_t type;
    uint32_t memoryBytes; // size of the shared video memory
    uint32_t width; // the current mode
    uint32_t height;
    uint32_t pitch; // bytes per line
    char title[titleBytes]; // NUL-terminated
};

struct Mode {
    uint32_t type;
    uint32_t width;
    uint32_t height;
    uint32_t pitch;
};

// Changed pixels, half-open: [left, right) x [top, bottom), inside the mode.
struct Damage {
    uint32_t type;
    uint32_t left;
    uint32_t top;
    uint32_t right;
    uint32_t bottom;
};

struct Key {
    uint32_t type;
    uint32_t code;
    uint32_t modifiers;
    uint32_t character; // 0 to 255
    uint32_t pressed; // 0 or 1
};

// The pointer at a position of the mode, with the buttons held.
struct Pointer {
    uint32_t type;
    uint32_t x;
    uint32_t y;
    uint32_t buttons;
};

struct Close {
    uint32_t type;
};

// The size a message of that type must have; 0 for an unknown type.
inline uint32_t messageSize(uint32_t type)
{
    switch (type) {
    case helloType:
        return sizeof(Hello);
    case modeType:
        return sizeof(Mode);
    case damageType:
        return sizeof(Damage);
    case keyType:
        return sizeof(Key);
    case pointerType:
        return sizeof(Pointer);
    case closeType:
        return sizeof(Close);
    default:
        return 0;
    }
}

// The viewer's side: what it shows of the shared video memory.
struct Screen {
    uint32_t memoryBytes;
    uint32_t width;
    uint32_t height;
    uint32_t pitch;
};

// The largest width and height the viewer shows.
constexpr uint32_t largestExtent = 4096;

// Whether the viewer takes that mode: every line inside the memory, a pixel 4 bytes.
inline bool modeFits(uint32_t memoryBytes, uint32_t width, uint32_t height, uint32_t pitch)
{
    return width <= largestExtent && height <= largestExtent && uint64_t(width) * 4 <= pitch
        && uint64_t(pitch) * height <= memoryBytes;
}

// The hello of a packet of size bytes (title ended), or false when it is none.
inline bool readHello(uint8_t const* bytes, int64_t size, Hello& hello)
{
    if (size != int64_t(sizeof hello))
        return false;
    std::memcpy(&hello, bytes, sizeof hello);
    hello.title[sizeof hello.title - 1] = 0;
    return hello.type == helloType;
}

// Takes a host message into the screen: a mode that fits its memory, or damage
// inside the mode (then in damage). False, the screen unchanged, for anything else.
inline bool takeHostMessage(uint8_t const* bytes, uint32_t size, Screen& screen, Damage& damage, bool& isDamage)
{
    uint32_t type = 0;
    if (size < sizeof type)
        return false;
    std::memcpy(&type, bytes, sizeof type);
    if (messageSize(type) != size)
        return false;
    isDamage = type == damageType;
    if (type == modeType) {
        Mode mode;
        std::memcpy(&mode, bytes, sizeof mode);
        if (!modeFits(screen.memoryBytes, mode.width, mode.height, mode.pitch))
            return false;
        screen.width = mode.width;
        screen.height = mode.height;
        screen.pitch = mode.pitch;
        return true;
    }
    if (type == damageType) {
        std::memcpy(&damage, bytes, sizeof damage);
        return damage.left < damage.right && damage.top < damage.bottom && damage.right <= screen.width
            && damage.bottom <= screen.height;
    }
    return false;
}

// Bigger than any message, so that a longer packet shows as one.
constexpr uint32_t receiveBytes = 256;
static_assert(sizeof(Hello) < receiveBytes, "receive buffer");

// Sends one packet with a file descriptor along; true when it went out whole.
inline bool sendWithDescriptor(int socket, void const* bytes, uint32_t size, int descriptor)
{
    iovec part = { const_cast<void*>(bytes), size };
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr header = {};
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    header.msg_control = control;
    header.msg_controllen = sizeof control;
    cmsghdr* rights = CMSG_FIRSTHDR(&header);
    rights->cmsg_level = SOL_SOCKET;
    rights->cmsg_type = SCM_RIGHTS;
    rights->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(rights), &descriptor, sizeof descriptor);
    return sendmsg(socket, &header, MSG_NOSIGNAL) == ssize_t(size);
}

// Receives one packet into the buffer with the descriptor that came along (-1 when
// none). The packet's size; -1 on failure and when the packet or its descriptors
// did not fit (a descriptor received then is closed).
inline ssize_t receiveWithDescriptor(int socket, void* buffer, uint32_t size, int& descriptor)
{
    descriptor = -1;
    iovec part = { buffer, size };
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr header = {};
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    header.msg_control = control;
    header.msg_controllen = sizeof control;
    ssize_t const got = recvmsg(socket, &header, MSG_CMSG_CLOEXEC);
    cmsghdr* rights = got >= 0 ? CMSG_FIRSTHDR(&header) : nullptr;
    if (rights && rights->cmsg_level == SOL_SOCKET && rights->cmsg_type == SCM_RIGHTS
        && rights->cmsg_len == CMSG_LEN(sizeof(int)))
        std::memcpy(&descriptor, CMSG_DATA(rights), sizeof descriptor);
    if (got >= 0 && !(header.msg_flags & (MSG_TRUNC | MSG_CTRUNC)))
        return got;
    if (descriptor >= 0)
        ::close(descriptor);
    descriptor = -1;
    return -1;
}

}
