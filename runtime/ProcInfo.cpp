/*
 * Holds one process's name and five kernel words, set once at construction and handed back
 * unchanged by the accessors.
 */
#include "runtime/ProcInfo.h"

#include "runtime/String.h"

ProcInfo::ProcInfo(Ref<String> const& name, uint32_t createdTick, uint32_t reservedPages, uint32_t reservedWord,
                   uint32_t threadCount, uint32_t spareCounter)
    : m_name(name)
    , m_createdTick(createdTick)
    , m_reservedPages(reservedPages)
    , m_reservedWord(reservedWord)
    , m_threadCount(threadCount)
    , m_spareCounter(spareCounter)
{
}

// Defined here because destroying m_name drops a count on the String, which needs the whole type,
// and the header only declares it.
ProcInfo::~ProcInfo() = default;

Ref<ProcInfo> ProcInfo::create(Ref<String> name, uint32_t createdTick, uint32_t reservedPages, uint32_t reservedWord,
                               uint32_t threadCount, uint32_t spareCounter)
{
    // If the allocation fails, new gives null without running the constructor, and the caller gets
    // an empty Ref.
    return Ref<ProcInfo>(new ProcInfo(name, createdTick, reservedPages, reservedWord, threadCount, spareCounter));
}

Ref<String> ProcInfo::name()
{
    return m_name;
}
uint32_t ProcInfo::createdTick()
{
    return m_createdTick;
}
uint32_t ProcInfo::reservedPages()
{
    return m_reservedPages;
}
uint32_t ProcInfo::reservedWord()
{
    return m_reservedWord;
}
uint32_t ProcInfo::threadCount()
{
    return m_threadCount;
}
uint32_t ProcInfo::spareCounter()
{
    return m_spareCounter;
}
