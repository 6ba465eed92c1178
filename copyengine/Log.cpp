#include "copyengine/Log.h"

#include "copyengine/NullPrinter.h"
#include "runtime/Debug.h"
#include "runtime/Sys.h"
#include "runtime/textio/CharWriter.h"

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

Ref<CharPrinter> printerOn(Ref<OutStrm> const& stream)
{
    return CharPrinter::create(CharWriter::create(stream));
}

}

Log::Log(Ref<CharPrinter> const& printer)
    : m_maxLevel(defaultMaxLevel)
    , m_printer(printer)
{
}

Log::~Log() = default;

Ref<Log> Log::instance()
{
    if (!theLog) {
        Log* log = new Log(printerOn(Debug::out()));
        if (!log)
            return {};
        log->incRef();
        theLog = log;
    }
    return Ref<Log>(theLog);
}

Ref<CharPrinter> Log::line(uint32_t level)
{
    if (level > m_maxLevel || !m_printer)
        return NullPrinter::create();
    if (char const* word = levelWord(level))
        m_printer << '[' << Sys::info(SysInfo::ticks) << ' ' << word << "] ";
    return m_printer;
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
    m_printer = printerOn(stream);
    return true;
}
