#include "platform/osdevreg/DeviceClient.h"

#include "platform/osdevreg/DeviceNode.h"
#include "runtime/ChnLink.h"
#include "runtime/InMsg.h"
#include "runtime/OutMsg.h"

namespace {

class NodeLink final : public DeviceClient {
public:
    explicit NodeLink(Ref<ChnLink> const& link)
        : m_link(link)
    {
    }

    bool wait(uint32_t milliseconds) override
    {
        if (m_engaged)
            return true;
        Ref<OutMsg> question = OutMsg::create();
        if (!question)
            return false;
        question->setCode(DeviceNode::askEngaged);
        Ref<InMsg> answer = m_link->call(question, milliseconds);
        m_engaged = answer && answer->code() == DeviceNode::engaged;
        return m_engaged;
    }

private:
    Ref<ChnLink> m_link;
    bool m_engaged = false;
};

}

DeviceClient::~DeviceClient() = default;

Ref<DeviceClient> DeviceClient::create(Ref<String> name, uint32_t lookMilliseconds)
{
    Ref<String> port = DeviceNode::portName(name);
    if (!port)
        return Ref<DeviceClient>();
    Ref<ChnLink> link = ChnLink::create(port, lookMilliseconds, admissionMilliseconds);
    if (!link)
        return Ref<DeviceClient>();
    return Ref<DeviceClient>(new NodeLink(link));
}
