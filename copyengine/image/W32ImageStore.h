#pragma once

#include "copyengine/CopyengineApi.h"
#include "copyengine/image/ImageStore.h"
#include "platform/oshostfs/W32FileSys.h"
#include "runtime/Ref.h"

#include <cstdint>

// Image files on a host volume through the host file system; paths are relative
// to the drive, with "\" between components, and the store puts the drive's
// prefix ("C:") in front.
class COPYENGINE_API W32ImageStore : public ImageStore {
public:
    // Drive index 0 is A:, 2 is C:; empty for an index past Z:.
    static Ref<W32ImageStore> create(Ref<W32FileSys> fs, uint32_t driveIndex);

    ~W32ImageStore() override;

    Ref<InFilterBase> openFile(Ref<String> path) override;
    Ref<OutFilterBase> createFile(Ref<String> path, uint32_t limit, uint32_t flags) override;
    Ref<String> joinPath(Ref<String> directory, Ref<String> name) override;
    bool exists(Ref<String> path) override;
    uint64_t getFreeBlocks() override;
    // "readonly" applies to files only: on the host a directory without write
    // permission would refuse the image's later files. "hidden" has no effect
    // there but clears read-only.
    bool setAttribute(Ref<String> path, Ref<String> key, Ref<String> value) override;
    uint32_t largestTransfer() override;

    Ref<String> prefix() const { return m_prefix; }

private:
    W32ImageStore(Ref<W32FileSys> const& fs, Ref<String> const& prefix);

    Ref<String> m_prefix;
    Ref<W32FileSys> m_fs;
};
