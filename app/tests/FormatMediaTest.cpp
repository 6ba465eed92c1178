#include "app/controller/AppController.h"
#include "app/dialogs/WaitDialog.h"
#include "app/model/FormatExec.h"
#include "app/model/TextFormat.h"
#include "app/tests/AppWindowHarness.h"
#include "app/tests/DriveListFixture.h"
#include "app/tests/FrameTexts.h"
#include "disk/tests/support/Sfdisk.h"
#include "disk/tests/support/TableBuilder.h"
#include "disk/tests/support/VolumeImages.h"
#include "gui/base/AppImpl.h"
#include "platform/blockdev/BlockDev.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// A host volume whose lock never holds, its blocks kept in memory.
class LockRefusingVolume : public FakeBlockDev {
public:
    explicit LockRefusingVolume(uint32_t blocks)
        : FakeBlockDev(blocks, 512)
        , m_blocks(MemoryBlockDev::create(blocks))
    {
    }
    void setFlags(uint32_t flags) override { FakeBlockDev::setFlags(flags & ~BlockDevFlags::driveLock); }

protected:
    bool readBlocks(uint32_t start, uint32_t count, uint8_t* buffer) override
    {
        return m_blocks->read(start, count, buffer) == count;
    }
    bool writeBlocks(uint32_t start, uint32_t count, uint8_t const* buffer) override
    {
        return m_blocks->write(start, count, buffer) == count;
    }

private:
    Ref<MemoryBlockDev> m_blocks;
};

// The host's description of a volume of that letter (2 for C).
void describeVolume(FakeBlockDev& device, uint32_t letter)
{
    device.setDescription(
        7, "Volume\nlogical\nSCSI\n0\n" + std::to_string(letter) + "\nreadwrite\nFAT32\nDATA\n512\n3\n0");
}

Ref<Disk> volumeDisk(Ref<FakeBlockDev> device, uint32_t letter)
{
    describeVolume(*device, letter);
    return Disk::create(device, String::create(("W32_VOL_BD" + std::to_string(letter)).c_str()));
}

void listDrives(std::vector<Ref<Disk>> const& drives)
{
    Ref<TList<Ref<Disk>>> list = TList<Ref<Disk>>::create();
    for (Ref<Disk> const& drive : drives)
        list->ins(list->count(), drive);
    DriveList::replace(list);
}

constexpr uint32_t whole = FormatExec::wholeDrive;
constexpr uint32_t partitionBlocks = 40 * 2048;

class FormatMediaTest : public AppWindowHarness {
protected:
    FormatMediaTest() { answerHosting(kernel, false); }
    ~FormatMediaTest() override
    {
        if (controller->formatWait()->dialog())
            dropFrameSurface(controller->formatWait()->dialog()->frame());
        controller->formatWait()->release();
        controller.release();
        DriveList::replace(TList<Ref<Disk>>::create());
    }

    // The request as the image page hands it over, then the format answer; waits
    // for the worker.
    Ref<FormatExec> format(std::vector<uint32_t> const& drives, std::vector<uint32_t> const& partitions)
    {
        controller->setFormatRequest(drives.data(), partitions.data(), uint32_t(drives.size()));
        controller->formatMedia();
        Ref<FormatExec> worker = controller->formatWorker();
        EXPECT_TRUE(worker);
        for (int i = 0; worker && !worker->isDone() && i < 120000; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_TRUE(worker && worker->isDone());
        return worker;
    }

    // The result lines of the box, the OK button's text left out.
    std::vector<std::string> lines()
    {
        std::vector<std::string> out;
        for (std::string const& text : frameTexts(controller->formatWait()->dialog()->frame(), surface))
            if (text != "T457")
                out.push_back(text);
        return out;
    }

    Ref<Comp> okButton() { return controller->formatWait()->dialog()->comp()->child(0)->comp()->child(2)->comp(); }

    void clickOk()
    {
        Ref<Frame> box = controller->formatWait()->dialog()->frame();
        CompImpl* at = CompImpl::of(okButton());
        Point const middle(at->screenPos().x + int32_t(at->size().width / 2),
                           at->screenPos().y + int32_t(at->size().height / 2));
        for (uint32_t id : { MouseEv::move, MouseEv::press, MouseEv::release })
            box->input(Ref<Object>(), Ref<Event>(new MouseEv(id, middle, Point(), 0, ++time)));
    }

    void tick() { runAt(TestClock::now() + 1000); }

    static std::string names(std::vector<uint32_t> const& drives, std::vector<uint32_t> const& partitions)
    {
        return str(partitionNumbers(drives.data(), partitions.data(), uint32_t(drives.size())));
    }

    // The box's frame comes from the application's window group.
    Ref<AppImpl> app = AppImpl::create();
    Ref<AppController> controller { new AppController() };
    Ref<DrawingSurface> surface { new DrawingSurface() };
};

}

