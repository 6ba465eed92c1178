// Programs import the used-area factories by their decorated names, which encode
// every argument's type: these forms are fixed, checked here when the tests build.

#include "copyengine/keenmove/KeenmoveTask.h"
#include "copyengine/keenmove/MultiKeenmoveTask.h"

#include <cstdint>
#include <type_traits>

namespace {

using Drive = Ref<BlockDev>;
using DriveList = Ref<TList<Ref<BlockDev>>>;

// source, target(s), bufferBytes, deferErrors, verify, overlapIo, resize, noSkip
static_assert(std::is_same_v<decltype(&KeenmoveTask::create),
                             Ref<CopyTask> (*)(Drive, Drive, uint32_t, bool, bool, bool, bool, bool)>);
static_assert(std::is_same_v<decltype(&MultiKeenmoveTask::create),
                             Ref<CopyTask> (*)(Drive, DriveList, uint32_t, bool, bool, bool, bool, bool)>);
// drive, minBlocks, maxBlocks
static_assert(std::is_same_v<decltype(&KeenmoveTask::canResize), bool (*)(Drive, uint64_t*, uint64_t*)>);

}
