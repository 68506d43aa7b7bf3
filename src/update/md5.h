// MD5 for the update run: whole files for the manifest, and streamed content as it is
// received. One object per thread; each keeps its context and read buffer for all the
// files it hashes, so a small file costs little more than its open and read.
#pragma once

#include <QString>
#include <array>
#include <cstddef>
#include <filesystem>
#include <memory>

struct evp_md_ctx_st;

namespace updater {

class Md5 {
public:
    using Digest = std::array<unsigned char, 16>;

    Md5();
    ~Md5();
    Md5(const Md5 &) = delete;
    Md5 &operator=(const Md5 &) = delete;

    // The digest of a file's content, read in blocks of 64 KiB. False when it cannot be
    // opened or read.
    bool file(const std::filesystem::path &path, Digest &out);

    // Streaming: begin, add any number of pieces, finish.
    void begin();
    void add(const char *data, std::size_t n);
    Digest finish();

    static QString hex(const Digest &d);

private:
    evp_md_ctx_st *ctx_;
    std::unique_ptr<char[]> block_;
};

} // namespace updater
