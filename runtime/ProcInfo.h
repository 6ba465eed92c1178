/*
 * Declares a counted, read-only record of one process: create fills it and the accessors read it.
 * It is a snapshot, so later changes in the process do not show.
 */
#pragma once

#include "runtime/Object.h"
#include "runtime/OscoreApi.h"
#include "runtime/Ref.h"

#include <cstdint>

class String;

// What the kernel reports about a process (Proc::info). The words pass through
// as the kernel gives them.
class OSCORE_API ProcInfo : public Object {
public:
    static Ref<ProcInfo> create(Ref<String> name, uint32_t createdTick, uint32_t reservedPages, uint32_t reservedWord,
                                uint32_t threadCount, uint32_t spareCounter);

    ~ProcInfo() override;

    // These are virtual in an exported class, so changing their order moves the slots that other
    // images call.
    virtual Ref<String> name();
    virtual uint32_t createdTick();
    virtual uint32_t reservedPages();
    virtual uint32_t reservedWord();
    virtual uint32_t threadCount();
    virtual uint32_t spareCounter();

private:
    // Private, so that objects come from create, already held by a Ref.
    ProcInfo(Ref<String> const& name, uint32_t createdTick, uint32_t reservedPages, uint32_t reservedWord,
             uint32_t threadCount, uint32_t spareCounter);

    Ref<String> m_name;
    uint32_t m_createdTick;
    uint32_t m_reservedPages;
    uint32_t m_reservedWord;
    uint32_t m_threadCount;
    uint32_t m_spareCounter;
};
