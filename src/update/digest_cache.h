// Digests of the installation's files from the last start, so that a start does not read
// every byte again. A file's entry is reused only while its stamp (size, modification and
// change times, device and index) is unchanged, as version control tools do.
#pragma once

#include "platform/platform.h"

#include <QString>
#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>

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
    const Digest *find(const std::string &rel, const platform::FileStamp &stamp) const;

    void put(const std::string &rel, const platform::FileStamp &stamp, const Digest &digest);
    // Drops the entries that neither find() nor put() has been asked about since the cache
    // was loaded: files that are gone, or that could not be read.
    void drop_unasked();
    std::size_t size() const { return entries_.size(); }
    bool changed() const { return changed_; }

    // Writes the cache atomically (a new file renamed over the old). False on failure, which
    // only costs the next start the hashing.
    bool save(const QString &file);

private:
    struct Entry {
        platform::FileStamp stamp;
        Digest digest;
        mutable bool asked = false;
    };
    std::unordered_map<std::string, Entry> entries_;
    std::int64_t written_ns_ = 0; // the loaded cache file's own modification time
    bool changed_ = false;
};

} // namespace updater
