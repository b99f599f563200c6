// The vector kernel for AVX-512: eight doubles per vector (the integer part in AVX2).
#include <immintrin.h>

#include "align/vector_kernel.h"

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
    static D div(D a, D b) { return _mm512_div_pd(a, b); }
    static D min(D a, D b) { return _mm512_min_pd(a, b); }
    static double hmin(D v) { return _mm512_reduce_min_pd(v); }
    static M lt(D a, D b) { return _mm512_cmp_pd_mask(a, b, _CMP_LT_OQ); }
    static M gt(D a, D b) { return _mm512_cmp_pd_mask(a, b, _CMP_GT_OQ); }
    static M eq(D a, D b) { return _mm512_cmp_pd_mask(a, b, _CMP_EQ_OQ); }
    static M mand(M a, M b) { return static_cast<M>(a & b); }
    static M mandnot(M a, M b) { return static_cast<M>(~a & b); }  // b and not a
    static D blend(D a, D b, M m) { return _mm512_mask_blend_pd(m, a, b); }  // b where m holds
    static unsigned bits(M m) { return m; }
    static D lane_index() { return _mm512_set_pd(7.0, 6.0, 5.0, 4.0, 3.0, 2.0, 1.0, 0.0); }
    // Lanes moved up by one, the last lane of carry into lane 0.
    static D shift_in(D v, D carry) {
        return _mm512_castsi512_pd(_mm512_alignr_epi64(_mm512_castpd_si512(v), _mm512_castpd_si512(carry), 7));
    }
    static bool same_bits(D a, D b) {
        return _mm512_cmpeq_epi64_mask(_mm512_castpd_si512(a), _mm512_castpd_si512(b)) == 0xff;
    }

    static I izero() { return _mm256_setzero_si256(); }
    static I iset1(int32_t v) { return _mm256_set1_epi32(v); }
    static I iload(const int32_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
    static I iadd(I a, I b) { return _mm256_add_epi32(a, b); }
    static I isub(I a, I b) { return _mm256_sub_epi32(a, b); }
    static I imul(I a, I b) { return _mm256_mullo_epi32(a, b); }
    static I imin(I a, I b) { return _mm256_min_epi32(a, b); }
    static I iabs(I a) { return _mm256_abs_epi32(a); }
    static I ishr(I a, int bits) { return _mm256_srli_epi32(a, bits); }
    static I igt(I a, I b) { return _mm256_cmpgt_epi32(a, b); }
    static I iblend(I a, I b, I m) { return _mm256_blendv_epi8(a, b, m); }  // b where m holds
    static I madd(I a, I b) { return _mm256_madd_epi16(a, b); }
    static D to_double(I a) { return _mm512_cvtepi32_pd(a); }
    static D gather(const double* table, I index) { return _mm512_i32gather_pd(index, table, 8); }
};

#include "align/kernels/vector_dp_body.h"

}  // namespace avx512
}  // namespace

void vector_dp_avx512(const VectorDpInput& in, VectorDpOutput& out) { avx512::vector_dp(in, out); }
