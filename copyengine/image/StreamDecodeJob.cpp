#include "copyengine/image/StreamDecodeJob.h"

#include "copyengine/DataBuffer.h"

void StreamDecodeJob::work()
{
    sink->reset();
    if (ended || !reader->setSink(Ref<BlockSink>(sink))) {
        ended = true;
        return;
    }
    for (;;) {
        Ref<DataBuffer> data;
        input->getData(&data, InFilterBase::anyAmount);
        if (!data || data->position >= data->length) {
            input->consume(0);
            ended = true;
            return;
        }
        uint32_t const available = data->length - data->position;
        uint8_t const* const at = data->data + data->position;
        uint32_t const taken = reader->feed(data);
        digest.add(at, taken);
        input->consume(taken);
        if (reader->endSeen() || reader->stopped()) {
            ended = true;
            return;
        }
        if (taken < available)
            return; // the sink is full
    }
}
