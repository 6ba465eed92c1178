#include "platform/oslogfile/FileLog.h"

#include "platform/hostcall/HostFunction.h"
#include "runtime/Heap.h"
#include "runtime/Mon.h"

namespace {

constexpr uint32_t lineBytes = 512;

FileLog::Factory installedFactory = nullptr;

// Takes every byte and keeps none.
class DiscardStream final : public OutStrm {
public:
    uint32_t write(void const*, uint32_t count) override { return count; }
};

// A log of the host's logs directory, written a line at a time.
class HostLogStream final : public OutStrm {
public:
    HostLogStream(void* log, HostCall::Logs::Write write, HostCall::Logs::Close close, Ref<Mon> const& lock)
        : m_log(log)
        , m_write(write)
        , m_close(close)
        , m_lock(lock)
    {
    }

    ~HostLogStream() override
    {
        flush();
        m_close(m_log);
    }

    uint32_t write(void const* source, uint32_t count) override
    {
        if (!source)
            return 0;
        m_lock->lock();
        auto const* bytes = static_cast<char const*>(source);
        for (uint32_t i = 0; i < count; ++i) {
            m_line[m_used++] = bytes[i];
            if (bytes[i] == '\n' || m_used == lineBytes)
                flush();
        }
        m_lock->unlock();
        return count;
    }

private:
    void flush()
    {
        if (m_used > 0)
            m_write(m_log, m_line, m_used);
        m_used = 0;
    }

    void* m_log;
    HostCall::Logs::Write m_write;
    HostCall::Logs::Close m_close;
    Ref<Mon> m_lock;
    char m_line[lineBytes];
    uint32_t m_used = 0;
};

Ref<OutStrm> openHostLog(Ref<String> const& name, bool append, uint32_t sizeLimit)
{
    using namespace HostCall;
    using namespace HostCall::Logs;
    auto const open = hostLibraryFunction<Open>(logsLibrary, openName);
    auto const write = hostLibraryFunction<Write>(logsLibrary, writeName);
    auto const close = hostLibraryFunction<Close>(logsLibrary, closeName);
    Ref<Mon> lock = Mon::create();
    char* text = name ? name->cstr() : nullptr;
    if (!open || !write || !close || !lock || !text) {
        Heap::free(text);
        return Ref<OutStrm>();
    }
    void* log = open(text, append ? appendMode : emptyMode, sizeLimit);
    Heap::free(text);
    if (!log)
        return Ref<OutStrm>();
    Ref<OutStrm> stream(new HostLogStream(log, write, close, lock));
    if (!stream)
        close(log);
    return stream;
}

}

Ref<OutStrm> FileLog::out(Ref<String> name, bool append, uint32_t sizeLimit)
{
    if (installedFactory)
        return installedFactory(name, append, sizeLimit);
    Ref<OutStrm> stream = openHostLog(name, append, sizeLimit);
    return stream ? stream : Ref<OutStrm>(new DiscardStream());
}

FileLog::Factory FileLog::setFactory(Factory factory)
{
    Factory const previous = installedFactory;
    installedFactory = factory;
    return previous;
}
