#include "update/md5_lanes.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <utility>

#if defined(__GNUC__) || defined(__clang__)
#define V5_MD5_INLINE inline __attribute__((always_inline))
#elif defined(_MSC_VER)
#define V5_MD5_INLINE __forceinline
#else
#define V5_MD5_INLINE inline
#endif
// The lanes are written with the vector types of GCC and Clang. Other compilers (MSVC), and a
// build with V5_MD5_PORTABLE defined (which tests this path elsewhere), hash one message after
// another with plain 32-bit words.
#if (defined(__GNUC__) || defined(__clang__)) && !defined(V5_MD5_PORTABLE)
#define V5_MD5_VECTORS 1
#endif
// Several lanes on x86-64, where every processor has SSE2.
#if defined(V5_MD5_VECTORS) && defined(__x86_64__)
#define V5_MD5_LANES 1
#endif

namespace updater {

namespace {

// A message as the lanes read it: its whole 64-byte blocks where they are, then its last one
// or two blocks (its end, the 0x80 byte, zeros, its length in bits) built here.
struct Message {
    const unsigned char *data = nullptr;
    std::size_t whole = 0;  // whole blocks read from `data`
    std::size_t blocks = 0; // all of them: `whole` and one or two from `tail`
    unsigned char tail[128];

    void set(std::string_view m)
    {
        data = reinterpret_cast<const unsigned char *>(m.data());
        whole = m.size() / 64;
        const std::size_t rest = m.size() % 64;
        const std::size_t tail_blocks = rest < 56 ? 1 : 2;
        std::memset(tail, 0, sizeof tail);
        if (rest > 0)
            std::memcpy(tail, data + whole * 64, rest);
        tail[rest] = 0x80;
        const std::uint64_t bits = static_cast<std::uint64_t>(m.size()) * 8;
        for (int i = 0; i < 8; ++i)
            tail[tail_blocks * 64 - 8 + i] = static_cast<unsigned char>(bits >> (8 * i));
        blocks = whole + tail_blocks;
    }

    const unsigned char *block(std::size_t k) const { return k < whole ? data + 64 * k : tail + 64 * (k - whole); }
};

#ifdef V5_MD5_VECTORS
typedef std::uint32_t V1 __attribute__((vector_size(4)));
#else
// One lane as a plain word, with the operations the steps use on a vector.
struct V1 {
    std::uint32_t w;

