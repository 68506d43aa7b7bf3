// Digests of the installation's files from the last start, so that a start does not read
// every byte again. A file's entry is reused only while its stamp (size, modification and
// change times, device and index) is unchanged, as version control tools do.
#pragma once

#include "platform/platform.h"

#include <QByteArray>
#include <QString>
#include <array>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace updater {

class DigestCache {
public:
    using Digest = std::array<unsigned char, 16>;

    // Reads `file`. A missing, unreadable, truncated or corrupt cache, or one of another
    // version, gives an empty cache: never trusted in part.
    static DigestCache load(const QString &file);

    // The digest kept for `rel` (UTF-8, "/" separated) when its stamp is unchanged and the
    // entry is not racy: a file modified no earlier than the cache was written may have
    // changed again within the same timestamp tick, so it is read again.
    const Digest *find(std::string_view rel, const platform::FileStamp &stamp) const;

    void put(std::string_view rel, const platform::FileStamp &stamp, const Digest &digest);
    // Room for `more` entries put after this, so that a run's many new files are added
    // without the cache growing step by step.
    void reserve(std::size_t more);
    // Drops the entries that neither find() nor put() has been asked about since the cache
    // was loaded (or since the last drop): files that are gone, or that could not be read.
    // The others are kept in the order they were asked about, the walk's, which the next
    // start asks in again.
    void drop_unasked();
    std::size_t size() const { return entries_.size(); }
    bool changed() const { return changed_; }

    // Writes the cache atomically (a new file renamed over the old). False on failure, which
    // only costs the next start the hashing.
    bool save(const QString &file);

    // The file's checksum, its last 8 bytes (in the machine's byte order), over everything
    // before them.
    static std::uint64_t checksum(const char *data, std::size_t n);

private:
    struct Entry {
        std::uint32_t name_at;  // in the loaded file, or (added) the index in added_
        std::uint32_t name_len; // in the loaded file
        bool added;
        mutable std::uint32_t asked; // when find() or put() last came to it; 0: not yet
        platform::FileStamp stamp;
        Digest digest;
    };
    std::string_view name(const Entry &e) const;
    // The entry of `rel`, or -1. A start asks in the order the cache was written, so the
    // entry after the last one found is tried before the index, which is built only then.
    std::ptrdiff_t locate(std::string_view rel) const;
    void mark(const Entry &e) const { e.asked = ++asks_; }

    // Names by their entry. Not copied with the cache: it points into this object's names.
    struct Index {
        std::unordered_map<std::string_view, std::uint32_t> map;
        bool built = false;
        Index() = default;
        Index(Index &&) = default;
        Index &operator=(Index &&) = default;
        Index(const Index &) {}
        Index &operator=(const Index &)
        {
            map.clear();
            built = false;
            return *this;
        }
    };

    QByteArray file_;               // the loaded cache file; entries' names point into it
    std::deque<std::string> added_; // names of entries put since: a deque keeps them in place
    std::vector<Entry> entries_;
    mutable Index index_;
    mutable std::size_t next_ = 0; // the entry after the last one located
    mutable std::uint32_t asks_ = 0;
    mutable std::unordered_map<std::string, std::uint32_t> missed_; // found no entry, when asked
    std::int64_t written_ns_ = 0;                                   // the loaded cache file's own modification time
    bool changed_ = false;
};

} // namespace updater
