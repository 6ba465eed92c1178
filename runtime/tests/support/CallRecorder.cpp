#include "runtime/tests/support/CallRecorder.h"

#include <algorithm>
#include <cstring>

std::string RecordedCall::inText(char const* field) const
{
    auto const* base = reinterpret_cast<char const*>(&in);
    auto const* other = reinterpret_cast<char const*>(&out);
    // The field may point into either snapshot of this record.
    if (field >= other && field < other + sizeof(out))
        field = base + (field - other);
    return std::string(field, strnlen(field, kernelNameField));
}

void CallRecorder::answer(uint32_t number, Handler handler)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_handlers[number] = std::move(handler);
}

void CallRecorder::answerOnce(uint32_t number, Handler handler)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_onceHandlers[number].push_back(std::move(handler));
}

void CallRecorder::setMachineQuery(MachineQuery query)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_machineQuery = std::move(query);
}

void CallRecorder::setMachineCommand(MachineCommand command)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_machineCommand = std::move(command);
}

void CallRecorder::reset()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_handlers.clear();
    m_onceHandlers.clear();
    m_machineQuery = nullptr;
    m_machineCommand = nullptr;
    m_calls.clear();
    m_serials.clear();
    m_sleeps.clear();
    m_debugText.clear();
    m_waits = 0;
    m_signals = 0;
    m_recording = true;
}

std::vector<RecordedCall> CallRecorder::calls() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_calls;
}

std::vector<RecordedCall> CallRecorder::callsOf(uint32_t number) const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    std::vector<RecordedCall> found;
    for (auto const& call : m_calls) {
        if (call.number == number)
            found.push_back(call);
    }
    return found;
}

size_t CallRecorder::countOf(uint32_t number) const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return std::count_if(m_calls.begin(), m_calls.end(),
                         [number](RecordedCall const& call) { return call.number == number; });
}

void CallRecorder::clearCalls()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_calls.clear();
    m_serials.clear();
    m_sleeps.clear();
    m_waits = 0;
    m_signals = 0;
}

void CallRecorder::setRecording(bool on)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_recording = on;
}

std::vector<uint32_t> CallRecorder::sleeps() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_sleeps;
}

std::string CallRecorder::debugText() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_debugText;
}

CallRecorder::Call CallRecorder::enter(KernelCallBlock const& block)
{
    Call call;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        call.recording = m_recording;
        auto once = m_onceHandlers.find(block.callNumber);
        if (once != m_onceHandlers.end() && !once->second.empty()) {
            call.handler = once->second.front();
            once->second.pop_front();
        } else {
            auto always = m_handlers.find(block.callNumber);
            if (always != m_handlers.end())
                call.handler = always->second;
        }
    }
    if (call.recording) {
        call.record.number = block.callNumber;
        call.record.in = block;
        call.record.transferIn.assign(block.transferBuffer, block.transferBuffer + kernelTransferSize);
        call.record.thread = std::this_thread::get_id();
    }
    return call;
}

void CallRecorder::list(Call& call)
{
    if (!call.recording)
        return;
    call.record.out = call.record.in;
    std::lock_guard<std::mutex> guard(m_mutex);
    call.serial = m_nextSerial++;
    // Moved, not copied: a thread that never comes back leaves nothing behind.
    m_calls.push_back(std::move(call.record));
    m_serials.push_back(call.serial);
}

void CallRecorder::leave(Call& call, KernelCallBlock const& block)
{
    if (!call.recording)
        return;
    std::lock_guard<std::mutex> guard(m_mutex);
    RecordedCall* record = &call.record;
    if (call.serial) {
        auto listed = std::find(m_serials.begin(), m_serials.end(), call.serial);
        if (listed == m_serials.end())
            return;
        record = &m_calls[listed - m_serials.begin()];
    }
    record->out = block;
    record->transferOut.assign(block.transferBuffer, block.transferBuffer + kernelTransferSize);
    if (!call.serial) {
        m_calls.push_back(std::move(call.record));
        m_serials.push_back(m_nextSerial++);
    }
}

void CallRecorder::noteSleep(uint32_t milliseconds)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_sleeps.push_back(milliseconds);
}

void CallRecorder::noteDebugText(char const* text, uint32_t length)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_debugText.append(text, length);
}

CallRecorder::MachineQuery CallRecorder::scriptedMachineQuery() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_machineQuery;
}

CallRecorder::MachineCommand CallRecorder::scriptedMachineCommand() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_machineCommand;
}
