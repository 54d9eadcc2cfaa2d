/* A library that is neither the SDK nor the system's, for the variant
 * extra_needed of check_linux_baseline.sh's self-test. */
int fake_dependency(void);
int fake_dependency(void) {
    return 1;
}
