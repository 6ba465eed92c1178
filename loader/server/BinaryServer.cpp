#include "loader/server/BinaryServer.h"

#include "loader/server/BinaryClient.h"
#include "loader/server/BinaryLink.h"
#include "loader/server/PeManager.h"
#include "platform/loaderproto/BinaryProtocol.h"
#include "platform/loaderproto/LoaderLog.h"
#include "platform/loaderproto/StartBlock.h"
#include "platform/loaderproto/Words.h"
#include "runtime/IniFileStream.h"
#include "runtime/OutMsg.h"
#include "runtime/Sys.h"
#include "runtime/inifile/IniEntry.h"
#include "runtime/inifile/IniFile.h"
#include "runtime/inifile/IniSection.h"
#include "runtime/textio/StrConv.h"

namespace {

constexpr char const mainModule[] = "osexec.server.main";
constexpr char const managerModule[] = "osexec.server.manager";

int32_t indexOf(TList<uint32_t>& list, uint32_t value)
{
    for (uint32_t i = 0; i < list.count(); ++i) {
        if (list.get(i) == value)
            return static_cast<int32_t>(i);
    }
    return -1;
}

// Arguments of one autostart section, kept sorted by their number.
struct ArgumentList {
    Ref<TList<uint32_t>> numbers = TList<uint32_t>::create();
    Ref<TList<Ref<String>>> values = TList<Ref<String>>::create();

    bool valid() const { return numbers && values; }

    void put(uint32_t number, Ref<String> const& value)
    {
        uint32_t position = 0;
        while (position < numbers->count() && numbers->get(position) < number)
            ++position;
        LoaderLog::dec("Pos = ", position);
        if (position < numbers->count() && numbers->get(position) == number) {
            values->del(position);
            values->ins(position, value);
            return;
        }
        if (numbers->ins(position, number) && !values->ins(position, value))
            numbers->del(position);
    }
};

}

Ref<BinaryServer> BinaryServer::create()
{
    Ref<BinaryServer> server(new BinaryServer);
    if (!server)
        return server;
    // The port holds the server as its handler while the members are made.
    server->lockRef();
    server->m_port = Chn::create(Ref<ConMan>(server.get()), String::create(binaryPortName));
    server->m_processIds = TList<uint32_t>::create();
    server->m_clientIds = TList<uint32_t>::create();
    server->m_clients = ClientTable::create();
    server->unlockRef();
    if (!server->m_port || !server->m_processIds || !server->m_clientIds || !server->m_clients)
        return Ref<BinaryServer>();
    return server;
}

BinaryServer::~BinaryServer() = default;

Ref<Chn> BinaryServer::port()
{
    return m_port;
}

int32_t BinaryServer::indexOfProcess(uint32_t processId)
{
    return indexOf(*m_processIds, processId);
}

Ref<BinaryClient> BinaryServer::clientOfProcess(uint32_t processId)
{
    int32_t index = indexOfProcess(processId);
    return index < 0 ? Ref<BinaryClient>() : m_clients->lookup(m_clientIds->get(uint32_t(index)));
}

bool BinaryServer::accept(Ref<Connection> connection)
{
    uint32_t const processId = connection->peerValue();
    int32_t index = indexOfProcess(processId);
    if (index >= 0) {
        uint32_t id = m_clientIds->get(uint32_t(index));
        if (Ref<BinaryClient> client = m_clients->lookup(id))
            client->addConnection();
        connection->setUserValue(id);
        return true;
    }
    Ref<BinaryClient> client = BinaryClient::create(processId);
    uint32_t id = client ? m_clients->take(client) : 0;
    if (id == 0)
        return false;
    uint32_t const end = m_processIds->count();
    if (!m_processIds->ins(end, processId) || !m_clientIds->ins(end, id)) {
        if (m_processIds->count() > end)
            m_processIds->del(end);
        m_clients->release(id);
        return false;
    }
    LoaderLog::hex("client = ", id);
    connection->setUserValue(id);
    return true;
}

void BinaryServer::closed(Ref<Connection> connection)
{
    uint32_t const id = connection->userValue();
    Ref<BinaryClient> client = m_clients->lookup(id);
    if (!client || client->dropConnection() != 0)
        return;
    client->registry()->releaseAll(client);
    int32_t index = indexOfProcess(connection->peerValue());
    if (index >= 0) {
        m_processIds->del(uint32_t(index));
        m_clientIds->del(uint32_t(index));
    }
    m_clients->release(id);
}

void BinaryServer::run()
{
    autostart();
    while (m_port->isOpen()) {
        Ref<InMsg> request = m_port->receive();
        if (request)
            serve(request);
    }
}

void BinaryServer::serve(Ref<InMsg> const& request)
{
    Ref<OutMsg> answer = OutMsg::create();
    if (!answer)
        return;
    uint32_t const action = request->code();
    Ref<Connection> connection = request->connection();
    Ref<BinaryClient> client = connection ? m_clients->lookup(connection->userValue()) : Ref<BinaryClient>();
    LoaderLog::hex(" action ", action);
    uint32_t result = 0;
    // A request without a record (the record could not be made) gets 0.
    if (client) {
        switch (action) {
        case BinaryAction::loadImage:
            result = loadImage(client, request, answer);
            break;
        case BinaryAction::ignored:
            result = ignoreRequest(client, request, answer);
            break;
        case BinaryAction::info:
            result = info(client, request, answer);
            break;
        case BinaryAction::processName:
            result = processName(client, request, answer);
            break;
        case BinaryAction::addressInfo:
            result = addressInfo(client, request, answer);
            break;
        default:
            break;
        }
    }
    answer->setCode(result);
    request->reply(answer);
}

