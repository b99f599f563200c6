// The vector kernel for AVX-512 (F, BW and DQ): eight doubles per vector. Compiled twice: as it
// is, and with VNNI's dot products (vector_dp_avx512_vnni.cpp, KORVANE_AVX512_VNNI).
#include <immintrin.h>

#include "align/detail/vector_kernel.h"

namespace {
namespace avx512 {

struct V {
    static constexpr int width = 8;
    using D = __m512d;
    using I = __m256i;
    using M = __mmask8;

    static D zero() { return _mm512_setzero_pd(); }
    static D set1(double v) { return _mm512_set1_pd(v); }
    static D load(const double* p) { return _mm512_loadu_pd(p); }
    static void store(double* p, D v) { _mm512_storeu_pd(p, v); }
    static D add(D a, D b) { return _mm512_add_pd(a, b); }
    static D mul(D a, D b) { return _mm512_mul_pd(a, b); }
    static D fmadd(D a, D b, D c) { return _mm512_fmadd_pd(a, b, c); }  // a * b + c, one rounding
    static D min(D a, D b) { return _mm512_min_pd(a, b); }
    static double hmin(D v) { return _mm512_reduce_min_pd(v); }
    static M lt(D a, D b) { return _mm512_cmp_pd_mask(a, b, _CMP_LT_OQ); }
    static M gt(D a, D b) { return _mm512_cmp_pd_mask(a, b, _CMP_GT_OQ); }
    static M eq(D a, D b) { return _mm512_cmp_pd_mask(a, b, _CMP_EQ_OQ); }
    static M same(D a, D b) {  // the same bits
        return _mm512_cmpeq_epi64_mask(_mm512_castpd_si512(a), _mm512_castpd_si512(b));
    }
    static M mand(M a, M b) { return static_cast<M>(a & b); }
    static M mandnot(M a, M b) { return static_cast<M>(~a & b); }  // b and not a
    static D blend(D a, D b, M m) { return _mm512_mask_blend_pd(m, a, b); }  // b where m holds
    static unsigned bits(M m) { return m; }
    static M mask_of(unsigned b) { return static_cast<M>(b); }  // lane k where bit k is set
    // A mask to memory straight from its mask register (the compiler would pass it through
    // a general register, an instruction on the port the vector operations need).
    static void store_mask(unsigned char* at, M m) { __asm__("kmovb %1, %0" : "=m"(*at) : "k"(m)); }
    // Bits of a mask spread to one byte per lane: one bit deposit (fast on every processor
    // with AVX-512).
    static uint64_t spread(unsigned bits) { return _pdep_u64(bits, 0x0101010101010101ull); }
    static D lane_index() { return _mm512_set_pd(7.0, 6.0, 5.0, 4.0, 3.0, 2.0, 1.0, 0.0); }
    // Lanes moved up by one, the last lane of carry into lane 0.
    static D shift_in(D v, D carry) {
        return _mm512_castsi512_pd(_mm512_alignr_epi64(_mm512_castpd_si512(v), _mm512_castpd_si512(carry), 7));
    }
    // Rows become columns.
    static void transpose(D (&r)[width]) {
        D t[8];
        for (int k = 0; k < 8; k += 2) {
            t[k] = _mm512_unpacklo_pd(r[k], r[k + 1]);      // r[k][0] r[k+1][0] r[k][2] r[k+1][2] ...
            t[k + 1] = _mm512_unpackhi_pd(r[k], r[k + 1]);  // r[k][1] r[k+1][1] r[k][3] r[k+1][3] ...
        }
        const __m512i pairs_even = _mm512_set_epi64(13, 12, 5, 4, 9, 8, 1, 0);
        const __m512i pairs_odd = _mm512_set_epi64(15, 14, 7, 6, 11, 10, 3, 2);
        D u[8];
        for (int h = 0; h < 8; h += 4) {  // rows h .. h + 3
            u[h] = _mm512_permutex2var_pd(t[h], pairs_even, t[h + 2]);      // columns 0 and 4
            u[h + 1] = _mm512_permutex2var_pd(t[h + 1], pairs_even, t[h + 3]);  // 1 and 5
            u[h + 2] = _mm512_permutex2var_pd(t[h], pairs_odd, t[h + 2]);     // 2 and 6
            u[h + 3] = _mm512_permutex2var_pd(t[h + 1], pairs_odd, t[h + 3]);  // 3 and 7
        }
        const __m512i low_halves = _mm512_set_epi64(11, 10, 9, 8, 3, 2, 1, 0);
        const __m512i high_halves = _mm512_set_epi64(15, 14, 13, 12, 7, 6, 5, 4);
        for (int c = 0; c < 4; c++) {
            r[c] = _mm512_permutex2var_pd(u[c], low_halves, u[c + 4]);
            r[c + 4] = _mm512_permutex2var_pd(u[c], high_halves, u[c + 4]);
        }
    }

