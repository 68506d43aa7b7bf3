#include "media/job_queue.h"

#include "media/ffmpeg_job.h"

#include <QThread>
#include <algorithm>
#include <deque>
#include <mutex>

namespace job_queue {

namespace {

constexpr int MAX_AT_ONCE = 4;

struct Waiting {
    Ticket ticket;
    const void *owner;
    std::function<void()> work;
};

std::mutex _lock;
std::deque<Waiting> _waiting;
int _running = 0;
Ticket _last_ticket = 0;

void _start_next_locked();

void _run(std::function<void()> work)
{
    try {
        work();
    } catch (...) {
        // a job reports its own failures; its slot is given back whatever happens
    }
    std::lock_guard<std::mutex> hold(_lock);
    --_running;
    _start_next_locked();
}

void _start_next_locked()
{
    while (_running < bound() && !_waiting.empty()) {
        std::function<void()> work = std::move(_waiting.front().work);
        _waiting.pop_front();
        ++_running;
        ffmpeg_job::start_job([work = std::move(work)]() mutable { _run(std::move(work)); });
    }
}

int _read_bound()
{
    bool ok = false;
    const int forced = qEnvironmentVariableIntValue("V5_TEST_MAX_CONVERSIONS", &ok);
    if (ok && forced >= 1)
        return forced;
    return std::clamp(QThread::idealThreadCount(), 1, MAX_AT_ONCE);
}

} // namespace

int bound()
{
    static const int value = _read_bound();
    return value;
}

Ticket enqueue(const void *owner, std::function<void()> work)
{
    std::lock_guard<std::mutex> hold(_lock);
    const Ticket ticket = ++_last_ticket;
    _waiting.push_back({ticket, owner, std::move(work)});
    _start_next_locked();
    return ticket;
}

bool cancel(Ticket ticket)
{
    std::lock_guard<std::mutex> hold(_lock);
    const auto it =
        std::find_if(_waiting.begin(), _waiting.end(), [ticket](const Waiting &w) { return w.ticket == ticket; });
    if (it == _waiting.end())
        return false;
    _waiting.erase(it);
    return true;
}

void cancel_owner(const void *owner)
{
    std::lock_guard<std::mutex> hold(_lock);
    _waiting.erase(
        std::remove_if(_waiting.begin(), _waiting.end(), [owner](const Waiting &w) { return w.owner == owner; }),
        _waiting.end());
}

int running()
{
    std::lock_guard<std::mutex> hold(_lock);
    return _running;
}

int waiting()
{
    std::lock_guard<std::mutex> hold(_lock);
    return static_cast<int>(_waiting.size());
}

} // namespace job_queue
