/*
 * Hashes streamed file content on one worker thread, fed through a bounded queue guarded by m_.
 * add() and end() queue pieces under the ticket from begin(), and work() takes them in order,
 * storing a digest at each last piece. finish() drains the queue, joins the thread and hands the
 * digests over, so it comes last.
 */
#include "update/received_digests.h"

namespace updater {

// thread_ is declared last, so the mutex, queue and flags exist before work() touches them.
ReceivedDigests::ReceivedDigests() : thread_(start_owned_thread([this] { work(); })) {}

ReceivedDigests::~ReceivedDigests()
{
    {
        std::lock_guard<std::mutex> lock(m_);
        closing_ = true;
    }
    more_.notify_one();
    thread_->wait();
}

int ReceivedDigests::begin()
{
    current_ = next_ticket_++;
    return current_;
}

void ReceivedDigests::add(const char *data, std::size_t n)
{
    push(Piece{current_, QByteArray(data, static_cast<int>(n)), false});
}

void ReceivedDigests::end()
{
    push(Piece{current_, QByteArray(), true});
}

void ReceivedDigests::push(Piece piece)
{
    const std::size_t n = static_cast<std::size_t>(piece.data.size());
    bool wake = false;
    {
        std::unique_lock<std::mutex> lock(m_);
        // A piece above the limit, say 10 MiB, still enters an empty queue; otherwise it would
        // wait forever.
        room_.wait(lock, [&] { return queued_ + n <= MAX_QUEUED || queue_.empty(); });
        queue_.push_back(std::move(piece));
        queued_ += n;
        unwoken_ += n;
        if (unwoken_ >= WAKE_AT)
            wake = true;
        if (wake)
            unwoken_ = 0;
    }
    if (wake)
        more_.notify_one();
}

std::unordered_map<int, Md5::Digest> ReceivedDigests::finish()
{
    std::unique_lock<std::mutex> lock(m_);
    closing_ = true;
    more_.notify_one();
    room_.wait(lock, [&] { return queue_.empty(); });
    lock.unlock();
    // The queue can be empty while its last piece is still being hashed, so done_ is complete only
    // after this join.
    thread_->wait();
    return std::move(done_);
}

void ReceivedDigests::work()
{
    Md5 md5;
    int hashing = -1;
    std::unique_lock<std::mutex> lock(m_);
    for (;;) {
        more_.wait(lock, [&] { return !queue_.empty() || closing_; });
        if (queue_.empty())
            return; // closing, and nothing left
        Piece piece = std::move(queue_.front());
        queue_.pop_front();
        queued_ -= static_cast<std::size_t>(piece.data.size());
        room_.notify_one();
        lock.unlock();
        // A file left without end() gets no digest: the next ticket restarts the hash.
        if (piece.ticket != hashing) {
            md5.begin();
            hashing = piece.ticket;
        }
        if (!piece.data.isEmpty())
            md5.add(piece.data.constData(), static_cast<std::size_t>(piece.data.size()));
        Md5::Digest digest{};
        if (piece.last)
            digest = md5.finish();
        lock.lock();
        if (piece.last) {
            done_[piece.ticket] = digest;
            hashing = -1;
        }
    }
}

} // namespace updater
