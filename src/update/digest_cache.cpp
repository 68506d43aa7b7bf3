// The digest cache file: "V5DIGEST", a version, the number of entries, the entries in the
// order of the last start's walk, and a checksum of everything before it. Each entry: size,
// modification and change times (ns), device, index, the 16 digest bytes, the path's length
// and its UTF-8 bytes. Numbers are in the machine's byte order: the file is this machine's
// own, so nothing in it is portable or trusted beyond its checksum, which only has to catch
// a torn or damaged file: a fast one, as every start reads the whole file.
#include "update/digest_cache.h"

#include "core/atomic_file.h"

#include <QFile>
#include <algorithm>
#include <cstring>

namespace updater {

namespace {

constexpr char MAGIC[8] = {'V', '5', 'D', 'I', 'G', 'E', 'S', 'T'};
constexpr std::uint32_t VERSION = 2;
constexpr std::size_t ENTRY_FIXED = 8 * 5 + 16 + 4;
constexpr std::size_t HEADER = sizeof MAGIC + 4 + 4;
constexpr std::size_t TRAILER = 8;

// Numbers in the machine's own byte order: the file never leaves it.
void put_u64(QByteArray &out, std::uint64_t v)
{
    out.append(reinterpret_cast<const char *>(&v), 8);
}

void put_u32(QByteArray &out, std::uint32_t v)
{
    out.append(reinterpret_cast<const char *>(&v), 4);
}

std::uint64_t get_u64(const unsigned char *p)
{
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

std::uint32_t get_u32(const unsigned char *p)
{
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

std::uint64_t rotl(std::uint64_t v, int n)
{
    return (v << n) | (v >> (64 - n));
}

bool same(const platform::FileStamp &a, const platform::FileStamp &b)
{
    return a.size == b.size && a.modified_ns == b.modified_ns && a.changed_ns == b.changed_ns && a.device == b.device &&
           a.index == b.index;
}

std::string seam_path(const QString &path)
{
    return path.toUtf8().toStdString();
}

} // namespace

std::uint64_t DigestCache::checksum(const char *data, std::size_t n)
{
    // Four lanes of multiply and rotate over 8-byte words, then the rest byte by byte, and
    // a final mix: every bit of the input reaches every bit of the sum.
    constexpr std::uint64_t K1 = 0x9e3779b185ebca87ull;
    constexpr std::uint64_t K2 = 0xc2b2ae3d27d4eb4full;
    const auto *p = reinterpret_cast<const unsigned char *>(data);
    std::uint64_t lane[4] = {K1 + K2, K2, 0, 0 - K1};
    std::size_t at = 0;
    for (; n - at >= 32; at += 32)
        for (int i = 0; i < 4; ++i)
            lane[i] = rotl(lane[i] + get_u64(p + at + 8 * i) * K2, 31) * K1;
    std::uint64_t h = rotl(lane[0], 1) + rotl(lane[1], 7) + rotl(lane[2], 12) + rotl(lane[3], 18) + n;
    for (; n - at >= 8; at += 8)
        h = rotl(h ^ (rotl(get_u64(p + at) * K2, 31) * K1), 27) * K1 + K2;
    for (; at < n; ++at)
        h = rotl(h ^ (p[at] * K1), 11) * K2;
    h ^= h >> 33;
    h *= K2;
    h ^= h >> 29;
    h *= K1;
    return h ^ (h >> 32);
}

DigestCache DigestCache::load(const QString &file)
{
    DigestCache cache;
    if (file.isEmpty())
        return cache;
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        return cache;
    const std::optional<platform::FileStamp> own = platform::file_stamp(seam_path(file));
    const QByteArray data = in.readAll();
    if (!own || in.error() != QFileDevice::NoError)
        return cache;
    const auto size = static_cast<std::size_t>(data.size());
    const auto *p = reinterpret_cast<const unsigned char *>(data.constData());
    if (size < HEADER + TRAILER || std::memcmp(p, MAGIC, sizeof MAGIC) != 0 || get_u32(p + 8) != VERSION ||
        checksum(data.constData(), size - TRAILER) != get_u64(p + size - TRAILER))
        return cache;
    const std::uint32_t count = get_u32(p + 12);
    const std::size_t end = size - TRAILER;
    if (count > (end - HEADER) / ENTRY_FIXED)
        return cache;
    std::size_t at = HEADER;
    std::vector<Entry> entries;
    entries.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        if (end - at < ENTRY_FIXED)
            return cache;
        Entry e{};
        e.stamp.size = get_u64(p + at);
        e.stamp.modified_ns = static_cast<std::int64_t>(get_u64(p + at + 8));
        e.stamp.changed_ns = static_cast<std::int64_t>(get_u64(p + at + 16));
        e.stamp.device = get_u64(p + at + 24);
        e.stamp.index = get_u64(p + at + 32);
        std::memcpy(e.digest.data(), p + at + 40, 16);
        e.name_len = get_u32(p + at + 56);
        at += ENTRY_FIXED;
        if (end - at < e.name_len)
            return cache;
        e.name_at = static_cast<std::uint32_t>(at);
        entries.push_back(e);
        at += e.name_len;
    }
    if (at != end)
        return cache;
    cache.file_ = data;
    cache.entries_ = std::move(entries);
    cache.written_ns_ = own->modified_ns;
    return cache;
}

std::string_view DigestCache::name(const Entry &e) const
{
    if (e.added)
        return added_[e.name_at];
    return std::string_view(file_.constData() + e.name_at, e.name_len);
}

std::ptrdiff_t DigestCache::locate(std::string_view rel) const
{
    std::size_t i = next_;
    if (i >= entries_.size() || name(entries_[i]) != rel) {
        if (!index_.built) {
            index_.map.clear();
            index_.map.reserve(entries_.capacity()); // with the room reserve() made
            for (std::size_t k = 0; k < entries_.size(); ++k)
                index_.map.emplace(name(entries_[k]), static_cast<std::uint32_t>(k));
            index_.built = true;
        }
        const auto it = index_.map.find(rel);
        if (it == index_.map.end())
            return -1;
        i = it->second;
    }
    next_ = i + 1;
    return static_cast<std::ptrdiff_t>(i);
}

const DigestCache::Digest *DigestCache::find(std::string_view rel, const platform::FileStamp &stamp) const
{
    const std::ptrdiff_t i = locate(rel);
    if (i < 0) {
        // The place in the asking order is kept for the entry that put() may add for it.
        missed_.emplace(std::string(rel), ++asks_);
        return nullptr;
    }
    const Entry &e = entries_[static_cast<std::size_t>(i)];
    if (!e.asked)
        mark(e);
    if (!same(e.stamp, stamp) || stamp.modified_ns >= written_ns_)
        return nullptr;
    return &e.digest;
}

void DigestCache::reserve(std::size_t more)
{
    entries_.reserve(entries_.size() + more);
    if (index_.built)
        index_.map.reserve(entries_.capacity());
}

void DigestCache::put(std::string_view rel, const platform::FileStamp &stamp, const Digest &digest)
{
    const std::ptrdiff_t i = locate(rel);
    if (i < 0) {
        Entry e{};
        e.name_at = static_cast<std::uint32_t>(added_.size());
        e.added = true;
        e.stamp = stamp;
        e.digest = digest;
        added_.emplace_back(rel);
        const auto missed = missed_.find(added_.back());
        if (missed != missed_.end())
            e.asked = missed->second;
        else
            mark(e);
        if (index_.built)
            index_.map.emplace(added_.back(), static_cast<std::uint32_t>(entries_.size()));
        entries_.push_back(e);
        changed_ = true;
        return;
    }
    Entry &e = entries_[static_cast<std::size_t>(i)];
    if (!e.asked)
        mark(e);
    // A racy entry is written again, so that the next start, with a later cache, trusts it.
    if (same(e.stamp, stamp) && e.digest == digest && stamp.modified_ns < written_ns_)
        return;
    e.stamp = stamp;
    e.digest = digest;
    changed_ = true;
}

void DigestCache::drop_unasked()
{
    bool in_order = true;
    std::uint32_t last = 0;
    std::size_t kept = 0;
    for (const Entry &e : entries_) {
        if (!e.asked)
            continue;
        in_order = in_order && e.asked > last;
        last = e.asked;
        ++kept;
    }
    const bool dropped = kept != entries_.size();
    if (dropped) {
        entries_.erase(std::remove_if(entries_.begin(), entries_.end(), [](const Entry &e) { return !e.asked; }),
                       entries_.end());
        changed_ = true;
    }
    // Put in the order they were asked about and written so, once, so that the next start
    // finds each entry where it looks first (files the run wrote were added at the end).
    if (!in_order) {
        std::sort(entries_.begin(), entries_.end(), [](const Entry &a, const Entry &b) { return a.asked < b.asked; });
        changed_ = true;
    }
    if (dropped || !in_order) {
        index_ = Index();
        next_ = 0;
    }
    for (const Entry &e : entries_)
        e.asked = 0;
    asks_ = 0;
    missed_.clear();
}

bool DigestCache::save(const QString &file)
{
    if (file.isEmpty())
        return false;
    QByteArray out;
    std::size_t names = 0;
    for (const Entry &e : entries_)
        names += name(e).size();
    out.reserve(static_cast<int>(HEADER + entries_.size() * ENTRY_FIXED + names + TRAILER));
    out.append(MAGIC, sizeof MAGIC);
    put_u32(out, VERSION);
    put_u32(out, static_cast<std::uint32_t>(entries_.size()));
    for (const Entry &e : entries_) {
        const std::string_view rel = name(e);
        put_u64(out, e.stamp.size);
        put_u64(out, static_cast<std::uint64_t>(e.stamp.modified_ns));
        put_u64(out, static_cast<std::uint64_t>(e.stamp.changed_ns));
        put_u64(out, e.stamp.device);
        put_u64(out, e.stamp.index);
        out.append(reinterpret_cast<const char *>(e.digest.data()), 16);
        put_u32(out, static_cast<std::uint32_t>(rel.size()));
        out.append(rel.data(), static_cast<int>(rel.size()));
    }
    put_u64(out, checksum(out.constData(), static_cast<std::size_t>(out.size())));
    // Written beside it, every byte checked, and renamed over it: a reader sees the old
    // cache or the new one, never a mix, and a full disk leaves the old one. Not synced to
    // disk: on ext4 a sync commits the journal and with it every file the run has just
    // written, which costs more than the cache saves; a cache that a crash leaves empty or
    // torn fails its checksum and is rebuilt.
    if (!core::save_file_atomically(file, out, core::SaveOptions{0600, false}).isEmpty())
        return false;
    changed_ = false;
    return true;
}

} // namespace updater
