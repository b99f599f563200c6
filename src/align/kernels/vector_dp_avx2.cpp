// The vector kernel for AVX2: four doubles per vector.
#include <immintrin.h>

#include "align/detail/vector_kernel.h"

namespace {
namespace avx2 {

struct V {
    static constexpr int width = 4;
    using D = __m256d;
    using I = __m128i;
    using M = __m256d;  // all bits set in a lane where a comparison holds

    static D zero() { return _mm256_setzero_pd(); }
    static D set1(double v) { return _mm256_set1_pd(v); }
    static D load(const double* p) { return _mm256_loadu_pd(p); }
    static void store(double* p, D v) { _mm256_storeu_pd(p, v); }
    static D add(D a, D b) { return _mm256_add_pd(a, b); }
    static D mul(D a, D b) { return _mm256_mul_pd(a, b); }
    static D fmadd(D a, D b, D c) { return _mm256_fmadd_pd(a, b, c); }  // a * b + c, one rounding
    static D min(D a, D b) { return _mm256_min_pd(a, b); }
    static double hmin(D v) {
        const __m128d half = _mm_min_pd(_mm256_castpd256_pd128(v), _mm256_extractf128_pd(v, 1));
        return _mm_cvtsd_f64(_mm_min_sd(half, _mm_unpackhi_pd(half, half)));
    }
    static M lt(D a, D b) { return _mm256_cmp_pd(a, b, _CMP_LT_OQ); }
    static M gt(D a, D b) { return _mm256_cmp_pd(a, b, _CMP_GT_OQ); }
    static M eq(D a, D b) { return _mm256_cmp_pd(a, b, _CMP_EQ_OQ); }
    static M same(D a, D b) {  // the same bits
        return _mm256_castsi256_pd(_mm256_cmpeq_epi64(_mm256_castpd_si256(a), _mm256_castpd_si256(b)));
    }
    static M mand(M a, M b) { return _mm256_and_pd(a, b); }
    static M mandnot(M a, M b) { return _mm256_andnot_pd(a, b); }  // b and not a
    static D blend(D a, D b, M m) { return _mm256_blendv_pd(a, b, m); }  // b where m holds
    static unsigned bits(M m) { return static_cast<unsigned>(_mm256_movemask_pd(m)); }
    static void store_mask(unsigned char*, M) {}  // never called: codes a byte a cell
    static M mask_of(unsigned b) {  // lane k where bit k is set
        const __m256i lane_bits = _mm256_set_epi64x(8, 4, 2, 1);
        const __m256i set = _mm256_and_si256(_mm256_set1_epi64x(static_cast<long long>(b)), lane_bits);
        return _mm256_castsi256_pd(_mm256_cmpeq_epi64(set, lane_bits));
    }
    // Bits of a mask spread to one byte per lane, by multiplying (the processors that run
    // this kernel include some whose bit deposit is slow).
    static uint64_t spread(unsigned bits) {
        const uint64_t low = ((bits & 15u) * 0x204081u) & 0x01010101u;
        const uint64_t high = (((bits >> 4) & 15u) * 0x204081u) & 0x01010101u;
        return low | high << 32;
    }
    static D lane_index() { return _mm256_set_pd(3.0, 2.0, 1.0, 0.0); }
    // Lanes moved up by one, the last lane of carry into lane 0.
    static D shift_in(D v, D carry) {
        const D up = _mm256_permute4x64_pd(v, _MM_SHUFFLE(2, 1, 0, 3));
        return _mm256_blend_pd(up, _mm256_permute4x64_pd(carry, _MM_SHUFFLE(2, 1, 0, 3)), 1);
    }
    // Rows become columns.
    static void transpose(D (&r)[width]) {
        const D t0 = _mm256_unpacklo_pd(r[0], r[1]), t1 = _mm256_unpackhi_pd(r[0], r[1]);
        const D t2 = _mm256_unpacklo_pd(r[2], r[3]), t3 = _mm256_unpackhi_pd(r[2], r[3]);
        r[0] = _mm256_permute2f128_pd(t0, t2, 0x20);
        r[1] = _mm256_permute2f128_pd(t1, t3, 0x20);
        r[2] = _mm256_permute2f128_pd(t0, t2, 0x31);
        r[3] = _mm256_permute2f128_pd(t1, t3, 0x31);
    }

    // Integers: twice the lanes, split in halves for the conversions and look-ups.
    using W = __m256i;
    static W wzero() { return _mm256_setzero_si256(); }
    static W wset1(int32_t v) { return _mm256_set1_epi32(v); }
    static W wload(const int32_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
    static W wadd(W a, W b) { return _mm256_add_epi32(a, b); }
    static W wsub(W a, W b) { return _mm256_sub_epi32(a, b); }
    static W wmul(W a, W b) { return _mm256_mullo_epi32(a, b); }
    static W wmin(W a, W b) { return _mm256_min_epi32(a, b); }
    static W wabs(W a) { return _mm256_abs_epi32(a); }
    static W wshr(W a, int bits) { return _mm256_srli_epi32(a, bits); }
    // sum + the products of a and b's 16-bit halves added in pairs, and how many such sums
    // to keep apart so that the additions overlap.
    static W wdot(W sum, W a, W b) { return _mm256_add_epi32(sum, _mm256_madd_epi16(a, b)); }
    static constexpr int dot_chains = 2;
    static constexpr bool byte_dots = false;  // byte products would saturate in 16 bits
    static W wdot_bytes(W sum, W, W) { return sum; }  // never called
    static I low(W a) { return _mm256_castsi256_si128(a); }
    static I high(W a) { return _mm256_extracti128_si256(a, 1); }
    static D to_double(I a) { return _mm256_cvtepi32_pd(a); }
    static D gather(const double* table, I index) { return _mm256_i32gather_pd(table, index, 8); }
};

#include "align/kernels/vector_dp_body.h"

}  // namespace avx2
}  // namespace

void vector_dp_avx2(const VectorDpInput& in, VectorDpOutput& out) { avx2::vector_dp(in, out); }
void vector_batch_dp_avx2(const VectorDpInput* const* inputs, int count, VectorBatchOutput& out) {
    avx2::vector_batch_dp(inputs, count, out);
}
