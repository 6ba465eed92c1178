// The image restore as a whole from any image directory (RestoreFuzzInput.h):
// the restore task reads the image through the store's piece readers, the stream
// reader and the decode job, and writes it onto one or two targets in memory. A
// restore that fails has written nothing to any target, which keeps every byte
// it had. One that ends well without resize leaves each target holding the last
// copy of every block the image's streams deliver, and nothing else; one that
// grew its last file system leaves a table whose partitions, and the file
// systems in them, lie within the target.
//
// The mutations keep the seed's files whole and go through patch records over
// them (and the options), and the header may be stored anew with the digests of
// the patched data: most runs then reach the restore itself instead of ending at
// a broken file list or digest.
#include "copyengine/image/BlockStreamReader.h"
#include "copyengine/image/FSImageAccessorFactory.h"
#include "copyengine/image/ImageReader.h"
#include "copyengine/image/ImageRestoreTask.h"
#include "copyengine/image/ImageStreamReader.h"
#include "copyengine/image/StreamDigest.h"
#include "copyengine/image/fuzz/support/FuzzSupport.h"
#include "copyengine/image/fuzz/support/RestoreFuzzInput.h"
#include "copyengine/image/tests/support/BlockMapSink.h"
#include "copyengine/image/tests/support/MemoryImageStore.h"
#include "copyengine/keenmove/tests/support/KeenmoveRuns.h"
#include "disk/PartitionEntry.h"
#include "disk/bootsector/BootSectorEdit.h"
#include "runtime/fuzz/support/FuzzCheck.h"
#include "runtime/fuzz/support/FuzzInput.h"
#include "runtime/textio/tests/support/TestStreams.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

