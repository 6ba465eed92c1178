#include "platform/loaderproto/StartEnvironment.h"

Ref<StartEnvironment> StartEnvironment::create()
{
    Ref<StartEnvironment> environment(new StartEnvironment);
    if (environment) {
        environment->m_keys = TList<Ref<String>>::create();
        environment->m_values = TList<Ref<String>>::create();
        if (!environment->m_keys || !environment->m_values)
            return Ref<StartEnvironment>();
    }
    return environment;
}

uint32_t StartEnvironment::count()
{
    return m_keys->count();
}

Ref<String> StartEnvironment::keyAt(uint32_t index)
{
    return m_keys->get(index);
}

Ref<String> StartEnvironment::valueAt(uint32_t index)
{
    return m_values->get(index);
}

Ref<String> StartEnvironment::get(Ref<String> key)
{
    for (uint32_t i = 0; i < m_keys->count(); ++i) {
        if (m_keys->get(i)->equals(key))
            return m_values->get(i);
    }
    return Ref<String>();
}

bool StartEnvironment::set(Ref<String> key, Ref<String> value)
{
    if (!key || !value)
        return false;
    for (uint32_t i = 0; i < m_keys->count(); ++i) {
        if (m_keys->get(i)->equals(key)) {
            m_values->del(i);
            return m_values->ins(i, value);
        }
    }
    uint32_t end = m_keys->count();
    if (!m_keys->ins(end, key))
        return false;
    if (!m_values->ins(end, value)) {
        m_keys->del(end);
        return false;
    }
    return true;
}
