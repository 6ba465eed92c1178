// hdcheck.exe: reads and writes a host drive by name through the disk request
// protocol and shared memory, and a file on a host volume; prints one line per
// check and the closing line into the host log.
#include "loader/tests/integration/BlockPattern.h"
#include "loader/tests/integration/IntegrationCheck.h"
#include "platform/blockdev/BlockDev.h"
#include "platform/oshostdisks/W32BlockDevAdmin.h"
#include "platform/oshostdisks/tests/integration/HostDisksShared.h"
#include "platform/oshostfs/W32FileSys.h"
#include "runtime/Heap.h"
#include "runtime/PMem.h"
#include "runtime/imagestart/ImageEntry.h"

using namespace HostDisksCheck;

namespace {

void checkDrive(IntegrationCheck& checks)
{
    Ref<BlockDev> drive = BlockDev::create(String::create("W32_PHYS_BD0"));
    checks.check(bool(drive), "the image file opens as W32_PHYS_BD0");
    if (!drive)
        return;
    checks.check(drive->blockSize() == blockBytes && drive->blockCount() == driveBlocks, "its size");
    checks.check(drive->description0() && drive->description0()->equals("SCSI"), "its bus");

    uint32_t const piece = 256;
    auto* buffer = static_cast<uint8_t*>(Heap::alloc(piece * blockBytes));
    bool all = buffer != nullptr;
    for (uint32_t first = 0; all && first < driveBlocks; first += piece)
        all = drive->read(first, piece, buffer) == piece
            && BlockPattern::holds(buffer, first, piece, blockBytes, original);
    checks.check(all, "every block reads as the test wrote it");

    BlockPattern::fill(buffer, writtenFirst, writtenCount, blockBytes, written);
    checks.check(drive->write(writtenFirst, writtenCount, buffer) == writtenCount, "write");
    checks.check(drive->read(driveBlocks - 10, 100, buffer) == 10, "a read past the end is cut");
    uint8_t identify[512];
    checks.check(drive->read(0xFFFFFFFF, 1, identify) == 1 && identify[6] == 16 && identify[12] == 63,
                 "the identify record");
    Heap::free(buffer);

    Ref<PMem> memory = PMem::create(64 * 1024, false, 0);
    checks.check(bool(memory), "transfer memory");
    if (!memory)
        return;
    drive->attach(memory);
    BlockPattern::fill(memory->address(0), sharedFirst, sharedCount, blockBytes, sharedPattern);
    checks.check(drive->writeShared(sharedFirst, sharedCount, 0) == sharedCount, "writeShared");
    for (uint32_t i = 0; i < memory->size(); ++i)
        memory->address(0)[i] = 0;
    checks.check(drive->readShared(sharedFirst, sharedCount, 0) == sharedCount
                     && BlockPattern::holds(memory->address(0), sharedFirst, sharedCount, blockBytes, sharedPattern),
                 "readShared gives back what writeShared wrote");
    checks.check(drive->readShared(2000, 100, 32 * 1024) == 64
                     && BlockPattern::holds(memory->address(32 * 1024), 2000, 64, blockBytes, original),
                 "readShared stays inside the memory");
    checks.check(drive->readShared(0, 1, 64 * 1024) == 0, "nothing beyond the memory");
    drive->attach(Ref<PMem>());
}

void checkFiles(IntegrationCheck& checks)
{
    Ref<BlockDev> volume = BlockDev::create(String::create("W32_VOL_BD2"));
    checks.check(volume && volume->blockCount() == 0, "the volume is C:, for files only");

    Ref<W32FileSys> fs = W32FileSys::create();
    uint32_t root = fs->open(String::create("C:"), W32FileSys::directoryKind, 1);
    checks.check(root != 0, "C: opens");
    checks.check(fs->createEntry(root, String::create("Korvane Images"), W32FileSys::directoryKind) == 1,
                 "a directory is made");
    fs->close(root);
    uint32_t images = fs->open(String::create("C:\\Korvane Images"), W32FileSys::directoryKind, 1);
    checks.check(fs->createEntry(images, String::create("probe.txt"), W32FileSys::fileKind) == 1, "a file is made");
    fs->close(images);
    uint32_t file = fs->open(String::create("C:\\Korvane Images\\probe.txt"), W32FileSys::fileKind, 1);
    checks.check(file && fs->write(file, 0, fileBytes, fileText) == fileBytes && fs->size(file) == fileBytes,
                 "the file is written");
    fs->close(file);
    uint32_t listing = fs->openListing(String::create("C:\\Korvane Images"), 0, 1);
    Ref<String> name = fs->listingName(listing, 0);
    checks.check(fs->listingCount(listing) == 1 && name && name->equals("probe.txt"), "the listing");
    fs->close(listing);
    uint64_t total = 0, free = 0;
    checks.check(fs->freeSpace(String::create("C:\\"), &total, &free) && total > 0 && free <= total, "free space");
    checks.check(fs->open(String::create("C:\\..\\escape.txt"), W32FileSys::fileKind, 1) == 0
                     && fs->createEntry(fs->open(String::create("C:"), W32FileSys::directoryKind, 1),
                                        String::create("..\\escape"), W32FileSys::directoryKind)
                         == 0,
                 "no path leaves the volume");
}

}

extern "C" int imageMain(void*, unsigned, void*)
{
    IntegrationCheck checks("hdcheck");
    Ref<W32BlockDevAdmin> admin = W32BlockDevAdmin::create();
    checks.check(bool(admin), "the administration");
    admin->start();
    checkDrive(checks);
    checkFiles(checks);
    admin->stop();
    checks.check(!BlockDev::create(String::create("W32_PHYS_BD0")), "stopped drives are gone");
    return checks.finish();
}
