#include "platform/osfiles/LogsService.h"

#include "platform/hostcall/HostFunction.h"

namespace LogsService {

namespace {

constexpr char const prefix[] = "/logs/";
constexpr uint32_t prefixLength = sizeof prefix - 1;

bool startsWithPrefix(Ref<String> const& path, uint32_t length)
{
    if (!path || path->length() < length)
        return false;
    for (uint32_t i = 0; i < length; ++i) {
        if (path->at(i) != prefix[i])
            return false;
    }
    return true;
}

}

bool load(Calls& calls)
{
    using namespace HostCall;
    using namespace HostCall::Logs;
    calls.open = hostLibraryFunction<Open>(logsLibrary, openName);
    calls.read = hostLibraryFunction<Read>(logsLibrary, readName);
    calls.size = hostLibraryFunction<Size>(logsLibrary, sizeName);
    calls.close = hostLibraryFunction<Close>(logsLibrary, closeName);
    calls.listOpen = hostLibraryFunction<ListOpen>(logsLibrary, listOpenName);
    calls.listCount = hostLibraryFunction<ListCount>(logsLibrary, listCountName);
    calls.listName = hostLibraryFunction<ListName>(logsLibrary, listNameName);
    calls.listClose = hostLibraryFunction<ListClose>(logsLibrary, listCloseName);
    return calls.open && calls.read && calls.size && calls.close && calls.listOpen && calls.listCount && calls.listName
        && calls.listClose;
}

bool isDirectory(Ref<String> const& path)
{
    uint32_t const length = path ? path->length() : 0;
    return (length == prefixLength || length == prefixLength - 1) && startsWithPrefix(path, length);
}

char* fileName(Ref<String> const& path)
{
    if (!startsWithPrefix(path, prefixLength))
        return nullptr;
    return path->cstrFrom(prefixLength);
}

}
