#pragma once

// Weight bookkeeping for mixing the animation states of one frame into one target (a bone, a
// slot colour, a mesh deform, a constraint). States arrive highest layer first; a layer takes
// what weight the layers above left over, and the states of one layer share it.

namespace dragonBones {

class BlendState {
public:
    // The weight this contribution gets (0: nothing left for it). frameStamp tells the frames
    // apart; stateLayer is the contributing state's layer.
    float contribute(unsigned frameStamp, int stateLayer, float weight) {
        if (stamp != frameStamp) {
            stamp = frameStamp;
            layer = stateLayer;
            leftWeight = 1.0f;
            layerWeight = 0.0f;
            totalWeight = 0.0f;
        } else if (stateLayer != layer) {
            leftWeight -= layerWeight;
            if (leftWeight < 0.0f) leftWeight = 0.0f;
            layerWeight = 0.0f;
            layer = stateLayer;
        }
        if (leftWeight <= 0.0f || weight <= 0.0f) return 0.0f;
        const float effectiveWeight = weight * leftWeight;
        layerWeight += effectiveWeight;
        totalWeight += effectiveWeight;
        return effectiveWeight;
    }
    bool touched(unsigned frameStamp) const { return stamp == frameStamp; }
    // What the weighted sum is divided by: more than a full weight is scaled back to it.
    float normalizer() const { return totalWeight > 1.0f ? 1.0f / totalWeight : 1.0f; }

    unsigned stamp = 0;         // the frame being mixed
    int layer = 0;              // the layer being handed weight
    float leftWeight = 1.0f;    // what the layers above left over
    float layerWeight = 0.0f;   // handed to the states of this layer so far
    float totalWeight = 0.0f;   // handed out this frame
};

}  // namespace dragonBones
