#include "runtime/tests/support/PortKernel.h"

#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

constexpr uint32_t transferSize = 4096;

// A kernel semaphore made through the FakeKernel, so KernelTable::wait and
// signal reach it; closed with its owner.
struct KernelSemaphore {
    FakeKernel* kernel = nullptr;
    uint32_t handle = 0;
    uint32_t waitHandle = 0;

    explicit KernelSemaphore(FakeKernel& owner)
        : kernel(&owner)
    {
        KernelCallBlock block {};
        block.callNumber = KernelCall::createSem;
        block.semInitialCount = 0;
        kernel->defaultAnswer(block);
        handle = block.semHandle;
        waitHandle = block.semWaitHandle;
    }

    ~KernelSemaphore()
    {
        KernelCallBlock block {};
        block.callNumber = KernelCall::closeHandle;
        block.handleKind = KernelHandleKind::semaphore;
        block.handle = handle;
        kernel->defaultAnswer(block);
    }

    void release() { kernel->table()->signal(waitHandle); }
};

struct Port;

struct Con : std::enable_shared_from_this<Con> {
    explicit Con(FakeKernel& kernel)
        : sem(kernel)
    {
    }
    uint32_t state = 0; // 0 pending, 1 connected, 2 closed or refused
    uint32_t value = 0;
    KernelSemaphore sem;
    std::shared_ptr<Port> port;
    uint32_t clientPid = 0;
};

struct Msg {
    explicit Msg(FakeKernel& kernel)
        : sem(kernel)
    {
    }
    uint32_t code = 0;
    std::vector<uint8_t> data;
    uint32_t state = 0; // 0 new, 1 sent, 2 answered, 3 used as an answer
    std::shared_ptr<Con> con;
    KernelSemaphore sem;
};

struct Port {
    explicit Port(FakeKernel& kernel)
        : sem(kernel)
    {
    }
    std::string name;
    uint32_t id = 0;
    uint32_t ownerPid = 0;
    bool valid = true;
    KernelSemaphore sem;
    std::deque<std::shared_ptr<Con>> connectQueue;
    std::deque<std::shared_ptr<Con>> disconnectQueue;
    std::deque<std::shared_ptr<Msg>> messageQueue;
};

struct ConRef {
    std::shared_ptr<Con> con;
    bool serverSide = false;
};

