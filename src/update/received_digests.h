// Digests of the files that an update run writes, so that the next start finds them in the
// digest cache. The content is hashed on a thread of its own while the run goes on
// receiving, so that a second core takes the hashing off the transfer.
#pragma once

#include "update/owned_thread.h"

#include "update/md5.h"

#include <QByteArray>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace updater {

class ReceivedDigests {
public:
    ReceivedDigests();
    // Waits for the thread; a run that ends early (an exception) comes here too.
    ~ReceivedDigests();
    ReceivedDigests(const ReceivedDigests &) = delete;
    ReceivedDigests &operator=(const ReceivedDigests &) = delete;

    // One file's content: begin() gives its ticket, add() its pieces, end() closes it.
    int begin();
    void add(const char *data, std::size_t n);
    void end();

    // Waits until every file begun is hashed; then the digest of each ticket.
    std::unordered_map<int, Md5::Digest> finish();

private:
    struct Piece {
        int ticket;
        QByteArray data;
        bool last;
    };
    void push(Piece piece);
    void work();

    // Pieces wait in memory up to this many bytes; the receiving side waits beyond it.
    static constexpr std::size_t MAX_QUEUED = 8u * 1024 * 1024;
    // The hashing thread is woken once this much has gathered (or at a file's end of a
    // large file, or at the finish), not for every small file.
    static constexpr std::size_t WAKE_AT = 256u * 1024;

    std::mutex m_;
    std::condition_variable more_, room_;
    std::deque<Piece> queue_;
    std::size_t queued_ = 0;
    std::size_t unwoken_ = 0;
    bool closing_ = false;
    int next_ticket_ = 0;
    int current_ = -1;
    std::unordered_map<int, Md5::Digest> done_;
    std::unique_ptr<QThread> thread_; // started by the constructor, joined by finish() or the destructor
};

} // namespace updater
