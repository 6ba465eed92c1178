#pragma once

#include "copyengine/CopyengineApi.h"
#include "runtime/Object.h"
#include "runtime/Ref.h"
#include "runtime/String.h"

#include <cstdint>

class FatFile;
class FATDirBase;

// The file face of a FAT volume: files and directories by path, relative to the
// root directory, with "/" between the components and no leading "/". A name
// that is not legal (see FatNames::isLegalName), "." and ".." included, never
// resolves. Other images call these by slot, so their order is fixed.
class COPYENGINE_API FileSystem : public virtual Object {
public:
    // Flags of openFile and openDirectory.
    static constexpr uint32_t openWrite = 2;
    static constexpr uint32_t openCreate = 8;

    ~FileSystem() override;

    // The file at the path; empty when it cannot be found or made. An item that
    // is open already gives the same object.
    virtual Ref<FatFile> openFile(Ref<String> path, uint32_t flags) = 0;
    // Writes back everything the volume holds dirty.
    virtual void flush() = 0;
    // The directory at the path; creating makes a directory.
    virtual Ref<FATDirBase> openDirectory(Ref<String> path, uint32_t flags) = 0;

protected:
    FileSystem() = default;
};
