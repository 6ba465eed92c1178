#pragma once

#include "copyengine/CopyengineApi.h"
#include "copyengine/ntfs/NtfsAttribute.h"
#include "copyengine/ntfs/NtfsBootInfo.h"
#include "copyengine/ntfs/NtfsRun.h"
#include "copyengine/ntfs/NtfsStream.h"
#include "runtime/Ref.h"

#include <cstdint>

// A stream over the clusters of a non-resident attribute, as long as its data
// size. A transfer moves cluster piece by cluster piece through the volume's
// cluster access (a read of whole clusters that follow on in one run in one read
// of the device) and ends early at a sparse run, beyond the runs, or at a
// cluster that cannot be read or written.
class COPYENGINE_API NtfsNonResidentStream : public NtfsStream {
public:
    static Ref<NtfsStream> create(Ref<NtfsBootInfo> const& boot, Ref<NtfsAttribute> const& attribute,
                                  Ref<NtfsRunList> const& runs);

    ~NtfsNonResidentStream() override;

    uint32_t read(void* destination, uint32_t count) override;
    uint32_t write(void const* source, uint32_t count) override;
    uint64_t size() override;

private:
    NtfsNonResidentStream(Ref<NtfsBootInfo> const& boot, Ref<NtfsAttribute> const& attribute,
                          Ref<NtfsRunList> const& runs);
    // The cluster holding the byte at the position and the clusters of its run
    // from there on; false in a sparse run or beyond the runs.
    bool clusterAt(uint64_t position, uint64_t& cluster, uint64_t& clustersLeft);
    // Reads into destination, or writes from source when it is given.
    uint32_t transfer(uint8_t* destination, uint8_t const* source, uint32_t count);

    Ref<NtfsBootInfo> m_boot;
    Ref<NtfsAttribute> m_attribute;
    Ref<NtfsRunList> m_runs;
    // The run last used and the first virtual cluster of that run.
    uint32_t m_runIndex = 0;
    uint64_t m_runStart = 0;
};
