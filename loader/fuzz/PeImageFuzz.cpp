// Loading images the way the loader service does for a client: the input is an
// add-on packet whose files are the embedded files; its first file is the program,
// the others are found by name when it imports them. The sections are mapped,
// relocated and bound, the client's entry points and sections collected, and
// everything released again. Sections must land inside their image's reserved
// range, entry points inside a loaded image, and no reservation may outlive the
// images.
#include "hostkernel/machine/AddonPacket.h"
#include "loader/server/BinaryClient.h"
#include "loader/server/PeManager.h"
#include "runtime/KernelCall.h"
#include "runtime/fuzz/support/FuzzCheck.h"
#include "runtime/tests/support/FakeKernel.h"

#include <cstdint>
#include <cstring>
#include <map>
#include <sys/mman.h>

namespace {

constexpr uint32_t pageSize = 4096;
// Larger reservations are refused, as a kernel short of address space would.
constexpr uint32_t largestReservation = 0x1000000;

// Read state of one open handle. position stays at or below the file's size, which the read
// handler needs: it subtracts position from the size without a check for wrapping.
struct OpenFile {
    uint32_t index;
    uint32_t position;
};

// Directory of the input being run. The kernel handlers are installed once and outlive a run, so
// they reach the current input through this pointer; it is valid only until the run ends.
HostKernel::AddonDirectory* files = nullptr;
std::map<uint32_t, OpenFile> openFiles;
std::map<uint32_t, uint32_t> reservations; // base -> size
// Shared by file handles and sections and never reset between runs. It starts at 1 because 0 is
// the answer for a failed open.
uint32_t nextHandle = 1;

// Null for a handle that is not open. The pointer leads into the map, so a handler that moves
// position changes the stored state.
OpenFile* openFile(KernelCallBlock& block)
{
    auto found = openFiles.find(block.embFileHandle);
    return found == openFiles.end() ? nullptr : &found->second;
}

uint32_t fileSize(OpenFile const& file)
{
    return files->entry(file.index).size;
}

bool insideReservation(uint32_t address, uint32_t size)
{
    // upper_bound gives the first reservation that starts above address, so the one before it is
    // the only candidate. With 0x3000 bytes reserved at 0x10000, address 0x12000 fits with size
    // 0x1000 but not with 0x1001. The sum is 64 bits wide so that a range near the top cannot
    // wrap.
    auto it = reservations.upper_bound(address);
    if (it == reservations.begin())
        return false;
    --it;
    return uint64_t(address) + size <= uint64_t(it->first) + it->second;
}

void scriptKernel(FakeKernel& kernel)
{
    kernel.setRecording(false);
    kernel.answer(KernelCall::debugWrite, [](KernelCallBlock& block) { block.result = 1; });
    kernel.answer(KernelCall::openEmbFile, [](KernelCallBlock& block) {
        char name[kernelNameField];
        // Copies one byte less than the field and ends the text itself, so a name that fills the
        // field is still terminated.
        std::memcpy(name, block.embFileName, sizeof name - 1);
        name[sizeof name - 1] = 0;
        int32_t const index = files->find(name);
        block.result = 0;
        if (index >= 0) {
            block.result = nextHandle++;
            openFiles[block.result] = { uint32_t(index), 0 };
        }
    });
    kernel.answer(KernelCall::readEmbFile, [](KernelCallBlock& block) {
        OpenFile* file = openFile(block);
        block.result = 0;
        // A count larger than the transfer buffer is refused with 0 before anything is copied.
        if (!file || block.embFileCount > kernelTransferSize)
            return;
        uint32_t const left = fileSize(*file) - file->position;
        // A read at the end of the file copies nothing and answers 0.
        uint32_t const n = block.embFileCount < left ? block.embFileCount : left;
        std::memcpy(block.transferBuffer, files->data(file->index) + file->position, n);
        file->position += n;
        block.result = n;
    });
    kernel.answer(KernelCall::seekEmbFile, [](KernelCallBlock& block) {
        OpenFile* file = openFile(block);
        if (file)
            file->position = block.embFileCount < fileSize(*file) ? block.embFileCount : fileSize(*file);
        block.result = file && file->position != 0;
    });
    kernel.answer(KernelCall::embFileSize, [](KernelCallBlock& block) {
        OpenFile* file = openFile(block);
        block.result = file ? fileSize(*file) : 0;
    });
    kernel.answer(KernelCall::embFilePosition, [](KernelCallBlock& block) {
        OpenFile* file = openFile(block);
        block.result = file ? file->position : 0;
    });
    kernel.answer(KernelCall::reserveAddressSpace, [](KernelCallBlock& block) {
        // Rounds up to whole pages: 0x1001 becomes 0x2000. A size in the last page below 4 GiB
        // wraps to 0 and is refused with the empty ones.
        uint32_t const size = (block.shMemSize + pageSize - 1) & ~(pageSize - 1);
        block.result = 0;
        if (size == 0 || size > largestReservation)
            return;
        // The range is only set aside: without access rights, touching a page that no section has
        // committed faults.
        void* base = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (base == MAP_FAILED)
            return;
        reservations[reinterpret_cast<uint32_t>(base)] = size;
        block.result = reinterpret_cast<uint32_t>(base);
    });
    kernel.answer(KernelCall::releaseAddressSpace, [](KernelCallBlock& block) {
        auto found = reservations.find(block.shMemAddress);
        // A release must name the exact base of a live reservation, so a second release or an
        // address inside the range fails here.
        fuzzCheck(found != reservations.end());
        munmap(reinterpret_cast<void*>(found->first), found->second);
        reservations.erase(found);
        block.result = 1;
    });
    // A section's memory: committed at the wanted address, which must lie inside a
    // reservation.
    kernel.answer(KernelCall::createShMem, [](KernelCallBlock& block) {
        // Widens the section to whole pages: address 0x401200 with size 0x1000 gives first
        // 0x401000 and end 0x403000, two pages.
        uint32_t const first = block.shMemAddress & ~(pageSize - 1);
        uint64_t const end = (uint64_t(block.shMemAddress) + block.shMemSize + pageSize - 1) & ~uint64_t(pageSize - 1);
        // end > first also rejects an empty section at a page boundary.
        fuzzCheck(block.shMemAddress != 0 && end > first && insideReservation(first, uint32_t(end - first)));
        // Pages of the anonymous mapping read as zero until written, so the section starts out
        // zeroed.
        fuzzCheck(mprotect(reinterpret_cast<void*>(first), end - first, PROT_READ | PROT_WRITE) == 0);
        block.shMemHandle = nextHandle;
        block.shMemId = nextHandle++;
        block.result = 1;
    });
}

}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    // A static initializer runs once per process, so the handlers are installed a single time and
    // only the globals change from run to run.
    static bool const started = [] {
        scriptKernel(FakeKernel::start());
        return true;
    }();
    (void)started;
    if (size > 0x400000)
        return 0;
    HostKernel::AddonDirectory directory;
    if (!directory.parse(data, uint32_t(size)) || directory.count() == 0)
        return 0;
    // Must be set before the program is loaded, since opening an embedded file looks it up here.
    files = &directory;
    {
        Ref<BinaryClient> client = BinaryClient::create(7);
        fuzzCheck(bool(client));
        Ref<PeManager> registry = client->registry();
        Ref<LoadedBinary> program = registry->getOrLoad(String::create(directory.entry(0).name), client);
        // An image that is refused is a normal outcome; the release and the reservation check
        // below still apply to it.
        if (program) {
            program->collectInit(client);
            while (client->pendingSharedMemory() > 0)
                fuzzCheck(client->takeSharedMemory() != 0);
            while (client->pendingEntries() > 0) {
                uint32_t const entry = client->takeEntry();
                // start stays 0 unless nameAt finds an image for the entry point, so the check
                // below fails for an entry outside the loaded images.
                uint32_t start = 0;
                Ref<String> holder = registry->nameAt(entry, start);
                fuzzCheck(start != 0 && entry >= start);
            }
            for (uint32_t i = 0; i < registry->count(); ++i) {
                Ref<LoadedBinary> binary = registry->binaryAt(i);
                uint32_t start = 0;
                uint32_t end = 0;
                binary->range(start, end);
                // end is the last address of the image, not the one after it, hence the + 1.
                fuzzCheck(start <= end && insideReservation(start, end - start + 1));
                Ref<SymbolTable> exports = binary->exports();
                // Export values come from the input and may point anywhere; the lookup only has to
                // return. The limit of 64 keeps a huge export table from slowing the run.
                for (uint32_t e = 0; exports && e < exports->count() && e < 64; ++e)
                    registry->nameAt(exports->valueAt(e), start);
            }
        }
        registry->releaseAll(client);
    }
    // The inner block has ended, so its references to the client, the registry and the images are
    // gone. A reservation still listed here has outlived its image.
    fuzzCheck(reservations.empty());
    openFiles.clear();
    files = nullptr;
    return 0;
}