// The first and third partition of an image-file drive are chosen: the tools find
// a clean FAT32 file system on each, and no byte outside them changed. The box
// waits for its first look at the worker before it tells the result.
TEST_F(FormatMediaTest, OnlyTheChosenPartitionsOfTheDriveAreFormatted)
{
    ScratchDir dir;
    std::string const image = dir.path("drive.img");
    std::string const before = dir.path("before.img");
    uint64_t const starts[3] = { 2048, 2048 + partitionBlocks, 2048 + partitionBlocks + 16384 };
    ASSERT_TRUE(makeImage(image, starts[2] + partitionBlocks + 2048));
    std::ostringstream script;
    script << "label: dos\nstart=" << starts[0] << ", size=" << partitionBlocks << ", type=c\nstart=" << starts[1]
           << ", size=16384, type=83\nstart=" << starts[2] << ", size=" << partitionBlocks << ", type=c\n";
    ASSERT_TRUE(sfdiskApply(image, script.str()));
    // Data in the partition that stays and behind the last one.
    volumetest::putBytes(image, starts[1] * 512 + 4096, { 0x11, 0x22, 0x33, 0x44 });
    volumetest::putBytes(image, (starts[2] + partitionBlocks) * 512 + 512, { 0x55, 0x66 });
    ASSERT_TRUE(volumetest::copySectors(image, 0, before, 0, starts[2] + partitionBlocks + 2048));
    listDrives({ Disk::create(ImageFileBlockDev::open(image), String::create("IDE000")) });

    Ref<FormatExec> worker = format({ 0, 0 }, { 0, 2 });
    ASSERT_TRUE(worker);
    EXPECT_TRUE(worker->ok(0));
    EXPECT_TRUE(worker->ok(1));
    EXPECT_FALSE(worker->lockFailed(0));
    EXPECT_FALSE(worker->ok(2)) << "past the end";

    // Every changed byte lies in one of the two chosen partitions.
    std::istringstream changed(runCommand("cmp -l " + quoted(before) + " " + quoted(image) + " | awk '{print $1}'"));
    uint64_t offset = 0, count = 0, outside = 0;
    while (changed >> offset) {
        uint64_t const sector = (offset - 1) / 512;
        bool const inside = (sector >= starts[0] && sector < starts[0] + partitionBlocks)
            || (sector >= starts[2] && sector < starts[2] + partitionBlocks);
        ++count;
        outside += inside ? 0 : 1;
    }
    EXPECT_GT(count, 0u);
    EXPECT_EQ(outside, 0u);
    for (uint32_t n : { 0, 2 }) {
        std::string const volume = dir.path("volume" + std::to_string(n) + ".img");
        ASSERT_TRUE(volumetest::copySectors(image, starts[n], volume, 0, partitionBlocks));
        volumetest::FsckResult const fsck = volumetest::fsckFat(volume);
        EXPECT_TRUE(fsck.clean()) << fsck.output;
        EXPECT_EQ(volumetest::minfoField(image, starts[n], "big size"), std::to_string(partitionBlocks) + " sectors");
        int code = -1;
        std::string const listing = runCommand(
            "MTOOLS_SKIP_CHECK=1 mdir -i " + quoted(image + "@@" + std::to_string(starts[n] * 512)) + " :: 2>&1",
            &code);
        EXPECT_EQ(code, 0) << listing;
    }

    // Done long before the first tick, the box still waits for it.
    EXPECT_EQ(lines(), std::vector<std::string> { "T448" });
    EXPECT_FALSE(okButton()->isEnabled());
    tick();
    EXPECT_EQ(lines(), (std::vector<std::string> { "T452", "T456" + names({ 0, 0 }, { 0, 2 }) }));
    EXPECT_TRUE(okButton()->isEnabled());
    clickOk();
    EXPECT_FALSE(controller->formatWait()->dialog()->frame()->isVisible());
}

