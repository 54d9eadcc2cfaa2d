/* A DLL that is neither the SDK nor Windows' own, for the fake module that
 * imports it (variant extra_import of check_exports.sh's self-test). */
__declspec(dllexport) int fake_runtime_function(void);
__declspec(dllexport) int fake_runtime_function(void) {
    return 1;
}
