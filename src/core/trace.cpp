#include "core/trace.h"

#include <cstdio>
#include <mutex>

namespace core {

void trace(const QString &line)
{
    static std::mutex lock;
    const QByteArray bytes = line.toUtf8() + '\n';
    std::lock_guard<std::mutex> guard(lock);
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fflush(stdout);
}

} // namespace core
