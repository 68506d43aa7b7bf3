// The digest cache file: "V5DIGEST", a version, the number of entries, the entries, and
// the MD5 of everything before it. Each entry: size, modification and change times (ns),
// device, index, the 16 digest bytes, the path's length and its UTF-8 bytes. Numbers are
// little-endian. The file is this machine's own, so nothing in it is portable or trusted
// beyond its checksum.
#include "update/digest_cache.h"

#include "core/fs_path.h"

#include <QFile>
#include <QTemporaryFile>
#include <cstring>
#include <filesystem>
#include <openssl/evp.h>

namespace updater {

namespace {

constexpr char MAGIC[8] = {'V', '5', 'D', 'I', 'G', 'E', 'S', 'T'};
constexpr std::uint32_t VERSION = 1;
constexpr std::size_t ENTRY_FIXED = 8 * 5 + 16 + 4;
constexpr std::size_t HEADER = sizeof MAGIC + 4 + 4;

void put_u64(QByteArray &out, std::uint64_t v)
{
    char b[8];
    for (int i = 0; i < 8; ++i)
        b[i] = static_cast<char>((v >> (8 * i)) & 0xff);
    out.append(b, 8);
}

void put_u32(QByteArray &out, std::uint32_t v)
{
    char b[4];
    for (int i = 0; i < 4; ++i)
        b[i] = static_cast<char>((v >> (8 * i)) & 0xff);
    out.append(b, 4);
}

std::uint64_t get_u64(const unsigned char *p)
{
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

std::uint32_t get_u32(const unsigned char *p)
{
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

bool md5(const char *data, std::size_t n, unsigned char out[16])
{
    unsigned int len = 0;
    return EVP_Digest(data, n, out, &len, EVP_md5(), nullptr) == 1 && len == 16;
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
    unsigned char sum[16];
    if (size < HEADER + 16 || std::memcmp(p, MAGIC, sizeof MAGIC) != 0 || get_u32(p + 8) != VERSION ||
        !md5(data.constData(), size - 16, sum) || std::memcmp(sum, p + size - 16, 16) != 0)
        return cache;
    const std::uint32_t count = get_u32(p + 12);
    const std::size_t end = size - 16;
    std::size_t at = HEADER;
    std::unordered_map<std::string, Entry> entries;
    entries.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        if (end - at < ENTRY_FIXED)
            return cache;
        Entry e;
        e.stamp.size = get_u64(p + at);
        e.stamp.modified_ns = static_cast<std::int64_t>(get_u64(p + at + 8));
        e.stamp.changed_ns = static_cast<std::int64_t>(get_u64(p + at + 16));
        e.stamp.device = get_u64(p + at + 24);
        e.stamp.index = get_u64(p + at + 32);
        std::memcpy(e.digest.data(), p + at + 40, 16);
        const std::uint32_t len = get_u32(p + at + 56);
        at += ENTRY_FIXED;
        if (end - at < len)
            return cache;
        entries.emplace(std::string(data.constData() + at, len), e);
        at += len;
    }
    if (at != end)
        return cache;
    cache.entries_ = std::move(entries);
    cache.written_ns_ = own->modified_ns;
    return cache;
}

const DigestCache::Digest *DigestCache::find(const std::string &rel, const platform::FileStamp &stamp) const
{
    const auto it = entries_.find(rel);
    if (it == entries_.end())
        return nullptr;
    it->second.asked = true;
    if (!same(it->second.stamp, stamp) || stamp.modified_ns >= written_ns_)
        return nullptr;
    return &it->second.digest;
}

void DigestCache::put(const std::string &rel, const platform::FileStamp &stamp, const Digest &digest)
{
    Entry &e = entries_[rel];
    e.asked = true;
    // A racy entry is written again, so that the next start, with a later cache, trusts it.
    if (same(e.stamp, stamp) && e.digest == digest && stamp.modified_ns < written_ns_)
        return;
    e.stamp = stamp;
    e.digest = digest;
    changed_ = true;
}

void DigestCache::drop_unasked()
{
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (it->second.asked) {
            it->second.asked = false;
            ++it;
        } else {
            it = entries_.erase(it);
            changed_ = true;
        }
    }
}

bool DigestCache::save(const QString &file)
{
    if (file.isEmpty())
        return false;
    QByteArray out;
    out.reserve(static_cast<int>(HEADER + entries_.size() * (ENTRY_FIXED + 48) + 16));
    out.append(MAGIC, sizeof MAGIC);
    put_u32(out, VERSION);
    put_u32(out, static_cast<std::uint32_t>(entries_.size()));
    for (const auto &[rel, e] : entries_) {
        put_u64(out, e.stamp.size);
        put_u64(out, static_cast<std::uint64_t>(e.stamp.modified_ns));
        put_u64(out, static_cast<std::uint64_t>(e.stamp.changed_ns));
        put_u64(out, e.stamp.device);
        put_u64(out, e.stamp.index);
        out.append(reinterpret_cast<const char *>(e.digest.data()), 16);
        put_u32(out, static_cast<std::uint32_t>(rel.size()));
        out.append(rel.data(), static_cast<int>(rel.size()));
    }
    unsigned char sum[16];
    if (!md5(out.constData(), static_cast<std::size_t>(out.size()), sum))
        return false;
    out.append(reinterpret_cast<const char *>(sum), 16);
    // Written beside it and renamed over it: a reader sees the old cache or the new one,
    // never a mix. Not synced to disk (QSaveFile would be): on ext4 a sync commits the
    // journal and with it every file the run has just written, which costs more than the
    // cache saves; a cache that a crash leaves empty or torn fails its checksum and is
    // rebuilt.
    QTemporaryFile f(file + QStringLiteral(".XXXXXX"));
    if (!f.open() || f.write(out) != out.size() || !f.flush())
        return false;
    f.close();
    std::error_code ec;
    std::filesystem::rename(core::to_fs_path(f.fileName()), core::to_fs_path(file), ec);
    if (ec)
        return false;
    f.setAutoRemove(false);
    changed_ = false;
    return true;
}

} // namespace updater
