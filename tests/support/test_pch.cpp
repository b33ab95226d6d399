// The donor of the test programs' precompiled headers: it compiles the headers nearly every test
// includes once, and each test program reuses the result instead of parsing them again.
