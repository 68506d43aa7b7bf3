#include "update/md5.h"

#include "update/update_protocol.h"

#include <cstdio>
#include <cstring>
#include <openssl/evp.h>
#include <stdexcept>

namespace updater {

namespace {

// Fetched once: an implicit fetch on every init is most of the cost of a small file.
const EVP_MD *md5_method()
{
    static EVP_MD *const md = EVP_MD_fetch(nullptr, "MD5", nullptr);
    if (!md)
        throw std::runtime_error("MD5 is not available");
    return md;
}

std::FILE *open_for_reading(const std::filesystem::path &path)
{
#ifdef _WIN32
    return _wfopen(path.c_str(), L"rb");
#else
    return std::fopen(path.c_str(), "rbe");
#endif
}

} // namespace

Md5::Md5() : ctx_(EVP_MD_CTX_new()), block_(new char[BLOCK])
{
    if (!ctx_)
        throw std::runtime_error("MD5 is not available");
}

Md5::~Md5()
{
    EVP_MD_CTX_free(ctx_);
}

void Md5::begin()
{
    if (EVP_DigestInit_ex2(ctx_, md5_method(), nullptr) != 1)
        throw std::runtime_error("MD5 is not available");
}

void Md5::add(const char *data, std::size_t n)
{
    EVP_DigestUpdate(ctx_, data, n);
}

Md5::Digest Md5::finish()
{
    Digest d{};
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx_, d.data(), &len);
    return d;
}

bool Md5::file(const std::filesystem::path &path, Digest &out)
{
    std::FILE *f = open_for_reading(path);
    if (!f)
        return false;
    // Unbuffered: each read goes straight into the block.
    std::setvbuf(f, nullptr, _IONBF, 0);
    begin();
    bool ok = true;
    for (;;) {
        const std::size_t n = std::fread(block_.get(), 1, BLOCK, f);
        if (n > 0)
            add(block_.get(), n);
        if (n < BLOCK) {
            ok = !std::ferror(f);
            break;
        }
    }
    std::fclose(f);
    if (ok)
        out = finish();
    return ok;
}

QString Md5::hex(const Digest &d)
{
    // Each byte's two digits as UTF-16 code units, copied straight into the string: every
    // manifest entry has one.
    static const std::array<std::array<ushort, 2>, 256> pairs = [] {
        static const char digits[] = "0123456789abcdef";
        std::array<std::array<ushort, 2>, 256> t{};
        for (std::size_t b = 0; b < 256; ++b)
            t[b] = {static_cast<ushort>(digits[b >> 4]), static_cast<ushort>(digits[b & 15])};
        return t;
    }();
    QString s(32, Qt::Uninitialized);
    auto *p = reinterpret_cast<ushort *>(s.data());
    for (std::size_t i = 0; i < d.size(); ++i)
        std::memcpy(p + 2 * i, pairs[d[i]].data(), 2 * sizeof(ushort));
    return s;
}

} // namespace updater
