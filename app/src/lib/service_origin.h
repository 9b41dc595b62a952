// The origin of the Kavrelon service, fixed when the program is built.
//
// It is defined in one small generated file of its own (service_origin.cpp.in): the library
// carries the configured origin, and an executable that compiles its own definition (the
// end-to-end variant of the program, pointed at the fake service on loopback) takes that one
// instead, because the linker then never needs the library's copy.
#pragma once

namespace kavrel {

// HTTPS origin of the Kavrelon service (no trailing slash).
extern const char* const SERVICE_ORIGIN;

} // namespace kavrel
