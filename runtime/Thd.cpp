#include "runtime/Thd.h"

#include "runtime/KernelCall.h"
#include "runtime/NameField.h"
#include "runtime/Sem.h"
#include "runtime/String.h"

namespace {

void threadStart(KernelCallBlock* block);

// What a thread is made of; the Thd that programs hold forwards to it, and the
// running thread holds it too, so it lives as long as either needs it.
class ThreadRecord final : public Object {
public:
    ThreadRecord(Ref<Exec> const& exec, Ref<String> const& name)
        : m_handle(0)
        , m_started(0)
        , m_cancelled(0)
        , m_exec(exec)
        , m_name(name)
    {
        // Created in this order: the thread signals running, waits for go, and
        // signals finished.
        m_runningSem = Sem::create(0);
        m_goSem = Sem::create(0);
        m_finishedSem = Sem::create(0);
    }

    bool complete() const { return m_runningSem && m_goSem && m_finishedSem; }

    virtual void start()
    {
        if (__atomic_exchange_n(&m_started, 1, __ATOMIC_ACQ_REL) == 0)
            m_goSem->signal();
    }

    virtual void cancel()
    {
        __atomic_store_n(&m_cancelled, 1, __ATOMIC_RELEASE);
        m_goSem->signal();
    }

    virtual uint32_t id() { return m_handle; }

    virtual bool wait(uint32_t milliseconds)
    {
        if (m_handle == 0)
            return false;
        if (!m_finishedSem->wait(milliseconds))
            return false;
        // Let every other waiter through as well.
        m_finishedSem->signal();
        return true;
    }

    virtual void wait()
    {
        // A thread the kernel never made never finishes.
        if (m_handle == 0)
            return;
        m_finishedSem->wait();
        m_finishedSem->signal();
    }

    // Runs on the new thread.
    virtual void body()
    {
        m_runningSem->signal();
        m_goSem->wait();
        if (!__atomic_load_n(&m_cancelled, __ATOMIC_ACQUIRE))
            m_exec->run();
        m_finishedSem->signal();
    }

    // Lets the kernel thread begin and waits until it runs.
    virtual void launch()
    {
        if (m_handle == 0)
            return;
        KernelCallBlock* block = KernelCall::block();
        block->thread = m_handle;
        KernelCall::invoke(block, KernelCall::startThread);
        m_runningSem->wait();
    }

    virtual void cancelIfNotStarted()
    {
        if (!__atomic_load_n(&m_started, __ATOMIC_ACQUIRE))
            cancel();
    }

    // Asks the kernel for a thread (held until launch) that runs this record.
    bool createKernelThread(uint32_t priority, uint32_t stackSize)
    {
        KernelCallBlock* block = KernelCall::block();
        copyNameField(block->threadName, m_name);
        block->threadPriority = priority;
        block->thread = 0;
        block->stackSize = stackSize;
        block->startArgument = reinterpret_cast<uint32_t>(this);
        block->startRoutine = threadStart;
        m_handle = KernelCall::invoke(block, KernelCall::createThread);
        if (m_handle == 0)
            KernelCall::setLastError(KernelError::resourceFailure);
        return m_handle != 0;
    }

    uint8_t* cancelledFlag() { return &m_cancelled; }
    String* nameString() { return m_name.get(); }
    void dropExec() { m_exec.release(); }

private:
    uint32_t m_handle;
    uint8_t m_started;
    uint8_t m_cancelled;
    Ref<Exec> m_exec;
    Ref<Sem> m_goSem;
    Ref<Sem> m_finishedSem;
    Ref<Sem> m_runningSem;
    Ref<String> m_name;
};

// The Thd handed to programs: dropping it before start cancels the thread.
class ThreadHandle final : public Thd {
public:
    explicit ThreadHandle(Ref<ThreadRecord> const& record)
        : m_record(record)
    {
    }

    ~ThreadHandle() override { m_record->cancelIfNotStarted(); }

    void start() override { m_record->start(); }
    void cancel() override { m_record->cancel(); }
    uint32_t id() override { return m_record->id(); }
    bool wait(uint32_t milliseconds) override { return m_record->wait(milliseconds); }
    void wait() override { m_record->wait(); }

private:
    Ref<ThreadRecord> m_record;
};

// Every thread made through Thd starts here, on its own stack.
void threadStart(KernelCallBlock*)
{
    KernelCallBlock* block = KernelCall::block();
    Ref<ThreadRecord> record(reinterpret_cast<ThreadRecord*>(block->startArgument));
    block->cancelFlag = record->cancelledFlag();
    block->threadNameString = record->nameString();
    block->threadStartWord = 0;

    record->body();
    record->cancel();

    uint32_t const handle = record->id();
    // The record may die with the last reference; the block must not point into it.
    block->cancelFlag = nullptr;
    block->threadNameString = nullptr;
    record->dropExec();
    record.release();
    if (handle)
        KernelCall::close(KernelHandleKind::thread, handle);
}

uint32_t resolvePriority(uint32_t priority)
{
    if (priority != Thd::machinePriority)
        return priority;
    uint32_t machine[2] = { 0, Thd::defaultPriority };
    if (!KernelCall::table()->machineQuery(0, machine))
        return Thd::defaultPriority;
    return machine[1];
}

}

Thd::~Thd() = default;

Ref<Thd> Thd::create(Ref<Exec> exec)
{
    return create(exec, defaultPriority, defaultStackSize, Ref<String>());
}

Ref<Thd> Thd::create(Ref<Exec> exec, uint32_t priority)
{
    return create(exec, priority, defaultStackSize, Ref<String>());
}

Ref<Thd> Thd::create(Ref<Exec> exec, uint32_t priority, uint32_t stackSize)
{
    return create(exec, priority, stackSize, Ref<String>());
}

Ref<Thd> Thd::create(Ref<Exec> exec, uint32_t priority, uint32_t stackSize, Ref<String> name)
{
    uint32_t const resolved = resolvePriority(priority);
    Ref<ThreadRecord> record(new ThreadRecord(exec, name));
    if (record.isEmpty() || !record->complete()) {
        KernelCall::setLastError(KernelError::resourceFailure);
        return Ref<Thd>();
    }
    Ref<Thd> thread(new ThreadHandle(record));
    if (thread.isEmpty()) {
        KernelCall::setLastError(KernelError::resourceFailure);
        return Ref<Thd>();
    }
    // The kernel thread is made only once nothing else can fail, so a thread
    // always has a handle that can cancel it.
    if (record->createKernelThread(resolved, stackSize))
        record->launch();
    return thread;
}

void Thd::sleep(uint32_t milliseconds)
{
    if (milliseconds != 0)
        KernelCall::table()->sleep(milliseconds);
}

void Thd::priority(uint32_t priority)
{
    if (priority == machinePriority)
        return;
    KernelCallBlock* block = KernelCall::block();
    block->threadPriority = priority;
    block->thread = 0;
    KernelCall::invoke(block, KernelCall::setThreadPriority);
}

bool Thd::cancelled()
{
    uint8_t const* flag = KernelCall::block()->cancelFlag;
    return flag && __atomic_load_n(flag, __ATOMIC_ACQUIRE) != 0;
}

Ref<String> Thd::name()
{
    return Ref<String>(KernelCall::block()->threadNameString);
}

uint32_t Thd::currentId()
{
    return KernelCall::block()->threadId;
}

void Thd::exit()
{
    KernelCallBlock* block = KernelCall::block();
    block->thread = 0;
    KernelCall::invoke(block, KernelCall::endThread);
}
