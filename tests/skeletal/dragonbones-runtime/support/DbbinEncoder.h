#pragma once

// Writes the binary (".dbbin") twin of 5.5 JSON skeleton data, for the tests: the layout is the
// one the format notes describe, with the choices the runtime's binary reader documents. It is
// written apart from the runtime (double precision, its own curve sampling, unrolling and bind
// conversion), so that reading a fixture both ways checks the two against each other.

#include <stdexcept>
#include <string>

namespace dbtest {

// Throws std::runtime_error when the JSON is not well-formed fixture data.
std::string encodeDbbin(const std::string& json);

}  // namespace dbtest
