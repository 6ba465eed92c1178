/*
 * Builds the process's standard chains once and hands out the parts that callers print through.
 * stdIoStart links each chain from its stream switch upwards, and the accessors reach the result
 * through startedChains, which builds it on demand. Redirecting happens at the switch, below
 * writer and printer, so printers already handed out follow it.
 */
#include "runtime/textio/StdIO.h"

#include "runtime/Heap.h"
#include "runtime/textio/CharReader.h"
#include "runtime/textio/CharScanner.h"
#include "runtime/textio/CharWriter.h"
#include "runtime/textio/LinePrinter.h"
#include "runtime/textio/PrinterTexts.h"
#include "runtime/textio/StreamSwitch.h"

#include <new>

namespace {

// The chains live until the process ends; they are never freed, so no
// destructor of a global runs at exit.
struct StdChains {
    Ref<InStreamSwitch> input;
    Ref<CharReader> reader;
    Ref<CharScanner> scanner;
    Ref<OutStreamSwitch> output;
    Ref<CharWriter> writer;
    Ref<CharPrinter> printer;
    Ref<OutStreamSwitch> secondOutput;
    Ref<CharWriter> secondWriter;
    Ref<CharPrinter> secondPrinter;
};

StdChains* chains = nullptr;

StdChains* startedChains()
{
    // A start that found no memory is tried again here, so the answer can still be null.
    if (!chains)
        stdIoStart();
    return chains;
}

}

void stdIoStart()
{
    if (chains)
        return;
    void* memory = Heap::alloc(sizeof(StdChains));
    if (!memory)
        return;
    auto* made = new (memory) StdChains;
    made->input = InStreamSwitch::create();
    made->reader = CharReader::create(made->input);
    made->scanner = CharScanner::create(made->reader);
    made->output = OutStreamSwitch::create();
    made->writer = CharWriter::create(made->output);
    made->printer = CharPrinter::create(made->writer);
    made->secondOutput = OutStreamSwitch::create();
    made->secondWriter = CharWriter::create(made->secondOutput);
    made->secondPrinter = CharPrinter::create(made->secondWriter);
    PrinterTexts::get();
    // Set last, so the pointer never leads to a half-built set.
    chains = made;
}

void StdIO::stdOut(Ref<OutStrm> stream)
{
    StdChains* started = startedChains();
    if (started && started->output)
        started->output->setTarget(stream);
}

Ref<CharPrinter> StdIO::stdOutPrinter()
{
    StdChains* started = startedChains();
    return started ? started->printer : Ref<CharPrinter>();
}

Ref<CharPrinter> StdIO::linePrinter()
{
    StdChains* started = startedChains();
    // Shares the switch but not the standard writer or printer, so it follows stdOut too.
    return started && started->output ? LinePrinter::create(started->output) : Ref<CharPrinter>();
}