uint32_t BinaryServer::loadImage(Ref<BinaryClient> client, Ref<InStrm> request, Ref<OutStrm> answer)
{
    Ref<String> name = String::create(request);
    if (!name)
        return 0;
    Ref<LoadedBinary> binary = client->registry()->getOrLoad(name, client);
    if (!binary)
        return 0;
    if (!binary->isLibrary())
        client->setProgramName(binary->name());
    binary->collectInit(client);
    while (client->pendingSharedMemory() > 0) {
        writeWord(*answer, client->takeSharedMemory());
        writeWord(*answer, 0);
    }
    writeWord(*answer, 0);
    while (client->pendingEntries() > 0)
        writeWord(*answer, client->takeEntry());
    writeWord(*answer, 0);
    return 1;
}

uint32_t BinaryServer::ignoreRequest(Ref<BinaryClient>, Ref<InStrm>, Ref<OutStrm>)
{
    return 0;
}

uint32_t BinaryServer::info(Ref<BinaryClient> client, Ref<InStrm> request, Ref<OutStrm>)
{
    Ref<String> binaryName = String::create(request);
    Ref<String> symbol = binaryName ? String::create(request) : Ref<String>();
    if (!symbol)
        return 0;
    Ref<BinaryClient::LinkList> links = client->links();
    for (uint32_t i = 0; links && i < links->count(); ++i) {
        Ref<LoadedBinary> binary = links->get(i)->binary;
        if (!binary->name()->equals(binaryName))
            continue;
        Ref<SymbolTable> exports = binary->exports();
        uint32_t index = exports ? exports->indexOf(symbol) : SymbolTable::notFound;
        return index == SymbolTable::notFound ? 0 : exports->valueAt(index);
    }
    return 0;
}

uint32_t BinaryServer::processName(Ref<BinaryClient>, Ref<InStrm> request, Ref<OutStrm> answer)
{
    uint32_t processId = 0;
    if (!readWord(*request, processId))
        return 0;
    Ref<BinaryClient> named = clientOfProcess(processId);
    if (!named)
        return 0;
    named->programName()->write(answer);
    return 1;
}

uint32_t BinaryServer::addressInfo(Ref<BinaryClient> client, Ref<InStrm> request, Ref<OutStrm> answer)
{
    uint32_t address = 0;
    if (!readWord(*request, address))
        return 0;
    uint32_t start = 0;
    Ref<String> name = client->registry()->nameAt(address, start);
    name->write(answer);
    writeWord(*answer, start);
    return 0;
}

uint32_t BinaryServer::startProcess(Ref<String> name, uint32_t priority, Ref<String> const* arguments,
                                    uint32_t argumentCount)
{
    LOADER_TRACE(managerModule);
    Sys::command(2);
    LOADER_TRACE(managerModule);
    if (!name || !IniFileStream::create(name)) {
        LoaderLog::text("executable not found", name);
        return 0;
    }
    LoaderLog::text("Proc create startup for ", name);
    return StartBlock::startProgram(name, priority, arguments, argumentCount);
}

void BinaryServer::autostart()
{
    LOADER_TRACE(mainModule);
    Ref<IniFile> ini = IniFile::create(String::create(autostartFileName));
    Ref<IniFile::SectionList> sections = ini ? ini->sections() : Ref<IniFile::SectionList>();
    for (uint32_t s = 0; sections && s < sections->count(); ++s) {
        Ref<IniSection> section = sections->get(s);
        LoaderLog::text(" section ", section->name());
        Ref<IniEntry> start = section->entry(String::create("start"));
        Ref<String> startValue = start ? start->value() : Ref<String>();
        LoaderLog::text("Start? ", startValue);
        if (startValue && startValue->toLower()->equals("no"))
            continue;

        uint32_t priority = defaultPriority;
        Ref<IniEntry> priorityEntry = section->entry(String::create("priority"));
        if (!priorityEntry || !StrConv::num(priorityEntry->value(), &priority))
            priority = defaultPriority;
        uint32_t delay = 0;
        Ref<IniEntry> delayEntry = section->entry(String::create("delay"));
        if (delayEntry)
            StrConv::num(delayEntry->value(), &delay); // read, and left without effect

        ArgumentList arguments;
        Ref<IniSection::EntryList> entries = section->entries();
        if (!arguments.valid() || !entries)
            continue;
        for (uint32_t e = 0; e < entries->count(); ++e) {
            Ref<IniEntry> entry = entries->get(e);
            Ref<String> key = entry->key();
            LoaderLog::text("key name = ", key);
            LoaderLog::text("key value= ", entry->value());
            uint32_t number = 0;
            if (key->length() >= 3 && key->sub(0, 3)->toLower()->equals("arg")) {
                Ref<String> rest = key->sub(3);
                LoaderLog::text("Nummer ist ", rest);
                if (!StrConv::num(rest, &number))
                    number = 0;
            }
            if (number == 0) {
                LoaderLog::text("Not used.\n");
                continue;
            }
            arguments.put(number, entry->value());
            LoaderLog::dec("argc = ", entries->count());
        }
        uint32_t count = arguments.values->count();
        Ref<String>* array = count ? new Ref<String>[count] : nullptr;
        if (count && !array)
            continue;
        for (uint32_t i = 0; i < count; ++i)
            array[i] = arguments.values->get(i);
        startProcess(section->name(), priority, array, count);
        delete[] array;
    }
}
