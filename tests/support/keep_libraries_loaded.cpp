// Display tests: libraries that SDL and the GL driver open at run time stay loaded for the life
// of the test process. Closing a window unloads the driver, and whatever it allocated once then
// looks leaked inside a module LeakSanitizer can no longer name, so no suppression of the
// driver's allocations could match it and a leak of our own could hide among them. With the
// modules loaded, tests/lsan.supp suppresses exactly the driver's allocations by module name.
extern "C" int dlclose(void*) {
    return 0;
}