    // Integers: twice the lanes, split in halves for the conversions and look-ups.
    using W = __m512i;
    static W wzero() { return _mm512_setzero_si512(); }
    static W wset1(int32_t v) { return _mm512_set1_epi32(v); }
    static W wload(const int32_t* p) { return _mm512_loadu_si512(p); }
    static W wadd(W a, W b) { return _mm512_add_epi32(a, b); }
    static W wsub(W a, W b) { return _mm512_sub_epi32(a, b); }
    static W wmul(W a, W b) { return _mm512_mullo_epi32(a, b); }
    static W wmin(W a, W b) { return _mm512_min_epi32(a, b); }
    static W wabs(W a) { return _mm512_abs_epi32(a); }
    static W wshr(W a, int bits) { return _mm512_srli_epi32(a, static_cast<unsigned>(bits)); }
    // sum + the products of a and b's 16-bit halves added in pairs (one instruction with
    // VNNI), and how many such sums to keep apart so that the additions overlap.
#if defined(__AVX512VNNI__)
    static W wdot(W sum, W a, W b) { return _mm512_dpwssd_epi32(sum, a, b); }
    static constexpr int dot_chains = 4;
    // sum + the products of a's unsigned bytes and b's signed bytes added in fours.
    static constexpr bool byte_dots = true;
    static W wdot_bytes(W sum, W a, W b) { return _mm512_dpbusd_epi32(sum, a, b); }
#else
    static constexpr bool byte_dots = false;
    static W wdot_bytes(W sum, W, W) { return sum; }  // never called
    static W wdot(W sum, W a, W b) { return _mm512_add_epi32(sum, _mm512_madd_epi16(a, b)); }
    static constexpr int dot_chains = 2;
#endif
    static I low(W a) { return _mm512_castsi512_si256(a); }
    static I high(W a) { return _mm512_extracti64x4_epi64(a, 1); }
    static D to_double(I a) { return _mm512_cvtepi32_pd(a); }
    static D gather(const double* table, I index) { return _mm512_i32gather_pd(index, table, 8); }
};

#include "align/kernels/vector_dp_body.h"

}  // namespace avx512
}  // namespace

#if defined(KORVANE_AVX512_VNNI)
void vector_dp_avx512_vnni(const VectorDpInput& in, VectorDpOutput& out) { avx512::vector_dp(in, out); }
void vector_batch_dp_avx512_vnni(const VectorDpInput* const* inputs, int count, VectorBatchOutput& out) {
    avx512::vector_batch_dp(inputs, count, out);
}
#else
void vector_dp_avx512(const VectorDpInput& in, VectorDpOutput& out) { avx512::vector_dp(in, out); }
void vector_batch_dp_avx512(const VectorDpInput* const* inputs, int count, VectorBatchOutput& out) {
    avx512::vector_batch_dp(inputs, count, out);
}
#endif
