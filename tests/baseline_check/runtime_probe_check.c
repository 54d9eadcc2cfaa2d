/* Loads the runtime probe library (runtime_probe.cpp) by path, as a VM loads
 * a native library, and runs it: exit status 0 when every part worked.
 *   runtime_probe_check LIBRARY */
#include <dlfcn.h>
#include <stdio.h>

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: runtime_probe_check LIBRARY\n");
        return 2;
    }
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (library == NULL) {
        fprintf(stderr, "runtime_probe_check: %s\n", dlerror());
        return 1;
    }
    int (*run)(void) = (int (*)(void))dlsym(library, "runtime_probe_run");
    if (run == NULL) {
        fprintf(stderr, "runtime_probe_check: no runtime_probe_run\n");
        return 1;
    }
    const int failed = run();
    if (failed != 0) {
        fprintf(stderr, "runtime_probe_check: part %d failed\n", failed);
        return 1;
    }
    printf("runtime_probe_check: exceptions, random_device, shared counts, call_once and the stat family work\n");
    return 0;
}