// What the box tells for each outcome; every run opens a fresh box at its place,
// waiting, with OK disabled. Partitions 8 and 9 do not exist and fail.
TEST_F(FormatMediaTest, TheBoxNamesTheFormattedAndTheFailedMedia)
{
    Ref<MemoryBlockDev> memory = MemoryBlockDev::create(2 * partitionBlocks + 4096);
    putTable(*memory, 0,
             { rawEntry(0x0C, 2048, partitionBlocks), rawEntry(0x0C, 2048 + partitionBlocks, partitionBlocks) });
    listDrives({ Disk::create(memory, String::create("IDE000")) });

    struct Row {
        char const* what;
        std::vector<uint32_t> partitions;
        std::vector<std::string> lines;
    };
    Row const rows[] = {
        { "one formatted", { 0 }, { "T449" } },
        { "one failed", { 9 }, { "T450", "T451" } },
        { "none asked", {}, { "T452", "T456" } },
        { "all failed", { 8, 9 }, { "T453", "T456" + names({ 0, 0 }, { 8, 9 }), "T451" } },
        { "one of three failed",
          { 0, 9, 1 },
          { "T454", "T456" + names({ 0, 0 }, { 0, 1 }), "T455", "T456" + names({ 0 }, { 9 }) } },
    };
    for (Row const& row : rows) {
        SCOPED_TRACE(row.what);
        Ref<FormatExec> worker = format(std::vector<uint32_t>(row.partitions.size(), 0), row.partitions);
        ASSERT_TRUE(worker);
        Ref<Frame> box = controller->formatWait()->dialog()->frame();
        EXPECT_TRUE(box->isVisible());
        EXPECT_EQ(box->pos().x, 200);
        EXPECT_EQ(box->pos().y, 230);
        EXPECT_EQ(lines(), std::vector<std::string> { "T448" });
        EXPECT_FALSE(okButton()->isEnabled());
        tick();
        EXPECT_EQ(lines(), row.lines);
        EXPECT_TRUE(okButton()->isEnabled());
        // A later tick tells the same.
        tick();
        EXPECT_EQ(lines(), row.lines);
        box->setPos(20, 20);
        clickOk();
        EXPECT_FALSE(box->isVisible());
    }
}

// On the host only a volume that stays locked is formatted: the first volume's
// lock does not hold, so not one of its blocks is written; the second is
// formatted, unlocked and handed back to the host for a fresh look.
TEST_F(FormatMediaTest, OnTheHostAVolumeThatCannotBeLockedStaysUntouched)
{
    answerHosting(kernel, true);
    ScratchDir dir;
    std::string const image = dir.path("volume.img");
    ASSERT_TRUE(makeImage(image, partitionBlocks));
    Ref<LockRefusingVolume> refusing(new LockRefusingVolume(partitionBlocks));
    Ref<ImageFileBlockDev> lockable = ImageFileBlockDev::open(image);
    listDrives({ volumeDisk(refusing, 3), volumeDisk(lockable, 4) });

    Ref<FormatExec> worker = format({ 0, 1 }, { whole, whole });
    ASSERT_TRUE(worker);
    EXPECT_FALSE(worker->ok(0));
    EXPECT_TRUE(worker->lockFailed(0));
    EXPECT_TRUE(worker->ok(1));
    EXPECT_FALSE(worker->lockFailed(1));
    EXPECT_FALSE(worker->lockFailed(2)) << "past the end";
    EXPECT_TRUE(refusing->writtenBlocks().empty());

    volumetest::FsckResult const fsck = volumetest::fsckFat(image);
    EXPECT_TRUE(fsck.clean()) << fsck.output;
    std::vector<uint32_t> const& flags = lockable->flagWrites();
    ASSERT_GE(flags.size(), 3u);
    EXPECT_TRUE(flags[flags.size() - 3] & BlockDevFlags::driveLock);
    EXPECT_FALSE(flags[flags.size() - 2] & BlockDevFlags::driveLock);
    EXPECT_TRUE(flags.back() & BlockDevFlags::volumeUpdateRequest);

    uint32_t const first = 0, second = 1;
    tick();
    EXPECT_EQ(lines(),
              (std::vector<std::string> { "T454", "T456" + str(volumeLetters(&second, 1)), "T455",
                                          "T456" + str(volumeLetters(&first, 1)) }));
}
