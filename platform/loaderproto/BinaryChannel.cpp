#include "platform/loaderproto/BinaryChannel.h"

#include "platform/loaderproto/BinaryProtocol.h"
#include "platform/loaderproto/Words.h"
#include "runtime/OutMsg.h"

Ref<BinaryChannel> BinaryChannel::create()
{
    Ref<BinaryChannel> channel(new BinaryChannel);
    if (!channel)
        return channel;
    channel->m_mapped = TList<Ref<ShMem>>::create();
    channel->m_link = ChnLink::create(String::create(binaryPortName));
    if (!channel->m_mapped || !channel->m_link)
        return Ref<BinaryChannel>();
    return channel;
}

BinaryChannel::~BinaryChannel() = default;

bool BinaryChannel::load(Ref<String> name, TList<uint32_t>& mapped, TList<uint32_t>& entries)
{
    Ref<OutMsg> request = OutMsg::create();
    if (!request || !name)
        return false;
    request->setCode(BinaryAction::loadImage);
    name->write(request);
    Ref<InMsg> answer = m_link->call(request);
    if (!answer || answer->code() != 1)
        return false;
    for (;;) {
        uint32_t id = 0;
        uint32_t ignored = 0;
        if (!readWord(*answer, id))
            return false;
        if (id == 0)
            break;
        if (!readWord(*answer, ignored))
            return false;
        Ref<ShMem> memory = ShMem::open(id);
        if (!memory || !memory->address() || !m_mapped->ins(m_mapped->count(), memory)
            || !mapped.ins(mapped.count(), id))
            return false;
    }
    for (;;) {
        uint32_t entry = 0;
        if (!readWord(*answer, entry))
            return false;
        if (entry == 0)
            return true;
        if (!entries.ins(entries.count(), entry))
            return false;
    }
}

uint32_t BinaryChannel::info(Ref<String> binary, Ref<String> symbol)
{
    Ref<OutMsg> request = OutMsg::create();
    if (!request || !binary || !symbol)
        return 0;
    request->setCode(BinaryAction::info);
    binary->write(request);
    symbol->write(request);
    Ref<InMsg> answer = m_link->call(request);
    return answer ? answer->code() : 0;
}
