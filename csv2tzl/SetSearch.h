// The 16-byte set search of the record parser.
//
// A search set is up to 16 member bytes; the members are the bytes before
// the set's first zero byte, so a set that begins with 0 is empty.  Searching
// the 16-byte block at s gives a mask whose bit i is set when s[i] stands
// before the first zero byte of the block and equals a member.  Callers rely
// on that stop: the parser keeps zero bytes after its data, so a block that
// runs past the data never reports a match there.
//
// Three interchangeable searches give identical masks:
//   SearchSse42  the SSE4.2 string instruction (pcmpistrm, equal-any);
//                its mask() is built for SSE4.2 whatever the compiler
//                targets, so it may only run where the CPU has SSE4.2
//   SearchSse2   byte compares with the SSE2 baseline of every x86-64 CPU
//   SearchSwar   plain C++ on 64-bit words, for any machine
// Every search reads exactly the 16 bytes of the block, never more.
#ifndef QORM_SETSEARCH_H
#define QORM_SETSEARCH_H

#include <stdint.h>
#include <string.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <nmmintrin.h>
#endif

namespace qorm {

// The search kinds that a parser can use; the ones not compiled in are
// refused by search_available() (SSE4.2 is asked of the CPU).
enum class SearchKind { SSE42 = 0, SSE2 = 1, SWAR = 2 };

inline bool search_available(SearchKind k) {
    switch (k) {
    case SearchKind::SSE42:
#if defined(__x86_64__)
        return __builtin_cpu_supports("sse4.2");
#else
        return false;
#endif
    case SearchKind::SSE2:
#if defined(__SSE2__)
        return true;
#else
        return false;
#endif
    case SearchKind::SWAR:
        return true;
    }
    return false;
}

inline const char* search_name(SearchKind k) {
    switch (k) {
    case SearchKind::SSE42: return "sse42";
    case SearchKind::SSE2: return "sse2";
    case SearchKind::SWAR: return "swar";
    }
    return "unknown";
}

// The members of a set, as given: 16 bytes, ended by the first zero byte.
struct SetBytes {
    unsigned char b[16];
    int n; // members before the first zero byte
    static SetBytes make(const char* members16) {
        SetBytes s;
        memcpy(s.b, members16, 16);
        s.n = 0;
        while (s.n < 16 && s.b[s.n] != 0) s.n++;
        return s;
    }
};

// Bits 0..15 set for the bytes before the first zero byte of a block whose
// zero-byte mask is zmask.
static inline uint32_t before_first_zero(uint32_t zmask) {
    return zmask ? ((zmask & (0u - zmask)) - 1u) : 0xffffu;
}

#if defined(__x86_64__)
struct SearchSse42 {
    struct Set {
        __m128i v;
    };
    static Set make(const SetBytes& s) {
        Set r;
        r.v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.b));
        return r;
    }
    __attribute__((target("sse4.2"))) static inline uint32_t mask(const Set& set, const char* block) {
        __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block));
        __m128i m = _mm_cmpistrm(set.v, d, _SIDD_UBYTE_OPS | _SIDD_CMP_EQUAL_ANY | _SIDD_BIT_MASK);
        return static_cast<uint32_t>(_mm_cvtsi128_si32(m)) & 0xffffu;
    }
};
#endif

#if defined(__SSE2__)
// The parser's sets never hold more than three members; larger sets take
// the loop over the rest.  Unused slots hold 0, which can never match a byte
// before the block's first zero byte.
struct SearchSse2 {
    struct Set {
        __m128i m[3];
        unsigned char more[13];
        int nmore;
    };
    static Set make(const SetBytes& s) {
        Set r;
        for (int i = 0; i < 3; i++) r.m[i] = _mm_set1_epi8(i < s.n ? static_cast<char>(s.b[i]) : 0);
        r.nmore = s.n > 3 ? s.n - 3 : 0;
        memset(r.more, 0, sizeof r.more);
        for (int i = 0; i < r.nmore; i++) r.more[i] = s.b[3 + i];
        return r;
    }
    static inline uint32_t mask(const Set& set, const char* block) {
        __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block));
        __m128i eq = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(d, set.m[0]), _mm_cmpeq_epi8(d, set.m[1])),
                                  _mm_cmpeq_epi8(d, set.m[2]));
        for (int i = 0; i < set.nmore; i++)
            eq = _mm_or_si128(eq, _mm_cmpeq_epi8(d, _mm_set1_epi8(static_cast<char>(set.more[i]))));
        uint32_t z = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(d, _mm_setzero_si128())));
        return static_cast<uint32_t>(_mm_movemask_epi8(eq)) & before_first_zero(z);
    }
};
#endif

struct SearchSwar {
    struct Set {
        uint64_t m[16]; // each member repeated in all eight bytes
        int n;
    };
    static Set make(const SetBytes& s) {
        Set r;
        r.n = s.n;
        for (int i = 0; i < 16; i++) r.m[i] = (i < s.n ? s.b[i] : 0) * 0x0101010101010101ull;
        return r;
    }
    // 0x80 in every byte of w that is zero, exactly (no carries between bytes).
    static inline uint64_t zero_bytes(uint64_t w) {
        const uint64_t lo7 = 0x7f7f7f7f7f7f7f7full;
        return ~(((w & lo7) + lo7) | w | lo7);
    }
    // The 0x80 bits of the eight bytes gathered into bits 0..7.
    static inline uint32_t gather(uint64_t hi) {
        return static_cast<uint32_t>(((hi >> 7) * 0x0102040810204080ull) >> 56);
    }
    static inline uint32_t mask8(const Set& set, uint64_t w, uint32_t* zmask) {
        uint64_t eq = 0;
        for (int i = 0; i < set.n; i++) eq |= zero_bytes(w ^ set.m[i]);
        *zmask = gather(zero_bytes(w));
        return gather(eq);
    }
    static inline uint32_t mask(const Set& set, const char* block) {
        uint64_t w0, w1;
        memcpy(&w0, block, 8);
        memcpy(&w1, block + 8, 8);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
        w0 = __builtin_bswap64(w0);
        w1 = __builtin_bswap64(w1);
#endif
        uint32_t z0, z1;
        uint32_t m = mask8(set, w0, &z0) | (mask8(set, w1, &z1) << 8);
        return m & before_first_zero(z0 | (z1 << 8));
    }
};

} // namespace qorm

#endif
