#pragma once

#include "platform/blockdev/BlockDev.h"

#include <cstdint>

// Fits a drive's partition table to the drive after a copy from a larger one:
// an entry that starts at or past the drive's last block is removed, one that
// ends past it is cut to end there (its end CHS then reads "beyond CHS"). This
// holds for the master boot record and every extended boot record of the chain
// that lies on the drive; a link to a record past the end is removed, which ends
// the chain there. A drive without a table is left alone. An entry cut below
// the file system it holds is counted, so that the caller can say so.
class TableFit {
public:
    struct Outcome {
        uint32_t cut = 0; // entries made shorter
        uint32_t removed = 0; // entries and links removed
        // Entries cut that now end before the file system in them (FileSystemRoom).
        uint32_t fileSystemsCut = 0;
        bool failed = false; // a table sector could not be read or written
    };

    static Outcome run(BlockDev& drive);

    // Extended boot records followed at most: a longer chain is left as it is.
    static constexpr uint32_t chainLimit = 128;

private:
    TableFit() = delete;
};
