#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace engine {
namespace renderer {

class Camera;
class Light;
class Model;
class View;

// What the renderer draws: the cameras and lights scripts add (retained, in insertion order, the same
// object possibly more than once) and the models the batcher appends for one frame (not retained).
// Not reference counted: its script object deletes it.
class Scene {
public:
    Scene();
    ~Scene();
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    void addCamera(Camera* camera);
    // Removes and releases the first occurrence; nothing for a camera not listed.
    void removeCamera(Camera* camera);
    // Null, with a log line, past the count.
    Camera* getCamera(uint32_t index) const;
    uint32_t getCameraCount() const { return static_cast<uint32_t>(_cameras.size()); }
    const std::vector<Camera*>& getCameras() const { return _cameras; }
    // By priority, ascending; cameras of equal priority keep their order.
    void sortCameras();

    void addLight(Light* light);
    void removeLight(Light* light);
    Light* getLight(uint32_t index) const;
    uint32_t getLightCount() const { return static_cast<uint32_t>(_lights.size()); }
    const std::vector<Light*>& getLights() const { return _lights; }

    void addView(View* view);
    void removeView(View* view);
    const std::vector<View*>& getViews() const { return _views; }

    void setDebugCamera(Camera* camera);
    Camera* getDebugCamera() const { return _debugCamera; }

    // Every model of the frame gets culling mask -1.
    void reset();
    void appendModel(Model* model) { _models.push_back(model); }
    void clearModels() { _models.clear(); }
    const std::vector<Model*>& getModels() const { return _models; }

    static constexpr size_t kReservedModels = 500;

private:
    std::vector<Camera*> _cameras;
    std::vector<Light*> _lights;
    std::vector<Model*> _models;
    std::vector<View*> _views;
    Camera* _debugCamera = nullptr;
};

}  // namespace renderer
}  // namespace engine
