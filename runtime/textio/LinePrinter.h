#pragma once

#include "runtime/OutStrm.h"
#include "runtime/Ref.h"
#include "runtime/textio/CharPrinter.h"
#include "runtime/textio/CharWriter.h"
#include "runtime/textio/OstextioApi.h"

#include <cstdint>

// A printer that gathers each line and hands it to its stream in one write when
// the line ends (endl), so that lines printed by several threads onto one stream
// (each with a printer of its own) never mix. Its format state is its own too.
// A line longer than lineBytes goes out in pieces of that size; text left without
// a line end goes out when the printer is freed.
class OSTEXTIO_API LinePrinter final : public CharPrinter {
public:
    // Empty Ref when memory is short.
    static Ref<CharPrinter> create(Ref<OutStrm> stream);

    ~LinePrinter() override;

    Ref<CharPrinter> endl() override;

    static constexpr uint32_t lineBytes = 1024;

private:
    class Collector;
    LinePrinter(Ref<CharWriter> const& writer, Ref<Collector> const& line);

    Ref<Collector> m_line;
};
