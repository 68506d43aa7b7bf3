// The converter windows' conversions and compressions and the host API's run through one
// queue: at most bound() of them at once, the rest wait in the order they were started, so
// a job waits only for those started before it, whoever started them. A few encoders side
// by side finish a batch as fast as many do, without the memory and load of dozens.
#pragma once

#include <QtGlobal>
#include <functional>

namespace job_queue {

using Ticket = quint64;

// The most jobs that run at once: the machine's cores, at most 4. For tests only, the
// environment variable V5_TEST_MAX_CONVERSIONS (a whole number from 1) sets it instead; it
// is read once, at the first use.
int bound();

// Queues `work` for a job thread of ffmpeg_job and returns at once; it starts as soon as
// fewer than bound() queued jobs run. `owner` groups the jobs of one window. Any thread.
Ticket enqueue(const void *owner, std::function<void()> work);

// Takes a job that still waits out of the queue; true when it did (the job never runs).
// False when it has started or ended already, or the ticket is unknown.
bool cancel(Ticket ticket);

// Takes every waiting job of `owner` out of the queue.
void cancel_owner(const void *owner);

// How many queued jobs run now, and how many wait.
int running();
int waiting();

} // namespace job_queue
