/* A tiny shared object for the loader tests: they copy it into search directories under other
 * names and tell the copies apart by the path the loader opened. */
const char *get_shlib_fixture_version(int index) {
    return index == 0 ? "fixture-release" : "";
}

const char *get_version(int index) {
    return index == 0 ? "generic-release" : "";
}

int shlib_fixture_answer(void) {
    return 42;
}
