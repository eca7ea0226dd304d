/*
 * Holds the scene's cameras, lights and views with one retained reference per list entry, taken by
 * the append helper and dropped by removeFirst or releaseAll. It also holds a per-frame model list
 * that is neither retained nor released. The destructor releases every list and the debug camera.
 */
#include "engine/renderer/Scene.h"

#include <algorithm>

#include "engine/foundation/Log.h"
#include "engine/renderer/Camera.h"
#include "engine/renderer/Light.h"
#include "engine/renderer/Model.h"
#include "engine/renderer/View.h"
#include "engine/renderer/Retain.h"

namespace engine {
namespace renderer {

namespace {

template <typename T>
void append(std::vector<T*>& list, T* object) {
    // Null is ignored, so every entry can be released later without checks.
    if (!object) return;
    object->retain();
    list.push_back(object);
}

template <typename T>
void removeFirst(std::vector<T*>& list, T* object) {
    // Only the first occurrence goes, with its one reference; an object added twice stays listed
    // once.
    auto it = std::find(list.begin(), list.end(), object);
    if (it == list.end()) return;
    list.erase(it);
    object->release();
}

template <typename T>
void releaseAll(std::vector<T*>& list) {
    std::vector<T*> dropped;
    // The member is already empty when each release runs.
    dropped.swap(list);
    for (T* object : dropped) object->release();
}

}  // namespace

Scene::Scene() { _models.reserve(kReservedModels); }

Scene::~Scene() {
    releaseAll(_views);
    releaseAll(_lights);
    releaseAll(_cameras);
    setDebugCamera(nullptr);
}

void Scene::addCamera(Camera* camera) { append(_cameras, camera); }
void Scene::removeCamera(Camera* camera) { removeFirst(_cameras, camera); }

Camera* Scene::getCamera(uint32_t index) const {
    if (index >= _cameras.size()) {
        engine::log("W/renderer: Scene::getCamera index %u is out of range, the scene has %zu cameras", index,
                    _cameras.size());
        return nullptr;
    }
    return _cameras[index];
}

void Scene::sortCameras() {
    // Insertion sort: stable, in place, and cameras are few.
    for (size_t i = 1; i < _cameras.size(); ++i) {
        Camera* camera = _cameras[i];
        size_t j = i;
        // Strict > keeps equal priorities in order: priorities 2, 1, 2 become 1, 2, 2 with the two
        // 2s as they were.
        for (; j > 0 && _cameras[j - 1]->getPriority() > camera->getPriority(); --j) _cameras[j] = _cameras[j - 1];
        _cameras[j] = camera;
    }
}

void Scene::addLight(Light* light) { append(_lights, light); }
void Scene::removeLight(Light* light) { removeFirst(_lights, light); }

Light* Scene::getLight(uint32_t index) const {
    if (index >= _lights.size()) {
        engine::log("W/renderer: Scene::getLight index %u is out of range, the scene has %zu lights", index,
                    _lights.size());
        return nullptr;
    }
    return _lights[index];
}

void Scene::addView(View* view) { append(_views, view); }
void Scene::removeView(View* view) { removeFirst(_views, view); }

void Scene::setDebugCamera(Camera* camera) { replaceRetained(_debugCamera, camera); }

void Scene::reset() {
    // -1 sets every bit of the mask.
    for (Model* model : _models) model->setCullingMask(-1);
}

}  // namespace renderer
}  // namespace engine
