// Keeping the module loaded for the rest of the process.
//
// Once nativeInit has run, the SDK holds pointers into the module (callback
// trampolines, free functions, boxed closures' code) that it may use until
// the process ends; and static storage holds the client. Unloading the module
// (a class loader collected, a FreeLibrary or dlclose by other native code)
// would leave the SDK calling unmapped code. So the module never unloads:
// ELF builds are linked with -z nodelete (cmake/platform.cmake); Windows has
// no such link flag, so the DLL pins itself at run time here. (macOS: see
// docs/platforms.md.)
#pragma once

namespace quorvel::platform {

// Makes the module's own image permanent in this process. The first call does
// the work, later ones return at once; safe on any thread. Never fails in a
// way the caller could act on: without the pin the module still works, only
// an unload would not be prevented.
void pinModule() noexcept;

} // namespace quorvel::platform
