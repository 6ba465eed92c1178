#include "platform/osfiles/File.h"

#include "platform/osfiles/LogsService.h"
#include "runtime/Heap.h"

namespace {

class HostLogFile final : public File {
public:
    HostLogFile(LogsService::Calls const& calls, void* log)
        : m_calls(calls)
        , m_log(log)
        , m_size(calls.size(log))
    {
    }

    ~HostLogFile() override { m_calls.close(m_log); }

    uint32_t read(void* destination, uint32_t count) override
    {
        return destination ? m_calls.read(m_log, destination, count) : 0;
    }

    uint32_t size() override { return m_size; }

private:
    LogsService::Calls m_calls;
    void* m_log;
    uint32_t m_size;
};

}

File::~File() = default;

Ref<File> File::open(Ref<String> path, bool writable)
{
    LogsService::Calls calls;
    if (writable || !LogsService::load(calls))
        return Ref<File>();
    char* name = LogsService::fileName(path);
    if (!name)
        return Ref<File>();
    void* log = calls.open(name, HostCall::Logs::readMode, 0);
    Heap::free(name);
    if (!log)
        return Ref<File>();
    Ref<File> file(new HostLogFile(calls, log));
    if (!file)
        calls.close(log);
    return file;
}