    std::uint32_t &operator[](int) { return w; }
    std::uint32_t operator[](int) const { return w; }
    friend V1 operator+(V1 x, V1 y) { return {x.w + y.w}; }
    friend V1 operator+(V1 x, std::uint32_t y) { return {x.w + y}; }
    friend V1 operator^(V1 x, V1 y) { return {x.w ^ y.w}; }
    friend V1 operator&(V1 x, V1 y) { return {x.w & y.w}; }
    friend V1 operator|(V1 x, V1 y) { return {x.w | y.w}; }
    friend V1 operator~(V1 x) { return {~x.w}; }
    friend V1 operator<<(V1 x, int s) { return {x.w << s}; }
    friend V1 operator>>(V1 x, int s) { return {x.w >> s}; }
    V1 &operator+=(V1 y)
    {
        w += y.w;
        return *this;
    }
};
#endif
#ifdef V5_MD5_LANES
typedef std::uint32_t V4 __attribute__((vector_size(16)));
typedef std::uint32_t V8 __attribute__((vector_size(32)));
typedef std::uint32_t V16 __attribute__((vector_size(64)));
#endif

constexpr std::uint32_t K[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};
// Left rotations by round, four per round in turn.
constexpr int S[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

constexpr int word(int i)
{
    return i < 16 ? i : i < 32 ? (5 * i + 1) % 16 : i < 48 ? (3 * i + 5) % 16 : (7 * i) % 16;
}

// One step of the 64, with everything but the lanes known when it is compiled. Vectors go by
// reference: these are all inlined, and a vector passed by value would cross a call in the
// registers of the target only.
template <int I, typename V> V5_MD5_INLINE void step(V &a, const V &b, const V &c, const V &d, const V *m)
{
    V f;
    if constexpr (I < 16)
        f = d ^ (b & (c ^ d));
    else if constexpr (I < 32)
        f = c ^ (d & (b ^ c));
    else if constexpr (I < 48)
        f = b ^ c ^ d;
    else
        f = c ^ (b | ~d);
    constexpr int s = S[I / 16][I % 4];
    const V t = a + f + K[I] + m[word(I)];
    a = b + ((t << s) | (t >> (32 - s)));
}

template <typename V, int... I>
V5_MD5_INLINE void steps(V &a, V &b, V &c, V &d, const V *m, std::integer_sequence<int, I...>)
{
    // a, b, c, d take turns: step i updates the word that is (4 - i % 4) % 4 places on.
    V *w[4] = {&a, &b, &c, &d};
    ((step<I, V>(*w[(64 - I) % 4], *w[(65 - I) % 4], *w[(66 - I) % 4], *w[(67 - I) % 4], m)), ...);
}

// Up to L messages side by side; lanes from n on, and a lane whose message has no more
// blocks, compute on zeros and keep their state.
template <typename V, int L> V5_MD5_INLINE void hash_lanes(const Message *msg, int n, Md5Digest *out)
{
    static const unsigned char idle[64] = {};
    std::size_t most = 0;
    for (int l = 0; l < n; ++l)
        most = std::max(most, msg[l].blocks);
    V a = V{} + 0x67452301u, b = V{} + 0xefcdab89u, c = V{} + 0x98badcfeu, d = V{} + 0x10325476u;
    std::uint32_t words[16][L];
    for (std::size_t k = 0; k < most; ++k) {
        V on = V{};
        for (int l = 0; l < L; ++l) {
            const bool live = l < n && k < msg[l].blocks;
            on[l] = live ? ~0u : 0u;
            const unsigned char *p = live ? msg[l].block(k) : idle;
            for (int j = 0; j < 16; ++j, p += 4)
                words[j][l] = p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
        }
        V m[16];
        for (int j = 0; j < 16; ++j)
            std::memcpy(&m[j], words[j], sizeof(V));
        V aa = a, bb = b, cc = c, dd = d;
        steps<V>(aa, bb, cc, dd, m, std::make_integer_sequence<int, 64>{});
        a += aa & on;
        b += bb & on;
        c += cc & on;
        d += dd & on;
    }
    for (int l = 0; l < n; ++l) {
        const std::uint32_t state[4] = {a[l], b[l], c[l], d[l]};
        for (int i = 0; i < 16; ++i)
            out[l][static_cast<std::size_t>(i)] = static_cast<unsigned char>(state[i / 4] >> (8 * (i % 4)));
    }
}

void hash_one(const Message *msg, int n, Md5Digest *out)
{
    for (int i = 0; i < n; ++i)
        hash_lanes<V1, 1>(msg + i, 1, out + i);
}

#ifdef V5_MD5_LANES

void hash_sse2(const Message *msg, int n, Md5Digest *out)
{
    hash_lanes<V4, 4>(msg, n, out);
}

__attribute__((target("avx2"))) void hash_avx2(const Message *msg, int n, Md5Digest *out)
{
    hash_lanes<V8, 8>(msg, n, out);
}

__attribute__((target("avx512f"))) void hash_avx512(const Message *msg, int n, Md5Digest *out)
{
    hash_lanes<V16, 16>(msg, n, out);
}

#endif // V5_MD5_LANES

} // namespace

bool md5_lanes_run(Md5Lanes lanes)
{
    switch (lanes) {
    case Md5Lanes::one_by_one:
        return true;
#ifdef V5_MD5_LANES
    case Md5Lanes::sse2:
        return true;
    case Md5Lanes::avx2:
        // True only where the system also keeps these registers across switches.
        return __builtin_cpu_supports("avx2");
    case Md5Lanes::avx512:
        return __builtin_cpu_supports("avx512f");
#endif
    default:
        return false;
    }
}

Md5Lanes md5_lanes()
{
    static const Md5Lanes best = [] {
        for (Md5Lanes l : {Md5Lanes::avx512, Md5Lanes::avx2, Md5Lanes::sse2})
            if (md5_lanes_run(l))
                return l;
        return Md5Lanes::one_by_one;
    }();
    return best;
}

void md5_many(const std::string_view *messages, std::size_t n, Md5Digest *out)
{
    md5_many(messages, n, out, md5_lanes());
}

void md5_many(const std::string_view *messages, std::size_t n, Md5Digest *out, Md5Lanes lanes)
{
    if (!md5_lanes_run(lanes))
        throw std::invalid_argument("these MD5 lanes do not run here");
    const int width = static_cast<int>(lanes);
    Message batch[16];
    for (std::size_t first = 0; first < n; first += static_cast<std::size_t>(width)) {
        const int count = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(width), n - first));
        for (int l = 0; l < count; ++l)
            batch[l].set(messages[first + static_cast<std::size_t>(l)]);
        switch (lanes) {
#ifdef V5_MD5_LANES
        case Md5Lanes::avx512:
            hash_avx512(batch, count, out + first);
            break;
        case Md5Lanes::avx2:
            hash_avx2(batch, count, out + first);
            break;
        case Md5Lanes::sse2:
            hash_sse2(batch, count, out + first);
            break;
#endif
        default:
            hash_one(batch, count, out + first);
            break;
        }
    }
}

} // namespace updater
