// Requests to the host file system as the image store makes them, in any order and
// with any handles, paths, positions and counts, over a small host volume kept in
// memory (the host's functions looked up by name, as on the host). Every request on
// a handle of another kind or none must fail, every transfer must stay inside its
// buffer and report no more than asked, and nothing of the host may stay open once
// the file system goes.
//
// Input: requests of a code byte and their arguments (u8 handles and flags, u32
// positions and counts, texts of a u8 length and their bytes).
#include "platform/hostcall/HostCall.h"
#include "platform/oshostfs/W32FileSys.h"
#include "runtime/KernelCall.h"
#include "runtime/fuzz/support/FuzzCheck.h"
#include "runtime/fuzz/support/FuzzInput.h"
#include "runtime/tests/support/FakeKernel.h"

#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

// The host volume C: directories and files by their whole path.
struct Node {
    bool directory = false;
    std::string bytes;
};

constexpr uint64_t largestFile = 0x100000;

struct HostVolume {
    std::map<std::string, Node> nodes;
    std::set<void*> open;
    bool failing = false; // the next host call fails
};

HostVolume* volume = nullptr;

struct HostFile {
    std::string path;
    uint64_t position = 0;
};

struct HostListing {
    std::vector<std::string> names;
    std::vector<std::string> paths;
};

bool fails()
{
    bool const now = volume->failing;
    volume->failing = false;
    return now;
}

