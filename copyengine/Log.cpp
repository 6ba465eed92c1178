#include "copyengine/Log.h"

#include "copyengine/NullPrinter.h"
#include "runtime/Debug.h"
#include "runtime/Sys.h"
#include "runtime/textio/LinePrinter.h"

namespace {

// Kept with one count of its own for the life of the process.
Log* theLog = nullptr;

char const* levelWord(uint32_t level)
{
    switch (level) {
    case LogLevel::Info:
        return "INFO";
    case LogLevel::Fatal:
        return "FATAL";
    case LogLevel::Error:
        return "ERROR";
    case LogLevel::Warning:
        return "WARNING";
    default:
        return nullptr;
    }
}

}

Log::Log(Ref<OutStrm> const& stream)
    : m_maxLevel(defaultMaxLevel)
    , m_stream(stream)
{
}

Log::~Log() = default;

Ref<Log> Log::instance()
{
    if (!theLog) {
        Log* log = new Log(Debug::out());
        if (!log)
            return {};
        log->incRef();
        theLog = log;
    }
    return Ref<Log>(theLog);
}

Ref<CharPrinter> Log::line(uint32_t level)
{
    Ref<CharPrinter> printer = level > m_maxLevel ? Ref<CharPrinter>() : LinePrinter::create(m_stream);
    if (!printer)
        return NullPrinter::create();
    if (char const* word = levelWord(level))
        printer << '[' << Sys::info(SysInfo::ticks) << ' ' << word << "] ";
    return printer;
}

bool Log::setLevel(uint32_t maxLevel)
{
    m_maxLevel = maxLevel;
    return true;
}

bool Log::setOutput(uint32_t channel, Ref<OutStrm> stream)
{
    if (channel != 0)
        return false;
    m_stream = stream;
    return true;
}