bool sameName(std::string const& a, std::string const& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (tolower(static_cast<unsigned char>(a[i])) != tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

}

struct PortKernel::State {
    FakeKernel* kernel = nullptr;
    mutable std::mutex mutex;
    uint32_t nextHandle = 0x10000;
    uint32_t nextPortId = 0x500;
    std::map<uint32_t, std::shared_ptr<Port>> portHandles;
    std::map<uint32_t, std::shared_ptr<Port>> portIds; // lowest id first, as the kernel's table
    std::map<uint32_t, ConRef> conHandles;
    std::map<uint32_t, std::shared_ptr<Msg>> msgHandles;
    std::vector<std::weak_ptr<Msg>> messages;

    void setState(Con& con, uint32_t state)
    {
        uint32_t const old = con.state;
        con.state = state;
        con.sem.release();
        if (old == 1 && state == 2 && con.port && con.port->valid) {
            con.port->disconnectQueue.push_back(con.shared_from_this());
            con.port->sem.release();
        }
    }

    void registerPort(KernelCallBlock& block)
    {
        auto port = std::make_shared<Port>(*kernel);
        port->name.assign(block.portName, strnlen(block.portName, 31));
        port->id = nextPortId++;
        port->ownerPid = block.processId;
        uint32_t const handle = nextHandle++;
        portHandles[handle] = port;
        portIds[port->id] = port;
        block.portId = port->id;
        block.portHandle = handle;
        block.portWaitHandle = port->sem.waitHandle;
        block.result = 1;
    }

    void receivePortEvent(KernelCallBlock& block)
    {
        auto found = portHandles.find(block.portHandle);
        if (found == portHandles.end()) {
            block.errorCode = KernelError::noSuchObject;
            return;
        }
        Port& port = *found->second;
        block.result = 1;
        block.portEventKind = KernelPortEvent::none;
        block.portHandle = 0;
        block.connectionValue = 0;
        block.thirdValue = 0;
        while (!port.connectQueue.empty()) {
            std::shared_ptr<Con> con = port.connectQueue.front();
            port.connectQueue.pop_front();
            if (con->state != 0)
                continue;
            uint32_t const handle = nextHandle++;
            conHandles[handle] = ConRef { con, true };
            block.portEventKind = KernelPortEvent::connect;
            block.portHandle = handle;
            block.thirdValue = con->clientPid;
            return;
        }
        if (!port.disconnectQueue.empty()) {
            std::shared_ptr<Con> con = port.disconnectQueue.front();
            port.disconnectQueue.pop_front();
            block.portEventKind = KernelPortEvent::disconnect;
            block.connectionValue = con->value;
            return;
        }
        if (!port.messageQueue.empty()) {
            std::shared_ptr<Msg> msg = port.messageQueue.front();
            port.messageQueue.pop_front();
            if (msg->con->state != 1)
                return; // dropped
            uint32_t const handle = nextHandle++;
            msgHandles[handle] = msg;
            block.portEventKind = KernelPortEvent::message;
            block.portHandle = handle;
            block.connectionValue = msg->con->value;
        }
    }

    void connectPort(KernelCallBlock& block)
    {
        std::shared_ptr<Port> port;
        if (block.portId) {
            auto found = portIds.find(block.portId);
            if (found != portIds.end() && found->second->valid)
                port = found->second;
        } else {
            std::string const name(block.portName, strnlen(block.portName, 31));
            for (auto& entry : portIds) {
                if (entry.second->valid && sameName(entry.second->name, name)) {
                    port = entry.second;
                    break;
                }
            }
        }
        if (!port)
            return;
        auto con = std::make_shared<Con>(*kernel);
        con->port = port;
        con->clientPid = block.processId;
        uint32_t const handle = nextHandle++;
        conHandles[handle] = ConRef { con, false };
        port->connectQueue.push_back(con);
        port->sem.release();
        block.connectionHandle = handle;
        block.connectionWaitHandle = con->sem.waitHandle;
        block.thirdValue = port->ownerPid;
        block.result = 1;
    }

    void sendMessage(KernelCallBlock& block)
    {
        auto con = conHandles.find(block.connectionHandle);
        auto msg = msgHandles.find(block.messageHandle);
        if (con == conHandles.end() || msg == msgHandles.end() || con->second.serverSide)
            return;
        Con& connection = *con->second.con;
        if (connection.state != 1 || msg->second->state != 0 || !connection.port->valid)
            return;
        msg->second->con = con->second.con;
        msg->second->state = 1;
        connection.port->messageQueue.push_back(msg->second);
        connection.port->sem.release();
        block.result = 1;
    }

    void connectionAlive(KernelCallBlock& block)
    {
        auto con = conHandles.find(block.connectionHandle);
        block.result = con != conHandles.end() && con->second.con->state == 1;
    }

    void connectionSignal(KernelCallBlock& block)
    {
        auto con = conHandles.find(block.connectionHandle);
        if (con == conHandles.end() || !con->second.serverSide || con->second.con->state != 0)
            return;
        if (block.connectionValue) {
            con->second.con->value = block.connectionValue;
            setState(*con->second.con, 1);
        } else {
            setState(*con->second.con, 2);
        }
        block.result = 1;
    }

    void createMessage(KernelCallBlock& block)
    {
        auto msg = std::make_shared<Msg>(*kernel);
        msg->code = block.messageCode;
        uint32_t const size = block.messageSize;
        uint8_t const* source = size <= transferSize ? block.transferBuffer
                                                     : reinterpret_cast<uint8_t const*>(block.messageData);
        if (size)
            msg->data.assign(source, source + size);
        uint32_t const handle = nextHandle++;
        msgHandles[handle] = msg;
        messages.push_back(msg);
        block.messageHandle = handle;
        block.answerWaitHandle = msg->sem.waitHandle;
        block.result = 1;
    }

    void openMessage(KernelCallBlock& block)
    {
        auto found = msgHandles.find(block.messageHandle);
        if (found == msgHandles.end()) {
            block.errorCode = KernelError::noSuchObject;
            return;
        }
        Msg& msg = *found->second;
        uint32_t const size = static_cast<uint32_t>(msg.data.size());
        block.messageCode = msg.code;
        block.messageSize = size;
        if (size <= transferSize) {
            if (size)
                memcpy(block.transferBuffer, msg.data.data(), size);
            block.messageData = reinterpret_cast<uint32_t>(block.transferBuffer);
        } else {
            // Pages that now belong to the opener.
            KernelCallBlock commit {};
            commit.callNumber = KernelCall::vmemCommit;
            commit.vmemSize = size;
            kernel->defaultAnswer(commit);
            if (!commit.result)
                return;
            memcpy(reinterpret_cast<void*>(commit.result), msg.data.data(), size);
            block.messageData = commit.result;
        }
        block.result = 1;
    }

    void replyMessage(KernelCallBlock& block)
    {
        auto request = msgHandles.find(block.messageHandle);
        auto reply = msgHandles.find(block.replyHandle);
        if (request == msgHandles.end() || reply == msgHandles.end())
            return;
        Msg& asked = *request->second;
        Msg& answer = *reply->second;
        if (asked.state != 1 || answer.state != 0)
            return;
        std::swap(asked.code, answer.code);
        std::swap(asked.data, answer.data);
        asked.state = 2;
        answer.state = 3;
        asked.sem.release();
        block.result = 1;
    }

    void pollReply(KernelCallBlock& block)
    {
        auto found = msgHandles.find(block.messageHandle);
        block.result = found != msgHandles.end() && found->second->state == 2;
    }

    // Closes a port, connection or message handle; false for other kinds.
    bool close(KernelCallBlock& block)
    {
        switch (block.handleKind) {
        case KernelHandleKind::port: {
            auto found = portHandles.find(block.handle);
            if (found == portHandles.end())
                return true;
            Port& port = *found->second;
            port.valid = false;
            for (auto& msg : port.messageQueue)
                msg->sem.release();
            port.messageQueue.clear();
            port.disconnectQueue.clear();
            for (auto& con : port.connectQueue) {
                if (con->state == 0)
                    setState(*con, 2);
            }
            port.connectQueue.clear();
            portIds.erase(port.id);
            portHandles.erase(found);
            block.result = 1;
            return true;
        }
        case KernelHandleKind::connection: {
            auto found = conHandles.find(block.handle);
            if (found == conHandles.end())
                return true;
            std::shared_ptr<Con> con = found->second.con;
            if (con->state != 2)
                setState(*con, 2);
            conHandles.erase(block.handle);
            block.result = 1;
            return true;
        }
        case KernelHandleKind::message: {
            auto found = msgHandles.find(block.handle);
            if (found == msgHandles.end())
                return true;
            found->second->sem.release();
            msgHandles.erase(found);
            block.result = 1;
            return true;
        }
        default:
            return false;
        }
    }
};

PortKernel::PortKernel(FakeKernel& kernel)
    : m_kernel(kernel)
    , m_state(std::make_shared<State>())
{
    m_state->kernel = &kernel;
    std::weak_ptr<State> weak = m_state;
    auto install = [&](uint32_t number, void (State::*call)(KernelCallBlock&)) {
        kernel.answer(number, [weak, call](KernelCallBlock& block) {
            auto state = weak.lock();
            block.result = 0;
            block.errorCode = 0;
            if (!state)
                return;
            std::lock_guard<std::mutex> guard(state->mutex);
            (state.get()->*call)(block);
        });
    };
    install(KernelCall::registerPort, &State::registerPort);
    install(KernelCall::receivePortEvent, &State::receivePortEvent);
    install(KernelCall::connectPort, &State::connectPort);
    install(KernelCall::sendMessage, &State::sendMessage);
    install(KernelCall::connectionAlive, &State::connectionAlive);
    install(KernelCall::connectionSignal, &State::connectionSignal);
    install(KernelCall::createMessage, &State::createMessage);
    install(KernelCall::openMessage, &State::openMessage);
    install(KernelCall::replyMessage, &State::replyMessage);
    install(KernelCall::pollReply, &State::pollReply);
    FakeKernel* fake = &kernel;
    kernel.answer(KernelCall::closeHandle, [weak, fake](KernelCallBlock& block) {
        if (auto state = weak.lock()) {
            std::unique_lock<std::mutex> guard(state->mutex);
            block.errorCode = 0;
            uint32_t const preset = block.result;
            block.result = 0;
            if (state->close(block))
                return;
            block.result = preset;
        }
        fake->defaultAnswer(block);
    });
}

PortKernel::~PortKernel()
{
    // Back to the default answers; objects still held by the runtime close into nothing.
    m_kernel.reset();
    std::lock_guard<std::mutex> guard(m_state->mutex);
    m_state->portHandles.clear();
    m_state->portIds.clear();
    m_state->conHandles.clear();
    m_state->msgHandles.clear();
}

size_t PortKernel::openHandles() const
{
    std::lock_guard<std::mutex> guard(m_state->mutex);
    return m_state->portHandles.size() + m_state->conHandles.size() + m_state->msgHandles.size();
}

size_t PortKernel::liveMessages() const
{
    std::lock_guard<std::mutex> guard(m_state->mutex);
    size_t live = 0;
    for (auto const& msg : m_state->messages)
        live += !msg.expired();
    return live;
}
