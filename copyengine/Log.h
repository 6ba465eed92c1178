#pragma once

#include "copyengine/CopyengineApi.h"
#include "runtime/Object.h"
#include "runtime/OutStrm.h"
#include "runtime/Ref.h"
#include "runtime/textio/CharPrinter.h"

#include <cstdint>

// Levels of the engine's log lines. Warning ranks above Error, so at the default
// maximum (3) warnings are dropped.
namespace LogLevel {
constexpr uint32_t Info = 1;
constexpr uint32_t Fatal = 2;
constexpr uint32_t Error = 3;
constexpr uint32_t Warning = 4;
}

// The copy engine's one log for the whole process. A line starts with
// "[<ticks> <LEVEL>] "; the caller writes the rest to the printer that line()
// answers and ends it with endl(). Lines above the maximum level are dropped.
// Every line gets a printer of its own that writes it whole when it ends, so
// lines of several threads never mix.
// Other images call these by slot, so their order is fixed.
class COPYENGINE_API Log : public Object {
public:
    // Made on first use (maximum level 3, lines to the debug output) and kept for
    // the life of the process. Not locked: the first call must come before any
    // worker thread of the engine exists.
    static Ref<Log> instance();

    ~Log() override;

    // A new printer for a line of this level, its prefix already written; a printer
    // that prints nothing when the level is above the maximum.
    virtual Ref<CharPrinter> line(uint32_t level);
    virtual bool setLevel(uint32_t maxLevel);
    // Channel 0 sends all later lines to the stream; other channels are refused.
    virtual bool setOutput(uint32_t channel, Ref<OutStrm> stream);

    static constexpr uint32_t defaultMaxLevel = LogLevel::Error;

private:
    explicit Log(Ref<OutStrm> const& stream);

    uint32_t m_maxLevel;
    Ref<OutStrm> m_stream;
};