std::string parentOf(std::string const& path)
{
    size_t const slash = path.rfind('\\');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

Node* node(char const* path)
{
    auto found = path ? volume->nodes.find(path) : volume->nodes.end();
    return found == volume->nodes.end() ? nullptr : &found->second;
}

HostFile* file(void* handle)
{
    return volume->open.count(handle) ? static_cast<HostFile*>(handle) : nullptr;
}

void* openFile(char const* path, bool create)
{
    if (fails() || !path)
        return nullptr;
    Node* existing = node(path);
    if (!existing) {
        Node* parent = create ? node(parentOf(path).c_str()) : nullptr;
        if (!parent || !parent->directory)
            return nullptr;
        existing = &volume->nodes[path];
    }
    if (existing->directory)
        return nullptr;
    auto* made = new HostFile { path };
    volume->open.insert(made);
    return made;
}

void closeFile(void* handle)
{
    fuzzCheck(volume->open.erase(handle) == 1);
    delete static_cast<HostFile*>(handle);
}

void* hostOpen(char const* path)
{
    return openFile(path, true);
}
void* hostCreate(char const* path)
{
    return openFile(path, true);
}
void* hostOpenExisting(char const* path, uint32_t)
{
    return openFile(path, false);
}

uint32_t hostRead(void* handle, void* buffer, uint32_t count)
{
    HostFile* open = file(handle);
    fuzzCheck(open != nullptr);
    std::string const& bytes = volume->nodes[open->path].bytes;
    if (fails() || open->position >= bytes.size())
        return 0;
    uint32_t const n = uint32_t(std::min<uint64_t>(count, bytes.size() - open->position));
    std::memcpy(buffer, bytes.data() + open->position, n);
    open->position += n;
    return n;
}

uint32_t hostWrite(void* handle, void const* buffer, uint32_t count)
{
    HostFile* open = file(handle);
    fuzzCheck(open != nullptr);
    std::string& bytes = volume->nodes[open->path].bytes;
    if (fails() || open->position + count > largestFile)
        return 0;
    if (bytes.size() < open->position + count)
        bytes.resize(open->position + count);
    std::memcpy(&bytes[open->position], buffer, count);
    open->position += count;
    return count;
}

uint64_t hostSeek(void* handle, uint32_t low, uint32_t high)
{
    HostFile* open = file(handle);
    fuzzCheck(open != nullptr);
    if (fails())
        return ~0ull;
    open->position = uint64_t(high) << 32 | low;
    return open->position;
}

uint64_t hostSize(void* handle)
{
    HostFile* open = file(handle);
    fuzzCheck(open != nullptr);
    return fails() ? ~0ull : volume->nodes[open->path].bytes.size();
}

uint32_t hostSetSize(void* handle, uint32_t low, uint32_t high)
{
    HostFile* open = file(handle);
    fuzzCheck(open != nullptr);
    uint64_t const size = uint64_t(high) << 32 | low;
    if (fails() || size > largestFile)
        return 0;
    volume->nodes[open->path].bytes.resize(size);
    return 1;
}

uint32_t hostCreateDirectory(char const* path)
{
    Node* parent = node(parentOf(path).c_str());
    if (fails() || !parent || !parent->directory || node(path))
        return 0;
    volume->nodes[path].directory = true;
    return 1;
}

uint32_t hostIsDirectory(char const* path)
{
    Node* found = node(path);
    return !fails() && found && found->directory;
}

uint32_t hostSetAttributes(char const* path, uint32_t, uint32_t)
{
    return !fails() && node(path);
}

void* hostListOpen(char const* path, uint32_t directories, uint32_t files)
{
    Node* found = node(path);
    if (fails() || !found || !found->directory)
        return nullptr;
    auto* listing = new HostListing;
    std::string const prefix = std::string(path) + "\\";
    for (auto const& [name, entry] : volume->nodes) {
        if (name.compare(0, prefix.size(), prefix) != 0 || name.find('\\', prefix.size()) != std::string::npos)
            continue;
        if (entry.directory ? directories : files) {
            listing->names.push_back(name.substr(prefix.size()));
            listing->paths.push_back(name);
        }
    }
    volume->open.insert(listing);
    return listing;
}

HostListing* listing(void* handle)
{
    fuzzCheck(volume->open.count(handle) == 1);
    return static_cast<HostListing*>(handle);
}

uint32_t hostListCount(void* handle)
{
    return uint32_t(listing(handle)->names.size());
}

uint32_t hostListName(void* handle, uint32_t index, char* buffer, uint32_t bufferSize)
{
    HostListing* open = listing(handle);
    if (fails() || index >= open->names.size() || bufferSize == 0)
        return 0;
    std::string const& name = open->names[index];
    size_t const n = std::min<size_t>(name.size(), bufferSize - 1);
    std::memcpy(buffer, name.data(), n);
    buffer[n] = 0;
    return 1;
}

uint32_t hostListIsDirectory(void* handle, uint32_t index)
{
    HostListing* open = listing(handle);
    return index < open->paths.size() && volume->nodes[open->paths[index]].directory;
}

uint64_t hostListSize(void* handle, uint32_t index)
{
    HostListing* open = listing(handle);
    return index < open->paths.size() ? volume->nodes[open->paths[index]].bytes.size() : 0;
}

void hostListClose(void* handle)
{
    fuzzCheck(volume->open.erase(handle) == 1);
    delete static_cast<HostListing*>(handle);
}

int volumeDrive;

void* hostDriveOpen(int32_t number)
{
    return uint32_t(number) == (0x80000000u | 2) && !fails() ? &volumeDrive : nullptr;
}

void hostDriveClose(void* drive)
{
    fuzzCheck(drive == &volumeDrive);
}

uint32_t hostFreeSpace(void*, uint64_t* freeBytes, uint64_t* totalBytes)
{
    *freeBytes = 0x1000000;
    *totalBytes = 0x4000000;
    return !fails();
}

constexpr uint32_t fileSystemLibrary = 7;

uint32_t hostLoadLibrary(char const* name)
{
    return std::strcmp(name, HostCall::fileSystemLibrary) == 0 ? fileSystemLibrary : 0;
}

void* hostFunction(char const* name);

void* hostGetProcAddress(uint32_t library, char const* name)
{
    return library == fileSystemLibrary ? hostFunction(name) : nullptr;
}

void* hostFunction(char const* name)
{
    using namespace HostCall::FileSystem;
    static std::map<std::string, void*> const functions = {
        { "w32FileOpen", reinterpret_cast<void*>(&hostOpen) },
        { "w32FileCreate", reinterpret_cast<void*>(&hostCreate) },
        { "w32FileClose", reinterpret_cast<void*>(&closeFile) },
        { "w32FileRead", reinterpret_cast<void*>(&hostRead) },
        { "w32FileWrite", reinterpret_cast<void*>(&hostWrite) },
        { "w32FileSeek", reinterpret_cast<void*>(&hostSeek) },
        { "w32FileGetSize", reinterpret_cast<void*>(&hostSize) },
        { "w32DriveOpen", reinterpret_cast<void*>(&hostDriveOpen) },
        { "w32DriveClose", reinterpret_cast<void*>(&hostDriveClose) },
        { "w32FreeSpace", reinterpret_cast<void*>(&hostFreeSpace) },
        { "LoadLibrary", reinterpret_cast<void*>(&hostLoadLibrary) },
        { "GetProcAddress", reinterpret_cast<void*>(&hostGetProcAddress) },
        { openFileName, reinterpret_cast<void*>(&hostOpenExisting) },
        { setFileSizeName, reinterpret_cast<void*>(&hostSetSize) },
        { createDirectoryName, reinterpret_cast<void*>(&hostCreateDirectory) },
        { isDirectoryName, reinterpret_cast<void*>(&hostIsDirectory) },
        { setAttributesName, reinterpret_cast<void*>(&hostSetAttributes) },
        { listOpenName, reinterpret_cast<void*>(&hostListOpen) },
        { listCountName, reinterpret_cast<void*>(&hostListCount) },
        { listNameName, reinterpret_cast<void*>(&hostListName) },
        { listIsDirectoryName, reinterpret_cast<void*>(&hostListIsDirectory) },
        { listSizeName, reinterpret_cast<void*>(&hostListSize) },
        { listCloseName, reinterpret_cast<void*>(&hostListClose) },
    };
    auto found = functions.find(name);
    return found == functions.end() ? nullptr : found->second;
}

// A text of the input, as a String.
Ref<String> text(FuzzInput& input)
{
    return String::create(input.piece().c_str());
}

std::string plain(Ref<String> const& text)
{
    std::string result(text ? text->length() : 0, '\0');
    if (text)
        text->copyTo(0, uint32_t(result.size()), result.data());
    return result;
}

void exercise(W32FileSys& fs, FuzzInput& input)
{
    uint32_t handles = 0; // the highest handle given out
    std::vector<uint8_t> buffer;
    for (uint32_t step = 0; step < 64 && input.more(); ++step) {
        uint32_t const code = input.byte() % 15;
        uint32_t const handle = input.byte() % 10;
        switch (code) {
        case 0: {
            uint32_t const kind = input.byte() % 4;
            fuzzCheck(fs.createEntry(handle, text(input), kind) <= 1);
            break;
        }
        case 1: {
            uint32_t const kind = input.byte() % 4;
            uint32_t const writable = input.byte() & 1;
            uint32_t const made = fs.open(text(input), kind, writable);
            fuzzCheck(made <= handles + 1);
            handles = std::max(handles, made);
            break;
        }
        case 2: {
            uint32_t const flags = input.byte();
            uint32_t const made = fs.openListing(text(input), flags & 1, flags >> 1 & 1);
            fuzzCheck(made <= handles + 1);
            handles = std::max(handles, made);
            break;
        }
        case 3:
            fs.close(handle);
            break;
        case 4:
            fs.listingCount(handle);
            break;
        case 5:
        case 6: {
            uint64_t const position = input.word() % (largestFile + 0x100);
            uint32_t const count = input.word() % 0x10000;
            buffer.assign(count, 0x5A);
            uint32_t const done = code == 5 ? fs.read(handle, position, count, buffer.data())
                                            : fs.write(handle, position, count, buffer.data());
            fuzzCheck(done <= count);
            break;
        }
        case 7:
            fs.size(handle);
            break;
        case 8:
            fs.setSize(handle, input.word() % (largestFile + 0x100));
            break;
        case 9: {
            Ref<String> name = fs.listingName(handle, input.byte());
            fuzzCheck(!name || (name->length() < 1024 && plain(name).find('\\') == std::string::npos));
            break;
        }
        case 10:
            fs.listingIsDirectory(handle, input.byte());
            break;
        case 11:
            fs.listingSize(handle, input.byte());
            break;
        case 12: {
            uint64_t total = 0;
            uint64_t free = 0;
            bool const known = fs.freeSpace(text(input), &total, &free);
            fuzzCheck(!known || free <= total);
            break;
        }
        case 13: {
            uint32_t const flags = input.byte();
            fs.setAttributes(handle, flags & 1, flags >> 1 & 1);
            break;
        }
        default:
            volume->failing = true;
            break;
        }
    }
}

}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    static bool const started = [] {
        FakeKernel& kernel = FakeKernel::start();
        kernel.setRecording(false);
        kernel.answer(KernelCall::sysInfo, [](KernelCallBlock& block) {
            block.result = 0;
            if (block.sysArgs[0] == HostCall::lookupInfo)
                block.result = reinterpret_cast<uint32_t>(
                    hostFunction(reinterpret_cast<char const*>(block.sysArgs[1])));
        });
        return true;
    }();
    (void)started;
    HostVolume fresh;
    fresh.nodes["C:"].directory = true;
    fresh.nodes["C:\\Korvane Images"].directory = true;
    fresh.nodes["C:\\Korvane Images\\desktop.ini"].bytes = "[.ShellClassInfo]\r\n";
    volume = &fresh;
    {
        Ref<W32FileSys> fs = W32FileSys::create();
        fuzzCheck(bool(fs));
        FuzzInput input(data, size);
        exercise(*fs, input);
    }
    fuzzCheck(fresh.open.empty());
    volume = nullptr;
    return 0;
}
