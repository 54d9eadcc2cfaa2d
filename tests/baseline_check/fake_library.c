/* Small libraries that check_linux_baseline.sh must judge as it judges the
 * shipped ones: a library that keeps to the baseline passes, and each kind
 * of fault the check exists for makes it fail. Built in variants by the
 * macros below (tests/baseline_check/CMakeLists.txt). */
#include <string.h>

#if defined(FAKE_NEWER_GLIBC)
/* glibc 2.25: one function newer than the baseline. */
void fake_wipe(void* data, size_t size);
void fake_wipe(void* data, size_t size) {
    explicit_bzero(data, size);
}
#elif defined(FAKE_LIBGCC_S)
/* The shared libgcc's unwinder (GCC_3.3), as a library linked with
 * -shared-libgcc needs it. */
#include <unwind.h>
static _Unwind_Reason_Code fake_frame(struct _Unwind_Context* context, void* count) {
    (void)context;
    ++*(int*)count;
    return _URC_NO_REASON;
}
int fake_depth(void);
int fake_depth(void) {
    int count = 0;
    _Unwind_Backtrace(fake_frame, &count);
    return count;
}
#elif defined(FAKE_EXTRA_NEEDED)
/* One more library the game would have to ship. */
int fake_dependency(void);
int fake_uses_dependency(void);
int fake_uses_dependency(void) {
    return fake_dependency();
}
#else
/* Within the baseline: memcpy binds GLIBC_2.14 (x86-64) or GLIBC_2.17 (arm64). */
void fake_copy(void* to, const void* from, size_t size);
void fake_copy(void* to, const void* from, size_t size) {
    memcpy(to, from, size);
}
#endif
