#pragma once

#include "platform/oshostfs/OshostfsApi.h"
#include "runtime/Object.h"
#include "runtime/Ref.h"
#include "runtime/String.h"

#include <cstdint>

// Files and directories on the host's volumes, by paths such as
// "C:\Korvane Images\name.img" (the letter names the volume; a path never leaves
// it). Files, directories and directory listings are handles of this object, 0 on
// failure; every operation on a handle of another kind, or on none, fails. Other
// images call these by slot, so their order is fixed.
class OSHOSTFS_API W32FileSys : public Object {
public:
    static constexpr uint32_t directoryKind = 1;
    static constexpr uint32_t fileKind = 2;

    // Off the host every operation fails. Empty only when no memory is left.
    static Ref<W32FileSys> create();

    ~W32FileSys() override;

    // Makes an entry of that name in an open directory: a directory (kind 1) or an
    // empty file (kind 2, never over an existing one). 1 when it is there afterwards.
    virtual uint32_t createEntry(uint32_t directory, Ref<String> name, uint32_t kind) = 0;
    // Opens a file (kind 2) or a directory (kind 1), a file for writing when
    // writable is 1 (a file open for writing is this process's alone).
    virtual uint32_t open(Ref<String> path, uint32_t kind, uint32_t writable) = 0;
    // Lists a directory: its subdirectories when directories is 1, its files when
    // files is 1, in name order.
    virtual uint32_t openListing(Ref<String> path, uint32_t directories, uint32_t files) = 0;
    // Closes a file, directory or listing.
    virtual void close(uint32_t handle) = 0;
    virtual uint32_t listingCount(uint32_t listing) = 0;
    // Up to count bytes at the position; 0 at the end.
    virtual uint32_t read(uint32_t file, uint64_t position, uint32_t count, void* destination) = 0;
    // The bytes written at the position.
    virtual uint32_t write(uint32_t file, uint64_t position, uint32_t count, void const* source) = 0;
    // The file's size; all ones when it cannot be had.
    virtual uint64_t size(uint32_t file) = 0;
    virtual bool setSize(uint32_t file, uint64_t size) = 0;
    // Entry i of a listing: its name (empty past the end), whether it is a
    // directory, and a file's size.
    virtual Ref<String> listingName(uint32_t listing, uint32_t index) = 0;
    virtual bool listingIsDirectory(uint32_t listing, uint32_t index) = 0;
    virtual uint64_t listingSize(uint32_t listing, uint32_t index) = 0;
    // The total and free bytes of the volume a path lies on.
    virtual bool freeSpace(Ref<String> path, uint64_t* totalBytes, uint64_t* freeBytes) = 0;
    // Read-only takes the write permission away (and 0 gives it back to the owner);
    // the host keeps no hidden attribute.
    virtual bool setAttributes(uint32_t handle, uint32_t readonly, uint32_t hidden) = 0;

protected:
    W32FileSys() = default;
};