namespace {

using namespace imagetest;

constexpr uint32_t bufferBytes = 0x8000;
constexpr uint32_t blockBytes = 512;
constexpr uint32_t maxStreams = 64;
constexpr auto runLimit = std::chrono::seconds(120);

using Blocks = std::map<uint64_t, std::string>;

// The option byte and the target block count ahead of the files.
constexpr size_t headBytes = 5;
constexpr size_t patchesMax = 64;

// Where the files of an input end: at the zero name length that starts the
// patches, or at the input's end.
size_t filesEnd(uint8_t const* data, size_t size)
{
    size_t at = headBytes;
    while (at < size) {
        size_t const nameLength = data[at];
        if (nameLength == 0)
            return at;
        size_t const lengthAt = at + 1 + nameLength;
        if (lengthAt + 4 > size)
            return size;
        uint32_t length = 0;
        std::memcpy(&length, data + lengthAt, 4);
        if (length > size - lengthAt - 4)
            return size;
        at = lengthAt + 4 + length;
    }
    return size;
}

// Writes each patch record into the file it names; false when there is none.
bool applyPatches(FuzzInput& input, MemoryImageStore::Files& files)
{
    std::vector<std::string*> list;
    for (auto& [name, bytes] : files)
        list.push_back(&bytes);
    bool patched = false;
    for (size_t n = 0; n < patchesMax && input.more() && !list.empty(); ++n) {
        std::string& file = *list[input.byte() % list.size()];
        uint32_t const offset = input.word();
        std::string const bytes = input.piece();
        if (file.empty())
            continue;
        size_t const at = offset % file.size();
        file.replace(at, std::min(bytes.size(), file.size() - at), bytes.substr(0, file.size() - at));
        patched = true;
    }
    return patched;
}

// Reads the stream's data to its end into its digest, and into the block stream
// reader when one is given; false when the reader takes less than a piece.
bool readData(ImageStreamReader& stream, BlockStreamReader* reader, StreamDigest& digest)
{
    for (;;) {
        Ref<DataBuffer> data;
        stream.getData(&data, InFilterBase::anyAmount);
        if (!data || data->length == 0)
            return true;
        uint32_t const length = data->length;
        if (reader && reader->write(data->data, length) != length)
            return false;
        digest.add(data->data, length);
        stream.consume(length);
    }
}

// The digest of stream k's data as it is now; false when it does not open.
bool dataDigest(ImageReader& image, uint32_t k, uint32_t* value)
{
    Ref<ImageStreamReader> stream = image.openStream(k);
    StreamDigest digest;
    if (!stream || !readData(*stream, nullptr, digest))
        return false;
    *value = digest.value();
    return true;
}

// The header stored anew: the records digest of what it holds, and each stream's
// data digest made from its data now.
void restampHeader(MemoryImageStore& store)
{
    Ref<ImageReader> image = ImageReader::create(
        Ref<ImageStore>(&store), String::create(ImageAccessor::imagesDirectory), String::create(restoreImageName));
    std::string const path = restoreHeaderPath();
    if (!image || !image->hasHeader() || !store.files.count(path))
        return;
    Ref<ImageHeader> header = image->header();
    for (uint32_t k = 0; k < header->streams->count() && k < maxStreams; ++k) {
        uint32_t digest = 0;
        if (header->streams->get(k)->hasDigest && dataDigest(*image, k, &digest))
            header->streams->get(k)->digest = digest;
    }
    Ref<CaptureOutStrm> bytes = CaptureOutStrm::create();
    if (header->store(Ref<OutStrm>(bytes)))
        store.files[path] = bytes->text();
}

// A grown target: every entry of its table that the growth changed, and the file
// system at its start, lie within the target (entries as the image holds them
// are the image's).
void checkGrownTable(MemoryBlockDev& target, Blocks const& image)
{
    namespace Layout = PartitionTableLayout;
    uint8_t const* sector = target.block(0);
    auto const original = image.find(0);
    if (!Layout::hasSignature(sector) || BootSectorEdit::holdsVolume(sector, blockBytes) || original == image.end())
        return;
    auto const* before = reinterpret_cast<uint8_t const*>(original->second.data());
    for (uint32_t slot = 0; slot < Layout::slotCount; ++slot) {
        PartitionEntry const entry = Layout::readEntry(sector, slot);
        if (std::memcmp(entry.bytes, Layout::readEntry(before, slot).bytes, PartitionEntry::size) == 0
            || entry.type() == 0 || entry.count() == 0)
            continue;
        fuzzCheck(uint64_t(entry.start()) + entry.count() <= target.blockCount());
        if (!entry.isExtendedType())
            fuzzCheck(BootSectorEdit::volumeBlocks(target.block(entry.start()), blockBytes) <= entry.count());
    }
}

// Every block the image's streams deliver, the last copy of each; false when a
// stream does not decode to its end, or (recorded) its data's digest differs.
bool decodeImage(ImageAccessor& place, Blocks& blocks)
{
    Ref<ImageReader> image = place.openImage(String::create(restoreImageName));
    if (!image)
        return false;
    uint32_t const streams = image->header()->streams->count();
    for (uint32_t k = 0; k < streams && k < maxStreams; ++k) {
        Ref<ImageStreamReader> stream = image->openStream(k);
        if (!stream)
            return false;
        Ref<BlockStreamReader> reader = BlockStreamReader::create(stream->getStart(),
                                                                  Ref<BlockSink>(new BlockMapSink(blocks)));
        StreamDigest digest;
        if (!readData(*stream, reader.get(), digest) || !reader->endSeen())
            return false;
        StreamDescriptor const& described = *image->header()->streams->get(k);
        if (described.hasDigest && digest.value() != described.digest)
            return false;
    }
    return true;
}

}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    startFuzzing();
    if (size > 0x200000)
        return 0;
    FuzzInput input(data, size);
    uint8_t const options = uint8_t(input.byte());
    uint32_t blocks = input.word();
    if (blocks == 0 || blocks > restoreTargetBlockLimit)
        blocks = 1 + blocks % restoreTargetBlockLimit;
    Ref<MemoryImageStore> store(new MemoryImageStore());
    while (input.more()) {
        std::string const name = input.piece();
        if (name.empty())
            break;
        uint32_t const length = input.word();
        store->files[name] = input.bytes(length);
    }
    if (applyPatches(input, store->files) && !(options & RestoreOption::keepDigests))
        restampHeader(*store);
    Ref<FSImageAccessorFactory> place = FSImageAccessorFactory::create(Ref<ImageStore>(store));
    fuzzCheck(bool(place));

    uint32_t const targetCount = options & RestoreOption::twoTargets ? 2 : 1;
    Ref<RestoreSettings> settings = RestoreSettings::create();
    Ref<PMem> memory = PMem::create(targetCount * bufferBytes, false, 0);
    Ref<TList<Ref<BlockDev>>> list = TList<Ref<BlockDev>>::create();
    Ref<TList<Ref<PMemWindow>>> windows = TList<Ref<PMemWindow>>::create();
    fuzzCheck(settings && memory && list && windows);
    settings->setName(String::create(restoreImageName));
    settings->setBufferBytes(bufferBytes);
    settings->setVerify(options & RestoreOption::verify);
    settings->setOverlapIo(options & RestoreOption::overlapIo);
    settings->setResize(options & RestoreOption::resize);
    std::vector<Ref<MemoryBlockDev>> targets;
    for (uint32_t i = 0; i < targetCount; ++i) {
        // The second target is larger.
        Ref<MemoryBlockDev> target = MemoryBlockDev::create(blocks + i * (blocks / 2), blockBytes, nullptr, 0);
        fuzzCheck(bool(target));
        target->attach(memory);
        targets.push_back(target);
        list->ins(i, Ref<BlockDev>(target));
        windows->ins(i, Ref<PMemWindow>(new PMemWindow(memory, i * bufferBytes, bufferBytes)));
    }
    Ref<ImageRestoreTask> task = ImageRestoreTask::create(Ref<ImageAccessor>(place), list, windows, settings);
    fuzzCheck(bool(task));
    fuzzCheck(kmtest::runToEnd(*task, runLimit));

    if (task->getErrorCode() != 0) {
        // Refused or failed: no target was touched.
        fuzzCheck(!task->isCopyDone() && !task->isVerified());
        fuzzCheck(!task->writtenRange(nullptr, nullptr));
        for (Ref<MemoryBlockDev> const& target : targets)
            fuzzCheck(target->writtenBlocks().empty());
        return 0;
    }
    fuzzCheck(task->isCopyDone());
    // What the image holds, decoded on its own, is what each target holds.
    Blocks expected;
    fuzzCheck(decodeImage(*place, expected));
    if (options & RestoreOption::resize) {
        for (Ref<MemoryBlockDev> const& target : targets)
            checkGrownTable(*target, expected);
        return 0;
    }
    std::string const zeros(blockBytes, '\0');
    bool onTargets = true;
    for (Ref<MemoryBlockDev> const& target : targets) {
        for (uint32_t b = 0; b < target->blockCount(); ++b) {
            auto const found = expected.find(b);
            std::string const& wanted = found == expected.end() ? zeros : found->second;
            fuzzCheck(std::memcmp(target->block(b), wanted.data(), blockBytes) == 0);
        }
        onTargets = onTargets && (expected.empty() || expected.rbegin()->first < target->blockCount());
    }
    // Every block found its place on the targets: the verify pass finds them all.
    if (onTargets && (options & RestoreOption::verify)) {
        fuzzCheck(task->isVerified());
        fuzzCheck(task->getTotalVerifyErrors() == 0 && task->getTotalVerifyReadErrors() == 0);
    }
    fuzzCheck(task->getTotalWriteErrors() == 0 || !onTargets);
    return 0;
}

// Mutates the options, the block count and the patches; the files stay as the
// seed has them.
extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned int)
{
    if (size < headBytes)
        return LLVMFuzzerMutate(data, size, maxSize);
    size_t const end = filesEnd(data, size);
    std::vector<uint8_t> const files(data + headBytes, data + end);
    // The head and the patches (after the zero name length) mutated as one.
    std::vector<uint8_t> rest(data, data + headBytes);
    if (end < size)
        rest.insert(rest.end(), data + end + 1, data + size);
    size_t const keep = headBytes + files.size() + 1;
    if (keep >= maxSize)
        return size;
    rest.resize(maxSize - keep + headBytes);
    size_t const restSize = LLVMFuzzerMutate(rest.data(), size - end - (end < size ? 1 : 0) + headBytes, rest.size());
    if (restSize < headBytes)
        return size;
    std::memcpy(data, rest.data(), headBytes);
    std::memcpy(data + headBytes, files.data(), files.size());
    data[headBytes + files.size()] = 0;
    std::memcpy(data + keep, rest.data() + headBytes, restSize - headBytes);
    return keep + restSize - headBytes;
}
