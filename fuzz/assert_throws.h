// Included before everything else in the fuzzing build: declares glibc's assertion
// handler without "noexcept", so that the harness's handler can throw and a failed
// assertion in a reader of reference tables unwinds it like any error (freeing its memory).
// <assert.h> skips its own declarations when _ASSERT_H_DECLS is defined.
#pragma once

#define _ASSERT_H_DECLS

#ifdef __cplusplus
extern "C" {
#endif
[[noreturn]] void __assert_fail(const char* assertion, const char* file, unsigned int line,
                                const char* function);
[[noreturn]] void __assert_perror_fail(int errnum, const char* file, unsigned int line,
                                       const char* function);
void __assert(const char* assertion, const char* file, int line);
#ifdef __cplusplus
}
#endif
