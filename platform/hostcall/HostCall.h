#pragma once

// The host function table as both sides see it: the names the host offers (looked
// up with Sys::info 0x20010) and the shape of each function. Every function is a
// plain C function with the C calling convention (the caller removes the
// arguments) and 32-bit words; 64-bit values travel as pointers or as a 64-bit
// result. A drive or file is an opaque handle of the host, null on failure.
#include <cstdint>

namespace HostCall {

// True at compile time when the function has exactly the shape (function pointers
// convert only to their own type): static_assert(hasShape<DriveOpen>(&w32DriveOpen)).
template <class Shape> constexpr bool hasShape(Shape)
{
    return true;
}

// Sys::info number of the lookup: answers the function's address, 0 when absent.
constexpr uint32_t lookupInfo = 0x20010;

// DriveOpen's number for the volume of a letter: volumeBit | v.
constexpr uint32_t volumeBit = 0x80000000u;

using DriveOpen = void* (*)(int32_t number); // n >= 0 a disk, volumeBit | v the volume of letter v
using DriveClose = void (*)(void* drive);
using DriveRead = uint32_t (*)(void* drive, uint32_t first, uint32_t count, void* buffer); // blocks read
using DriveWrite = uint32_t (*)(void* drive, uint32_t first, uint32_t count, void const* buffer); // blocks written
using DriveValue = uint32_t (*)(void* drive); // block size, block count, update, dismount, drive type
using DriveGetInfo = uint32_t (*)(void* drive, uint32_t index, char* buffer, uint32_t bufferSize);
using DriveSetLock = uint32_t (*)(void* drive, uint32_t lock);
using FreeSpace = uint32_t (*)(void* drive, uint64_t* freeBytes, uint64_t* totalBytes);
using DateTime = void (*)(int32_t* first, int32_t* second, int32_t* third);
using FileOpen = void* (*)(char const* name); // open existing, or create new
using FileClose = void (*)(void* file);
using FileWrite = uint32_t (*)(void* file, void const* buffer, uint32_t count);
using FileRead = uint32_t (*)(void* file, void* buffer, uint32_t count);
using FileSeek = uint64_t (*)(void* file, uint32_t low, uint32_t high); // all ones on failure
using FileValue = uint64_t (*)(void* file); // position, size
using FileSetSize = uint32_t (*)();
using LogicalDrives = uint32_t (*)(); // bit 0 = letter A
using LoadLibrary = uint32_t (*)(char const* name);
using GetProcAddress = void* (*)(uint32_t library, char const* name);
using FreeLibrary = uint32_t (*)(uint32_t library);

// The display and input functions. A key event is 10 bytes, a mouse event 20.
struct KeyEvent {
    uint32_t code; // the system's key code, 0 for a character of its own
    uint32_t modifiers; // keyModifier bits
    uint8_t character; // 0 when none
    uint8_t pressed; // 1 down, 0 up
} __attribute__((packed));
static_assert(sizeof(KeyEvent) == 10, "key event");

struct MouseEvent {
    int32_t dx;
    int32_t dy;
    int32_t reserved[2]; // 0
    uint32_t buttons; // mouseButton bits
};
static_assert(sizeof(MouseEvent) == 20, "mouse event");

// The system's key codes of the keys programs name (KeyEvent::code).
namespace keyCode {
enum : uint32_t {
    escape = 1,
    enter = 41,
    up = 85,
    down = 87,
    keypadEnter = 103,
};
}

namespace keyModifier {
enum : uint32_t {
    shift = 1u << 0,
    leftShift = 1u << 1,
    rightShift = 1u << 2,
    ctrl = 1u << 3,
    leftCtrl = 1u << 4,
    rightCtrl = 1u << 5,
    alt = 1u << 6,
    leftAlt = 1u << 7,
    rightAlt = 1u << 8,
    capsLock = 1u << 9,
    numLock = 1u << 10,
    scrollLock = 1u << 11,
    pause = 1u << 12,
};
}
namespace mouseButton {
enum : uint32_t { left = 1u << 0, right = 1u << 1, middle = 1u << 2 };
}

// A rectangle of video memory, inclusive: right and bottom name the last pixel.
struct VideoRect {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
};

using GetKeyboardEvent = void (*)(KeyEvent* event); // waits for the next one
using GetMouseEvent = void (*)(MouseEvent* event); // waits for the next one
using LockVideo = uint32_t (*)(void** address, uint32_t* pitch); // holds the video memory until unlocked
using UnlockVideo = void (*)(VideoRect const* changed); // null: nothing changed

// Indices of w32DriveGetInfo.
namespace DriveInfo {
enum : uint32_t {
    product = 0, // product text, or "Volume " and the letter and ":"
    bus = 2, // "IDE", "SCSI", "USB", "FW"
    number = 4, // the disk number in decimal
    vendor = 6,
    revision = 7,
    systemDirectory = 8,
    volumeDisks = 9, // the disks that hold a volume, each followed by " "
    access = 10, // "readwrite" or "readonly"
    label = 11,
    fileSystem = 12,
    origin = 13, // givenOrigin or foundOrigin
};
}

// Answers of DriveInfo::origin: a drive or volume named on choice's command line,
// or one of the machine's own that the host found.
constexpr char const* givenOrigin = "given";
constexpr char const* foundOrigin = "found";

// Drive types of w32DriveType.
constexpr uint32_t removableDriveType = 2;
constexpr uint32_t fixedDriveType = 3;

// The host's own functions for files beyond the table, reached through
// LoadLibrary (fileSystemLibrary) and GetProcAddress by these names.
constexpr char const* fileSystemLibrary = "hostfs";
namespace FileSystem {
constexpr char const* openFileName = "openFile";
using OpenFile = void* (*)(char const* name, uint32_t writable); // an existing file, for the file functions
constexpr char const* setFileSizeName = "setFileSize";
using SetFileSize = uint32_t (*)(void* file, uint32_t low, uint32_t high);
constexpr char const* createDirectoryName = "createDirectory";
constexpr char const* isDirectoryName = "isDirectory";
using PathCall = uint32_t (*)(char const* name);
constexpr char const* setAttributesName = "setAttributes";
using SetAttributes = uint32_t (*)(char const* name, uint32_t readonly, uint32_t hidden);
constexpr char const* listOpenName = "listOpen";
using ListOpen = void* (*)(char const* name, uint32_t directories, uint32_t files); // null when no directory
constexpr char const* listCountName = "listCount";
using ListCount = uint32_t (*)(void* list);
constexpr char const* listNameName = "listName";
using ListName = uint32_t (*)(void* list, uint32_t index, char* buffer, uint32_t bufferSize);
constexpr char const* listIsDirectoryName = "listIsDirectory";
using ListIsDirectory = uint32_t (*)(void* list, uint32_t index);
constexpr char const* listSizeName = "listSize";
using ListSize = uint64_t (*)(void* list, uint32_t index);
constexpr char const* listCloseName = "listClose";
using ListClose = void (*)(void* list);
}

// The host's counters that the benchmarks read, reached the same way through
// LoadLibrary (countersLibrary): the bytes of transfer data that the CPU copied on
// their way between the drives and the memory the copies read and write.
constexpr char const* countersLibrary = "hostcounters";
namespace Counters {
constexpr char const* countCopiesName = "countCopies";
using CountCopies = void (*)(uint32_t bytes);
constexpr char const* copiesCountedName = "copiesCounted";
using CopiesCounted = uint64_t (*)();
}

// The host's logs directory ("/logs/" inside the system), reached the same way
// through LoadLibrary (logsLibrary). Names are plain file names of that directory.
constexpr char const* logsLibrary = "hostlogs";
namespace Logs {
enum : uint32_t { readMode = 0, appendMode = 1, emptyMode = 2 };
constexpr char const* openName = "logOpen";
// A log of that name for reading, or made for writing (appended to or emptied);
// the writes of a log never take it past sizeLimit bytes. Null when it cannot be had.
using Open = void* (*)(char const* name, uint32_t mode, uint32_t sizeLimit);
constexpr char const* writeName = "logWrite";
using Write = uint32_t (*)(void* log, void const* buffer, uint32_t count); // bytes taken (kept or dropped)
constexpr char const* readName = "logRead";
using Read = uint32_t (*)(void* log, void* buffer, uint32_t count); // 0 at the end
constexpr char const* sizeName = "logSize";
using Size = uint32_t (*)(void* log);
constexpr char const* closeName = "logClose";
using Close = void (*)(void* log);
constexpr char const* listOpenName = "logListOpen";
using ListOpen = void* (*)(); // the directory's files at this moment, in name order
constexpr char const* listCountName = "logListCount";
using ListCount = uint32_t (*)(void* list);
constexpr char const* listNameName = "logListName";
using ListName = uint32_t (*)(void* list, uint32_t index, char* buffer, uint32_t bufferSize);
constexpr char const* listCloseName = "logListClose";
using ListClose = void (*)(void* list);
constexpr char const* notSavedName = "logsNotSaved";
// The log writer's run saved the logs not at all or not whole: its reason, which
// choice says when the host ends, then with status 1.
using NotSaved = void (*)(char const* reason);
}

}
