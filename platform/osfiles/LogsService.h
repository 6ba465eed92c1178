#pragma once

// The host's logs directory behind "/logs/": the host functions File and
// Directory use, and the names their paths give.
#include "platform/hostcall/HostCall.h"
#include "runtime/Ref.h"
#include "runtime/String.h"

namespace LogsService {

struct Calls {
    HostCall::Logs::Open open = nullptr;
    HostCall::Logs::Read read = nullptr;
    HostCall::Logs::Size size = nullptr;
    HostCall::Logs::Close close = nullptr;
    HostCall::Logs::ListOpen listOpen = nullptr;
    HostCall::Logs::ListCount listCount = nullptr;
    HostCall::Logs::ListName listName = nullptr;
    HostCall::Logs::ListClose listClose = nullptr;
};

// False when the host offers no logs directory.
bool load(Calls& calls);

// True for "/logs/" and "/logs".
bool isDirectory(Ref<String> const& path);

// The file name of "/logs/NAME" as a new zero-terminated text (Heap::free it);
// null for any other path. The host checks the name itself.
char* fileName(Ref<String> const& path);

}
