// MD5 of many messages at once, each in a lane of the processor's vector registers: a batch
// of small files costs about what the largest of them costs alone, where hashing them one by
// one costs the sum. Where the processor has no vector registers known here, the messages are
// hashed one by one. Needs nothing but the C++ library (GCC's or Clang's vector types).
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace updater {

using Md5Digest = std::array<unsigned char, 16>; // the same type as Md5::Digest

// How many messages go side by side.
enum class Md5Lanes { one_by_one = 1, sse2 = 4, avx2 = 8, avx512 = 16 };

// The widest this processor and system run.
Md5Lanes md5_lanes();
// Whether this processor and system run `lanes`.
bool md5_lanes_run(Md5Lanes lanes);

// out[i] = the MD5 of messages[i], for every i < n (n may be any number). The first form uses
// md5_lanes(); the second the lanes given, which throws std::invalid_argument when they do
// not run here.
void md5_many(const std::string_view *messages, std::size_t n, Md5Digest *out);
void md5_many(const std::string_view *messages, std::size_t n, Md5Digest *out, Md5Lanes lanes);

} // namespace updater
