#include "launcher/ItemFormat.h"

std::string formatItem(std::string const& format, std::vector<std::string> const& values)
{
    std::string result;
    size_t next = 0;
    for (size_t i = 0; i < format.size(); ++i) {
        char const c = format[i];
        if (c != '%' || i + 1 == format.size()) {
            result += c;
            continue;
        }
        char const kind = format[i + 1];
        if (kind == '%') {
            result += '%';
            ++i;
        } else if (kind == 's' || kind == 'c' || kind == 'd') {
            if (next < values.size())
                result += values[next++];
            ++i;
        } else {
            result += c;
        }
    }
    return result;
}
