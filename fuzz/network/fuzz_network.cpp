// libFuzzer target: the socket.io frame and handshake readers and the URI parser.

#include <cstddef>
#include <cstdint>

#include "fuzz/network/network_fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    networkfuzz::run(data, size);
    return 0;
}
