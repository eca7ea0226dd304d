#pragma once

// The files the audio tests play, by kind.

#include "tests/audio/support/AudioMedia.h"

namespace audiotest {

inline MediaSpec wav16(const std::string& name, double seconds, int channels = 2, int rate = 44100) {
    return MediaSpec{name, rate, channels, seconds, "-c:a pcm_s16le"};
}

}  // namespace audiotest
