#pragma once

// The disks whose last file system lies about itself (its table or bitmap, a
// record, its size), one table of them for the used-area copy's tests and the
// image tests alike, and what a copy or restore of one must leave: no file that
// the source's own tools read lost, every block outside the volumes in place.

#include "copyengine/keenmove/tests/support/KeenmoveFixtures.h"
#include "disk/tests/support/Sfdisk.h"

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace kmtest {

struct LyingCase {
    char const* name;
    Hostile kind;
    uint32_t declined; // with growth asked for
    bool pastSource; // the file system claims more blocks than the disk has
};

std::ostream& operator<<(std::ostream& out, LyingCase const& c);
// The row's name as a test's parameter name (letters, digits and underscores).
std::string lyingCaseName(LyingCase const& c);

std::vector<LyingCase> const& lyingCases();

// A row's disk as the tests find it on the source.
struct LyingSource {
    BuiltDisk disk;
    // What the tools say of the last volume on the source (volumeReport).
    std::string report;
    // The size of a larger target, and a file of zeros of that size.
    uint32_t grownSectors = 0;
    std::string zeros;
    // Why the row cannot be made on this machine; empty when it was made.
    std::string skipped;
};

// Builds the row's disk and reads its last volume with the tools; a fatal test
// failure when the source is not as the row says. A row that needs an ntfs-3g
// mount where there is none is not made (skipped says why).
void buildLyingSource(fattest::ScratchDir const& scratch, LyingCase const& c, LyingSource& out);

// What the tools nobody here wrote say of a volume: fsck.fat -n or ntfsfix -n
// (exit codes), and each file with mtools or ntfscat (a named stream, named
// "file:stream", too): its exit code and md5; for an NTFS with many files every
// one through an ntfs-3g mount. A FAT volume with lying entries is read again
// with them put back.
std::string volumeReport(fattest::ScratchDir const& scratch, std::string const& volume, BuiltVolume const& v);

// What a copy or restore of the row's disk onto a target of `sectors` blocks
// left, the last partition grown or not: sfdisk -V clean, the source's table (the
// last entry grown to the end), the last volume reading as on the source, every
// block outside the volumes in place and nothing past the source's end.
void expectLyingCopy(fattest::ScratchDir const& scratch, LyingSource const& source, std::string const& target,
                     uint32_t sectors, bool grown);

// The entries of a table as sfdisk reads them, one line each.
std::string tableOf(std::vector<SfdiskPartition> const& partitions);

}
