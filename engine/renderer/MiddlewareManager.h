#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "engine/foundation/FrameTime.h"

namespace engine {
namespace middleware {

class MeshBuffer;

// A renderable whose geometry is produced natively every frame (skeletons, particle systems). The
// render flow updates every registered object before the node matrices are computed and renders them
// after the batch has started and before the node tree is traversed.
class IMiddleware {
public:
    // Leaves the manager (a pass under way skips it from then on).
    virtual ~IMiddleware();
    virtual void update(float dt) = 0;
    virtual void render(float dt) = 0;
    // The render order the object's node received in the latest traversal (0 without a node).
    virtual uint32_t getRenderOrder() const = 0;
};

// The process-wide list of middleware objects and the two per-frame passes over it. Objects may add
// and remove themselves (and others) during a pass: removals then take effect when the pass ends,
// and objects added are visited from the next pass on. After a render pass in which the objects'
// orders were not ascending, the list is sorted by render order for the next frame, so that the
// geometry they write follows the order the tree draws them in.
//
// An object's update and render can run script (listeners, callbacks), and that script can let go of
// any object, the one being visited included. So a pass holds each reference-counted object (an
// engine::Ref) it visits from before its call until after it read its render order: an object
// stays alive while its own update or render runs, whatever the script does, and goes afterwards
// if the script let it go. Any object deleted during a pass (reference-counted or not) leaves it at
// once: the pass does not visit or ask it again, and an object made at the same address is a new
// one. A pass asked for during a pass (script run by an object updating or rendering the
// middleware, or drawing the scene) is refused with a log line: the outer pass goes on.
class MiddlewareManager {
public:
    static MiddlewareManager* getInstance();
    // Deletes the manager and its mesh buffers. Refused, with a log line, during a pass (a callback
    // run by an object's update or render): the pass still walks the lists.
    static void destroyInstance();

    // Registers the object (nothing when it is registered already).
    void addTimer(IMiddleware* object);
    // Unregisters it: at once between passes, at the end of the pass during one.
    void removeTimer(IMiddleware* object);

    // The two passes of a frame; a time step that is not a finite number from 0 to an hour is taken as 0
    // (engine::FrameTimeStep).
    void update(float dt);
    void render(float dt);

    // The shared mesh buffer of a vertex format (5 or 6 words per vertex), made on first request. Every
    // buffer is rewound when a render pass starts and uploaded, indices first, when it ends.
    MeshBuffer* getMeshBuffer(int format);

    bool isUpdating() const { return _updating; }
    bool isRendering() const { return _rendering; }
    const std::vector<IMiddleware*>& getObjects() const { return _updateList; }

    // 1, 2, ... 255, then 0, and around again.
    static uint8_t generateModuleID();

private:
    MiddlewareManager();
    ~MiddlewareManager();

    friend class IMiddleware;
    // An object being deleted: out of the lists at once (its entry emptied during a pass).
    void forget(const IMiddleware* object);
    // False (and a log line) during a pass.
    bool beginPass(const char* pass);
    bool isPendingRemoval(const IMiddleware* object) const;
    void applyPendingRemovals();
    // The middleware mesh buffers: rewound before the objects render, uploaded after.
    void resetBuffers();
    void uploadBuffers();

    bool _rendering = false;
    bool _updating = false;
    std::vector<IMiddleware*> _updateList;  // not owned; during a pass, null where an object was deleted
    std::vector<IMiddleware*> _pendingRemovals;
    std::map<int, MeshBuffer*> _meshBuffers;  // owned
    FrameTimeStep _timeStep;  // both passes

    static MiddlewareManager* _instance;
};

}  // namespace middleware
}  // namespace engine
