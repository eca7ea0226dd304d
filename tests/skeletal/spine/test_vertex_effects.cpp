/*
 * Checks that the vertex-effect delegate holds at most one effect at a time. It starts empty with
 * type "none", and each init call replaces the current effect and switches the reported type. The
 * typed getters return null unless the held effect is of their kind, and clear brings the type
 * back to "none".
 */
#include <gtest/gtest.h>

#include "engine/skeletal/spine/VertexEffectDelegate.h"

namespace {

TEST(SpineVertexEffects, EachInitReplacesTheEffectAndTheTypedGettersCheckTheKind) {
    auto* delegate = new spine::VertexEffectDelegate();
    EXPECT_EQ(delegate->getEffectType(), "none");
    EXPECT_EQ(delegate->getVertexEffect(), nullptr);

    spine::SwirlVertexEffect* swirl = delegate->initSwirlWithPow(10, 2);
    ASSERT_NE(swirl, nullptr);
    EXPECT_EQ(delegate->getEffectType(), "swirl");
    EXPECT_EQ(delegate->getSwirlVertexEffect(), swirl);
    EXPECT_EQ(delegate->getJitterVertexEffect(), nullptr);
    EXPECT_FLOAT_EQ(swirl->getRadius(), 10);

    spine::JitterVertexEffect* jitter = delegate->initJitter(1, 2);
    EXPECT_EQ(delegate->getEffectType(), "jitter");
    EXPECT_EQ(delegate->getSwirlVertexEffect(), nullptr);
    EXPECT_EQ(delegate->getJitterVertexEffect(), jitter);
    EXPECT_FLOAT_EQ(jitter->getJitterY(), 2);

    // The second swirl init, with its other name, still reports "swirl".
    ASSERT_NE(delegate->initSwirlWithPowOut(4, 3), nullptr);
    EXPECT_EQ(delegate->getEffectType(), "swirl");

    delegate->clear();
    EXPECT_EQ(delegate->getVertexEffect(), nullptr);
    EXPECT_EQ(delegate->getEffectType(), "none");
    delegate->release();
}

}  // namespace
