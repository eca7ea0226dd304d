#pragma once

// Weight bookkeeping for mixing the animation states of one frame into one target (a bone, a
// slot colour, a mesh deform, a constraint). States arrive highest layer first; a layer takes
// what weight the layers above left over, and the states of one layer share it.

namespace dragonBones {

class BlendState {
public:
    // The weight this contribution gets (0: nothing left for it). stamp tells the frames apart.
    float contribute(unsigned stamp_, int layer_, float weight) {
        if (stamp != stamp_) {
            stamp = stamp_;
            layer = layer_;
            leftWeight = 1.0f;
            layerWeight = 0.0f;
            totalWeight = 0.0f;
        } else if (layer_ != layer) {
            leftWeight -= layerWeight;
            if (leftWeight < 0.0f) leftWeight = 0.0f;
            layerWeight = 0.0f;
            layer = layer_;
        }
        if (leftWeight <= 0.0f || weight <= 0.0f) return 0.0f;
        const float effective = weight * leftWeight;
        layerWeight += effective;
        totalWeight += effective;
        return effective;
    }
    bool touched(unsigned stamp_) const { return stamp == stamp_; }
    // What the weighted sum is divided by: more than a full weight is scaled back to it.
    float normalizer() const { return totalWeight > 1.0f ? 1.0f / totalWeight : 1.0f; }

    unsigned stamp = 0;
    int layer = 0;
    float leftWeight = 1.0f;
    float layerWeight = 0.0f;
    float totalWeight = 0.0f;
};

}  // namespace dragonBones
