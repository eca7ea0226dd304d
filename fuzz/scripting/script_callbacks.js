// The script side of fuzz_script_callbacks. run(bytes) reads the input as a program: each byte picks
// what to make or do next (a spine or DragonBones animation, a cached one, an effect and a variant, a
// sound, a node tree with a render flow, a particle system, lights with shadows and render targets),
// and every callback a script can set
// (listeners, track listeners, event callbacks, finish and load callbacks, getters of arguments) does,
// when it runs, the next thing the input says: re-initialise, dispose or drop its object and collect,
// destroy the managers, switch to a missing animation, advance the runtimes or render the stage from
// inside (with time steps a frame cannot use too), hand one owner's objects to another, or throw. The
// first byte picks the run's focus: every action, or only those on spine attachments and skins, or
// only those on the spine managers and animations that share skeletons (a focus keeps the chains that
// reach deep faults short). The next byte says how many actions the run itself does; what is left of
// the input serves the callbacks that the harness's frames, the pool's drain and destructors run
// afterwards. Skeleton data is registered under names of this run only, and the run gives back its
// own uses at its end, so one input does the same whatever ran before it. Globals the harness sets:
// SPINE_JSON, SPINE_ATLAS, RIG_JSON, RIG_ATLAS, DB_JSON, SOUND.
(function (global) {
  'use strict';
  var bytes = [];
  var at = 0;
  var budget = 0;  // actions left in this run: callbacks that trigger each other end
  var depth = 0;   // callbacks inside callbacks
  var world = null;
  var runs = 0;     // names this run's skeleton data

  function next() { return at < bytes.length ? bytes[at++] : 0; }
  function more() { return at < bytes.length && budget > 0; }
  function pick(list) { return list.length ? list[next() % list.length] : null; }
  // A method call that a missing object or method (or a throw) leaves at nothing.
  function call(obj, name) {
    if (!obj || typeof obj[name] !== 'function') return undefined;
    return obj[name].apply(obj, Array.prototype.slice.call(arguments, 2));
  }
  function quietly(fn) { try { return fn(); } catch (e) { return undefined; } }
  function gc() { if (typeof __jsb_gc__ === 'function') __jsb_gc__(); }
  function animationName() { return pick(['walk', 'idle', 'walk', 'no-such-animation']); }
  function dt() { return pick([0, 1 / 60, 0.05, 0.3, 1.5]); }

  // ---- what a run makes ----

  function middlewareTexture() {
    if (world.texture) return world.texture;
    var device = quietly(function () { return gfx.Device.getInstance(); });
    var t = new middleware.Texture2D();
    var g = quietly(function () {
      var gt = new gfx.Texture2D();
      gt.init(device, {width: 64, height: 64, glInternalFormat: 6408, glFormat: 6408, glType: 5121});
      return gt;
    });
    call(t, 'setNativeTexture', g);
    call(t, 'setRealTextureIndex', 1);
    call(t, 'setPixelsWide', 64);
    call(t, 'setPixelsHigh', 64);
    world.gfxTexture = g;
    world.texture = t;
    return t;
  }
  // The uuid a run registers a skeleton under: its own, but for one that is never registered.
  function uuidFor(name) { return name === 'missing' ? name : name + '#' + runs; }
  // Registers (or takes one more use of) the run's skeleton data of that name; the run counts its
  // own uses and gives back what is left of them at its end.
  function spineData(name) {
    var uuid = uuidFor(name);
    var data = name === 'rig'
        ? spine.initSkeletonData(uuid, RIG_JSON, RIG_ATLAS, {'fixture.png': middlewareTexture()}, 1)
        : spine.initSkeletonData(uuid, SPINE_JSON, SPINE_ATLAS, {'hero.png': middlewareTexture()}, 1);
    if (data) world.uses[uuid] = (world.uses[uuid] || 0) + 1;
    return data;
  }
  function retainData(name) {
    var uuid = uuidFor(name);
    if (spine.retainSkeletonData(uuid)) world.uses[uuid] = (world.uses[uuid] || 0) + 1;
  }
  function disposeData(name) {
    var uuid = uuidFor(name);
    spine.disposeSkeletonData(uuid);
    world.uses[uuid] = (world.uses[uuid] || 0) - 1;
  }
  // A maker often lets go of the run's own use once the animation has its own: the animation is then
  // the registration's last user, as in a game that loaded the data for it.
  function maybeLetGo(name) { if (next() % 2) disposeData(name); }
  function factory() { return dragonBones.EngineFactory.getInstance(); }
  function dbData() {
    var f = factory();
    if (!call(f, 'getDragonBonesData', 'hero')) call(f, 'parseDragonBonesDataByPath', DB_JSON, 'hero');
    return f;
  }

  var makers = [
    function spineAnimation() {
      var name = pick(['hero', 'other']);
      spineData(name);
      var a = new spine.SkeletonAnimation();
      spine.initSkeletonRenderer(a, uuidFor(name));
      maybeLetGo(name);
      call(a, 'onEnable');
      listen(a);
      world.spines.push(a);
      return a;
    },
    function cachedSpine() {
      var name = pick(['hero', 'other']);
      spineData(name);
      var c = new spine.SkeletonCacheAnimation(uuidFor(name), next() % 2 === 0);
      maybeLetGo(name);
      call(c, 'onEnable');
      call(c, 'beginSchedule');
      listen(c);
      world.cached.push(c);
      return c;
    },
    function dragonBonesDisplay() {
      var f = dbData();
      var d = f.buildArmatureDisplay('hero', 'hero');
      if (!d) return null;
      listen(d);
      call(d, 'onEnable');
      call(f, 'add', call(d, 'armature'));
      world.displays.push(d);
      return d;
    },
    function cachedDisplay() {
      dbData();
      var k = new dragonBones.EngineArmatureCacheDisplay('hero', 'hero', 'hero', next() % 2 === 0);
      listen(k);
      call(k, 'onEnable');
      call(k, 'beginSchedule');
      world.cachedDisplays.push(k);
      return k;
    },
    function effect() {
      var e = new renderer.EffectNative();
      e.init(effectRecord());
      world.effects.push(e);
      world.variants.push(new renderer.EffectVariant(e));
      return e;
    },
    function sound() {
      var E = jsb.AudioEngine;
      var id = E.play2d(SOUND, false, 1, next() % 3 === 0 ? E.getDefaultProfile() : undefined);
      E.setFinishCallback(id, hostile('finish'));
      E.preload(SOUND, hostile('preload'));
      world.sounds.push(id);
      return id;
    },
    function stage() {
      if (world.flow) return world.flow;
      var device = gfx.Device.getInstance();
      var forward = new renderer.ForwardRenderer();
      forward.init(device, [], null, 32, 32);
      var scene = new renderer.Scene();
      world.flow = new renderer.RenderFlow(device, scene, forward);
      world.root = new renderer.NodeProxy(0, 0, 'root', 'root');
      world.scene = scene;
      world.forward = forward;
      return world.flow;
    },
  ];

  function effectRecord() {
    var pass = {_programName: 'x', _stage: 'opaque', _defines: {},
                _properties: {tex: {name: 'tex', type: 29, value: null},
                              color: {name: 'color', type: 100, value: new Float32Array([1, 1, 1, 1])}}};
    return [{_passes: [pass, pass]}];
  }

  // Every listener and callback the object takes, each its own hostile function.
  function listen(obj) {
    ['setStartListener', 'setEndListener', 'setCompleteListener', 'setCompleteListenerNative',
     'setEventListener', 'setInterruptListener', 'setDisposeListener'].forEach(function (name) {
      if (next() % 4 !== 0) quietly(function () { call(obj, name, hostile(name)); });
    });
    if (typeof obj.setDBEventCallback === 'function') {
      ['start', 'loopComplete', 'complete', 'fadeIn', 'fadeOut', 'frameEvent'].forEach(function (type) {
        quietly(function () {
          if (obj instanceof dragonBones.EngineArmatureDisplay) obj.addDBEventListener(type, hostile(type));
          else obj.addDBEventListener(type);
        });
      });
      quietly(function () { obj.setDBEventCallback(hostile('dbEvent')); });
    }
  }

  // ---- what callbacks (and the run itself) do ----

  function any(list) { return list.length ? list[next() % list.length] : null; }
  function anyAnimated() {
    return any([].concat(world.spines, world.cached, world.displays, world.cachedDisplays));
  }
  function drop(list, obj) {
    var i = list.indexOf(obj);
    if (i >= 0) list.splice(i, 1);
  }
  function dropEverywhere(obj) {
    [world.spines, world.cached, world.displays, world.cachedDisplays, world.effects, world.variants, world.particles]
        .forEach(function (list) { drop(list, obj); });
  }
  function textureListThat(act) {
    var list = [world.gfxTexture || null];
    Object.defineProperty(list, 1, {get: function () { act(); return world.gfxTexture || null; }, enumerable: true});
    return list;
  }
  function advance() {
    var f = dt();
    switch (next() % 7) {
      case 0: call(anyAnimated(), 'update', f); break;
      case 1: call(factory(), 'update', f); break;
      case 2: middleware.MiddlewareManager.getInstance().update(f); break;
      case 3: middleware.MiddlewareManager.getInstance().render(f); break;
      case 4: if (world.flow) world.flow.render(world.root, f); break;
      case 5: call(anyAnimated(), 'updateAllAnimationCache'); break;
      case 6: call(anyAnimated(), 'render', f); break;
    }
  }
  function play(obj) {
    var name = animationName();
    if (!obj) return;
    if (typeof obj.getAnimation === 'function') return call(obj.getAnimation(), 'play', name, next() % 3);
    if (typeof obj.playAnimation === 'function') return obj.playAnimation(name, next() % 3);
    if (obj instanceof spine.SkeletonCacheAnimation) return obj.setAnimation(name, next() % 2 === 0);
    var entry = pick([call(obj, 'setAnimation', next() % 3, name, next() % 2 === 0),
                      call(obj, 'addAnimation', next() % 3, name, next() % 2 === 0, 0)]);
    if (entry) {
      var owner = any(world.spines) || obj;  // often another animation's entry
      ['setTrackStartListener', 'setTrackEndListener', 'setTrackCompleteListenerNative', 'setTrackEventListener',
       'setTrackInterruptListener', 'setTrackDisposeListener'].forEach(function (name) {
        if (next() % 3 === 0) quietly(function () { call(owner, name, entry, hostile(name)); });
      });
    }
    return entry;
  }
  function reinitialise(obj) {
    var name = pick(['hero', 'other']), uuid = uuidFor(name);
    if (obj instanceof spine.SkeletonAnimation) {
      world.current = obj;
      switch (next() % 4) {
        case 0: spine.initSkeletonRenderer(obj, uuid); break;
        case 1: call(obj, 'initWithUUID', uuid); break;
        case 2: disposeData(name); spineData(name); call(obj, 'initWithUUID', uuid); break;
        case 3: call(obj, 'setAnimationStateData', call(call(any(world.spines), 'getState'), 'getData')); break;
      }
    } else if (obj instanceof renderer.EffectNative) {
      if (next() % 2) obj.clear(); else obj.init(effectRecord());
    } else if (obj instanceof renderer.EffectVariant) {
      call(obj, 'setEffect', next() % 2 ? null : any(world.effects));
    } else if (obj) {
      call(obj, 'dispose');
      dropEverywhere(obj);
    }
  }
  function destroyManagers() {
    switch (next() % 6) {
      case 0: middleware.MiddlewareManager.destroyInstance(); break;
      case 1: dragonBones.EngineFactory.destroyFactory(); break;
      case 2: call(dragonBones.ArmatureCacheMgr, 'destroyInstance'); break;
      case 3: call(spine.SkeletonCacheMgr, 'destroyInstance'); break;
      case 4: jsb.AudioEngine.end(); break;
      case 5: disposeData(pick(['hero', 'other'])); break;
    }
  }
  function handOver() {
    var a = any(world.spines), b = any(world.spines);
    switch (next() % 6) {
      case 0: call(call(a, 'getState'), 'setAnimation', 0, call(b, 'findAnimation', 'walk'), true); break;
      case 1: call(call(a, 'getSkeleton'), 'setSkin', call(call(call(b, 'getSkeleton'), 'getData'), 'getDefaultSkin')); break;
      case 2: call(a, 'setAnimationStateData', call(call(b, 'getState'), 'getData')); break;
      case 3: call(a, 'setMix', 'walk', 'idle', 0.2); break;
      case 4: call(any(world.variants), 'copy', any(world.variants)); break;
      case 5: call(any(world.effects), 'copy', any(world.effects)); break;
    }
  }
  function setTextures() {
    var target = any([].concat(world.effects, world.variants));
    if (!target) return;
    target.setProperty('tex', textureListThat(act), pick([-1, 0, 1]), false);
  }

  var actions = [
    function make() {
      var maker = pick(makers);
      stats.actions[maker.name] = (stats.actions[maker.name] || 0) + 1;
      maker();
    },
    function playOne() { play(anyAnimated()); },
    advance,
    function reinit() { reinitialise(any([].concat(world.spines, world.cached, world.displays, world.cachedDisplays,
                                                    world.effects, world.variants))); },
    function dropAndCollect() {
      var obj = any([].concat(world.spines, world.cached, world.displays, world.cachedDisplays, world.effects,
                              world.variants));
      dropEverywhere(obj);
      gc();
    },
    destroyManagers,
    function missingAnimation() {
      var obj = anyAnimated();
      if (obj instanceof spine.SkeletonCacheAnimation) obj.setAnimation('no-such-animation', false);
      else if (obj && typeof obj.playAnimation === 'function') obj.playAnimation('no-such-animation', 1);
      else if (obj && typeof obj.getAnimation === 'function') call(obj.getAnimation(), 'play', 'no-such-animation', 1);
      else call(obj, 'setAnimation', 0, 'no-such-animation', false);
    },
    handOver,
    setTextures,
    function stopSounds() { var E = jsb.AudioEngine; pick([E.stopAll, E.uncacheAll, E.pauseAll]).call(E); },
    function raise() { throw new Error('thrown by the fuzz input'); },
  ];

  // ---- attachments: removed from their skins, copied, linked and drawn; skins copied ----
  // A second skeleton (RIG_JSON: meshes, linked meshes in two skins, a deform timeline, clipping, a path,
  // a point) is registered for the run. The run keeps script names of attachments (the skins', copies
  // and linked meshes made from them), lets skins drop attachments, links attachments to each other,
  // copies skins into skins, shows skins on animations of the rig, and after each removal reads every
  // link it can reach and draws or bakes every animation of the rig.
  function rig() {
    if (!world.rig && typeof RIG_JSON === 'string') world.rig = spineData('rig') || null;
    return world.rig;
  }
  // Every (skin, slot, attachment name) of the rig's skins now.
  function entries() {
    var data = rig(), out = [];
    if (!data) return out;
    data.getSkins().forEach(function (skin) {
      for (var slot = 0; slot < data.getSlots().length; ++slot) {
        var found = [];
        skin.findNamesForSlot(slot, found);
        found.forEach(function (name) { out.push({skin: skin, slot: slot, name: name}); });
      }
    });
    return out;
  }
  function anySkin() { var data = rig(); return data ? any(data.getSkins()) : null; }
  function rigAnimations() { return world.rigs || (world.rigs = []); }
  function named() { return world.named || (world.named = []); }
  function anyNamed() { return any(named()); }
  function anyMesh() { return any(named().filter(function (a) { return a instanceof spine.MeshAttachment; })); }
  function anyVertex() { return any(named().filter(function (a) { return a instanceof spine.VertexAttachment; })); }
  function keep(attachment) { if (attachment) named().push(attachment); }
  function deformTimelines() {
    var data = rig(), out = [];
    if (!data) return out;
    data.getAnimations().forEach(function (animation) {
      animation.getTimelines().forEach(function (t) { if (t instanceof spine.DeformTimeline) out.push(t); });
    });
    return out;
  }
  // Reads every link of what the run names and of the rig's deform timelines.
  function readAll() {
    var seen = named().concat(deformTimelines().map(function (t) { return t.getAttachment(); }));
    named().forEach(function (a) { seen.push(call(a, 'getParentMesh'), call(a, 'getDeformAttachment')); });
    seen.forEach(function (x) {
      call(x, 'getName');
      call(x, 'getVertices');
      call(x, 'getTriangles');
      call(x, 'getRegionUVs');
    });
  }
  // Draws and bakes every animation of the rig.
  function drawRigs() {
    rigAnimations().forEach(function (o) {
      call(o, 'update', 1 / 30);
      call(o, 'updateAllAnimationCache');
      call(o, 'render', 1 / 30);
    });
  }
  function makeRig() {
    if (!rig()) return null;
    var o, uuid = uuidFor('rig');
    if (next() % 2) {
      o = new spine.SkeletonAnimation();
      spine.initSkeletonRenderer(o, uuid);
      world.spines.push(o);
    } else {
      o = new spine.SkeletonCacheAnimation(uuid, next() % 2 === 0);
      call(o, 'beginSchedule');
      world.cached.push(o);
    }
    call(o, 'onEnable');
    if (o instanceof spine.SkeletonCacheAnimation) o.setAnimation('all', true);
    else o.setAnimation(0, 'all', true);
    listen(o);
    rigAnimations().push(o);
    return o;
  }
  makers.push(makeRig);

  var attachmentActions = [
    makeRig,
    function learn() {
      var e = any(entries());
      if (!e) return;
      if (next() % 4) keep(e.skin.getAttachment(e.slot, e.name));
      else { var found = []; e.skin.findAttachmentsForSlot(e.slot, found); found.forEach(keep); }
    },
    function removeFromSkin() {
      var e = any(entries());
      if (e) e.skin.removeAttachment(e.slot, e.name);
      readAll();
      drawRigs();
    },
    function link() {
      switch (next() % 5) {
        case 0: call(anyMesh(), 'setParentMesh', pick([null, anyMesh(), anyMesh()])); break;
        case 1: call(anyVertex(), 'setDeformAttachment', pick([null, anyVertex(), anyVertex()])); break;
        case 2: call(anyVertex(), 'copyTo', anyVertex()); break;
        case 3: call(any(deformTimelines()), 'setAttachment', anyVertex()); break;
        case 4: var e = any(entries()); if (e) call(e.skin, 'setAttachment', e.slot, e.name, anyNamed()); break;
      }
    },
    function copyOne() {
      var a = anyNamed();
      switch (next() % 3) {
        case 0: keep(call(a, 'copy')); break;
        case 1: keep(call(a, 'newLinkedMesh')); break;
        case 2: keep(call(call(a, 'getParentMesh'), 'copy')); break;
      }
    },
    function copySkins() { call(anySkin(), pick(['copySkin', 'addSkin', 'copySkin']), anySkin()); },
    // Shows a skin (or a named attachment) on an animation of the rig, then draws or bakes it.
    function show() {
      var o = any(rigAnimations()), skin = anySkin();
      switch (next() % 4) {
        case 0: call(o, 'setSkin', String(call(skin, 'getName'))); break;
        case 1: call(call(o, 'getSkeleton'), 'setSkin', skin); break;
        case 2: call(o, 'setAttachment', pick(['arm', 'gunSlot', 'body', 'clip']), pick(['armMesh', 'gun', 'body', 'clip'])); break;
        case 3: call(pick(call(call(o, 'getSkeleton'), 'getSlots') || []), 'setAttachment', anyNamed()); break;
      }
      call(o, 'update', dt());
      call(o, 'updateAllAnimationCache');
    },
    function forget() {
      var list = named();
      if (list.length) list.splice(next() % list.length, 1 + next() % 3);
      gc();
    },
    readAll,
    drawRigs,
  ];
  actions.push(function attachments() { pick(attachmentActions)(); });

  var stats = {actions: {}, thrown: {}, focus: {}};
  var focus = actions;  // what this run's actions are drawn from
  function act() {
    if (!more()) return;
    --budget;
    var action = pick(focus);
    stats.actions[action.name] = (stats.actions[action.name] || 0) + 1;
    try {
      action();
    } catch (e) {
      var what = String(e && e.message).slice(0, 80);
      stats.thrown[what] = (stats.thrown[what] || 0) + 1;
      throw e;
    }
  }

  // A callback that does the next few actions of the input, then returns or throws. One given with a
  // skeleton (its animation's) makes it the skeleton the actions it runs turn to first; the callback
  // keeps the skeleton only, never the animation, which may be going.
  function hostile(name, skeleton) {
    return function () {
      if (depth > 4) return;
      ++depth;
      var before = world && world.currentSkeleton;
      if (world && skeleton) world.currentSkeleton = skeleton;
      try {
        for (var n = next() % 3; n >= 0 && more(); --n) act();
      } finally {
        if (world) world.currentSkeleton = before;
        --depth;
      }
    };
  }

  // ---- the spine managers' destroy callback, and listeners run by dying animations ----
  // The data manager's destroy callback (one per process) runs at the last use of a registration:
  // inside an animation's init, a cache the cache manager lets go, a renderer's teardown. Set to a
  // hostile function, it re-enters the managers as the input says next: re-initialise the animation
  // whose native call runs it (or another), build, remove or destroy caches, retain, dispose or
  // register data again. Animations share other animations' skeletons, so a sharer that lets go ends
  // its owner's teardown outside the collector (at the pool's drain, which the harness's frames and
  // the run's end-of-frame action do); the track listeners of that teardown do what the input says.
  function spineName() { return pick(['hero', 'other', 'hero', 'missing']); }
  // The animation whose native call runs the current callback, else any.
  function anySpine() {
    var current = world.current instanceof spine.SkeletonAnimation ? world.current : null;
    return current && next() % 2 ? current : any(world.spines);
  }
  // Skeletons kept by script: the way back to an animation dropped and torn down later.
  function keptSkeletons() { return world.skeletons || (world.skeletons = []); }
  function skeletonOf(a) {
    var skeleton = call(a, 'getSkeleton');
    if (skeleton) keptSkeletons().push(skeleton);
    return skeleton;
  }
  // Listeners script keeps (as a game's own code does) besides its animations' script objects, which
  // take theirs with them when collected: the listeners an animation torn down later still calls.
  function keptListeners() { return world.listeners || (world.listeners = []); }
  function sharingSpine() {
    var owner = anySpine() || makers[0]();
    var a = new spine.SkeletonAnimation();
    quietly(function () { a.initWithSkeleton(skeletonOf(owner), false, false, false); });
    listen(a);
    world.spines.push(a);
    var entry = play(owner);
    // The owner's own entries call back with the owner's skeleton as the one to turn to.
    var skeleton = skeletonOf(owner);
    ['setTrackEndListener', 'setTrackDisposeListener', 'setTrackInterruptListener'].forEach(function (name) {
      if (!entry || !(next() % 2)) return;
      var listener = hostile(name, skeleton);
      keptListeners().push(listener);
      quietly(function () { call(owner, name, entry, listener); });
    });
    return a;
  }
  makers.push(sharingSpine);
  var managerActions = [
    function destroyCallback() {
      var manager = spine.SkeletonDataMgr.getInstance();
      manager.setDestroyCallback(next() % 4 === 0 ? null : hostile('destroyCallback'));
    },
    function cacheManager() {
      var caches = spine.SkeletonCacheMgr, name = spineName(), uuid = uuidFor(name);
      switch (next() % 4) {
        case 0: caches.getInstance().buildSkeletonCache(uuid); break;
        case 1: caches.getInstance().removeSkeletonCache(uuid); break;
        case 2: caches.destroyInstance(); break;
        // A cache as the registration's last user, then let go.
        case 3: var m = caches.getInstance(); spineData(name); m.buildSkeletonCache(uuid); disposeData(name);
                pick([function () { m.removeSkeletonCache(uuid); }, function () { caches.destroyInstance(); }])();
                break;
      }
    },
    function dataUses() {
      var name = spineName();
      switch (next() % 4) {
        case 0: retainData(name); break;
        case 1: disposeData(name); break;
        case 2: spineData(name); break;
        case 3: disposeData(name); disposeData(name); break;
      }
    },
    function share() {
      var a = anySpine(), owner = any(world.spines);
      if (!a) return;
      var before = world.current;
      world.current = a;  // what the callbacks of this native call turn to
      try {
        switch (next() % 4) {
          case 0: call(a, 'initWithSkeleton', world.currentSkeleton && next() % 2 ? world.currentSkeleton
                       : next() % 2 ? skeletonOf(owner) : any(keptSkeletons()), false, false, false); break;
          case 1: call(a, 'initWithUUID', uuidFor(spineName())); break;  // a sharer lets its owner go
          case 2: spine.initSkeletonRenderer(a, uuidFor(spineName())); break;
          case 3: call(a, 'clearTracks'); break;
        }
      } finally {
        world.current = before;
      }
    },
    // Re-initialises the animation whose native call runs this callback (else any), as its
    // listeners and the destroy callback may.
    function reinitCurrent() {
      var a = anySpine();
      switch (next() % 3) {
        case 0: call(a, 'initWithUUID', uuidFor(spineName())); break;
        case 1: spine.initSkeletonRenderer(a, uuidFor(spineName())); break;
        case 2: call(a, 'initWithSkeleton', any(keptSkeletons()), false, false, false); break;
      }
    },
    // Takes the skeleton of the animation whose listener runs this callback (else one script kept)
    // into an animation, a new one or one there is.
    function adoptSkeleton() {
      var skeleton = world.currentSkeleton || any(keptSkeletons());
      var a = next() % 2 ? any(world.spines) : null;
      if (!a) {
        a = new spine.SkeletonAnimation();
        world.spines.push(a);
      }
      call(a, 'initWithSkeleton', skeleton, false, false, false);
    },
    function endOfFrame() {
      // Only between the run's own actions: natives hold nothing of script's then, as between frames.
      if (depth === 0 && typeof fuzzDrainPool === 'function') fuzzDrainPool();
    },
  ];
  actions.push.apply(actions, managerActions);
  var spineMakers = [makers[0], makers[1], sharingSpine];
  managerActions.push(
    function makeSpine() { pick(spineMakers)(); },
    function playOne() { play(anySpine()); },
    function dropAndCollect() {
      var obj = any(world.spines.concat(world.cached));
      dropEverywhere(obj);
      gc();
    });

  // The run's focus: every action, the attachments', or the managers' and sharing animations'.
  var focuses = [actions, attachmentActions, managerActions];

  // ---- DragonBones: the numbers scripts hand to natives ----
  // Every DragonBones setter that takes a length, count, rate or index (a cache frame rate, display
  // indices, z orders, frames and loops, layers, play and fade times, time scales, the data's frame
  // rate and loops, user data), fed an extreme number or an ordinary one, on the run's armatures, their
  // slots, animations, states and data, and on cached displays; each then advances what it changed, so
  // that what was taken is used. Changes to what outlives the run (the shared skeleton data, the
  // runtime's clock) are undone at the end of the action. These actions are a focus of their own too.
  var dbNumbers = [0, -1, 1, 2, 3, 24, 0x7fffffff, 0xffffffff, Math.pow(2, 32) + 1, Math.pow(2, 50), NaN,
                   Infinity, -Infinity, -1e300, 0.5, -2];
  function dbNumber() { return pick(dbNumbers); }
  function dbDisplay() {
    return any(world.displays) || makers.filter(function (m) { return m.name === 'dragonBonesDisplay'; })[0]();
  }
  function dbArmature() { return call(dbDisplay(), 'armature'); }
  function dbSlot(armature) { return any(call(armature, 'getSlots') || []); }
  function dbAnimation(armature) { return call(armature, 'getAnimation'); }
  // Sets obj[key] to a number, then puts the old value back once `use` ran (a refused one changed
  // nothing; one taken lives as long as the action).
  function dbWhile(obj, key, use) {
    if (!obj) return;
    var before = obj[key];
    try {
      obj[key] = dbNumber();
      use();
    } finally {
      quietly(function () { obj[key] = before; });
    }
  }
  function dbAdvance(armature) {
    call(armature, 'advanceTime', pick([0, 1 / 60, 0.5]));
    if (next() % 2) advance();
  }
  var dbNumberActions = [
    function cacheFrameRate() {
      var a = dbArmature();
      try {
        call(a, 'setCacheFrameRate', dbNumber());
        call(dbAnimation(a), 'play', animationName(), next() % 3);
        dbAdvance(a);
      } finally {
        call(a, 'setCacheFrameRate', 0);
      }
    },
    function displayData() {
      var a = dbArmature(), slot = dbSlot(a);
      switch (next() % 4) {
        case 0: call(slot, 'replaceDisplayData', null, dbNumber()); break;
        case 1: call(factory(), 'replaceDisplay', slot, null, dbNumber()); break;
        case 2: call(factory(), 'replaceSlotDisplay', 'hero', 'hero', 'body', 'tex', slot, dbNumber()); break;
        case 3: call(factory(), 'replaceSlotDisplay', 'hero', 'hero', 'weapon', 'sword', slot, dbNumber()); break;
      }
      dbAdvance(a);
    },
    function displayIndex() {
      var a = dbArmature(), slot = dbSlot(a);
      if (!slot) return;
      slot.displayIndex = dbNumber();
      if (next() % 2) call(slot, 'setDisplay', pick([slot, null, a]), pick([0, 1, 2]));
      dbAdvance(a);
    },
    function zOrder() {
      var a = dbArmature(), slot = dbSlot(a);
      if (!slot) return;
      if (next() % 2) slot._zOrder = dbNumber(); else call(slot, '_setZorder', dbNumber());
      dbAdvance(a);
    },
    function frames() {
      var a = dbArmature(), animation = dbAnimation(a), name = animationName();
      switch (next() % 7) {
        case 0: call(animation, 'gotoAndPlayByFrame', name, dbNumber(), dbNumber()); break;
        case 1: call(animation, 'gotoAndStopByFrame', name, dbNumber()); break;
        case 2: call(animation, 'gotoAndPlayByTime', name, dbNumber(), dbNumber()); break;
        case 3: call(animation, 'gotoAndStopByProgress', name, dbNumber()); break;
        case 4: call(animation, 'fadeIn', name, dbNumber(), dbNumber(), dbNumber(), 'g'); break;
        case 5: call(animation, 'play', name, dbNumber()); break;
        case 6: call(animation, 'playConfig', {animation: name, playTimes: dbNumber(), layer: dbNumber(),
                                               position: dbNumber(), duration: dbNumber(), timeScale: dbNumber(),
                                               weight: dbNumber(), fadeInTime: dbNumber(), fadeOutTime: dbNumber(),
                                               autoFadeOutTime: dbNumber(), fadeOutMode: dbNumber()}); break;
      }
      dbAdvance(a);
    },
    function state() {
      var a = dbArmature(), animation = dbAnimation(a);
      var s = call(animation, 'getLastAnimationState') || call(animation, 'play', animationName(), 0);
      if (!s) return;
      switch (next() % 3) {
        case 0: s[pick(['playTimes', 'timeScale', 'weight', 'autoFadeOutTime', 'fadeTotalTime'])] = dbNumber(); break;
        case 1: call(s, 'setCurrentTime', dbNumber()); break;
        case 2: call(s, 'fadeOut', dbNumber(), next() % 2 === 0); break;
      }
      dbAdvance(a);
    },
    function timeScale() {
      var a = dbArmature();
      switch (next() % 3) {
        case 0: dbWhile(dbAnimation(a), 'timeScale', function () { dbAdvance(a); }); break;
        case 1:
          try {
            call(factory(), 'setTimeScale', dbNumber());
            call(factory(), 'update', pick([1 / 60, 0.5]));
            call(any(world.cachedDisplays), 'update', pick([1 / 60, 0.5]));
          } finally {
            call(factory(), 'setTimeScale', 1);
          }
          break;
        case 2:
          var cached = any(world.cachedDisplays);
          call(cached, 'setTimeScale', dbNumber());
          call(cached, 'update', pick([1 / 60, 0.5]));
          break;
      }
    },
    function cachedPlay() {
      var cached = any(world.cachedDisplays) || makers.filter(function (m) { return m.name === 'cachedDisplay'; })[0]();
      call(cached, 'playAnimation', animationName(), dbNumber());
      call(cached, 'update', dbNumber());
      call(cached, 'update', 1 / 60);
    },
    function data() {
      var a = dbArmature(), data = call(a, 'getArmatureData');
      var walk = call(data, 'getAnimation', 'walk');
      var use = function () { call(dbAnimation(a), 'play', 'walk'); dbAdvance(a); };
      switch (next() % 4) {
        case 0: dbWhile(data, 'frameRate', use); break;
        case 1: dbWhile(walk, 'playTimes', use); break;
        case 2: dbWhile(walk, 'fadeInTime', use); break;
        case 3:
          var before = call(data, 'getUserData');
          try {
            call(data, 'setUserData', {ints: [dbNumber(), 1], floats: [dbNumber()], strings: ['x']});
            call(data, 'getUserData');
          } finally {
            call(data, 'setUserData', before);
          }
          break;
      }
    },
    function advanceBy() {
      var a = dbArmature();
      switch (next() % 3) {
        case 0: call(a, 'advanceTime', dbNumber()); break;
        case 1: call(factory(), 'update', dbNumber()); break;
        case 2: call(any(world.cachedDisplays), 'update', dbNumber()); break;
      }
    },
  ];
  actions.push(function dragonBonesNumbers() { pick(dbNumberActions)(); });
  focuses.push(dbNumberActions);

  // What runs did and what they threw, by name (the harness prints it when asked to log).
  global.fuzzStats = function () { return JSON.stringify(stats); };
  // The script side of native references, as a bundle's adapter provides it.
  jsb.registerNativeRef = function (owner, target) {
    if (!owner.__refs) Object.defineProperty(owner, '__refs', {value: []});
    owner.__refs.push(target);
  };
  jsb.unregisterNativeRef = function (owner, target) {
    var i = owner.__refs ? owner.__refs.indexOf(target) : -1;
    if (i >= 0) owner.__refs.splice(i, 1);
  };

  function emptyWorld(skeletons, listeners) {
    return {spines: [], cached: [], displays: [], cachedDisplays: [], effects: [], variants: [], sounds: [],
            particles: [], nodes: null, lights: [], glTargets: [],
            texture: null, gfxTexture: null, flow: null, root: null, scene: null, forward: null, uses: {},
            current: null, currentSkeleton: null, skeletons: skeletons, listeners: listeners};
  }
  // Gives back the run's own uses of its skeleton data and its caches; what animations still hold
  // goes with them.
  function giveBack() {
    giveBackGlTargets();
    var uses = world.uses;
    world.uses = {};
    Object.keys(uses).forEach(function (uuid) {
      quietly(function () { spine.SkeletonCacheMgr.getInstance().removeSkeletonCache(uuid); });
      for (var n = uses[uuid]; n > 0; --n) quietly(function () { spine.disposeSkeletonData(uuid); });
    });
  }

  global.fuzzRun = function (input) {
    ++runs;
    bytes = input;
    at = 0;
    budget = 200;
    depth = 0;
    world = emptyWorld([], []);
    // Each input starts without a callback that an earlier one set, at the global time scale of 1.
    spine.SkeletonDataMgr.getInstance().setDestroyCallback(null);
    spine.SkeletonAnimation.setGlobalTimeScale(1);
    var which = next() % focuses.length;
    focus = focuses[which];
    stats.focus[which] = (stats.focus[which] || 0) + 1;
    // The run's own actions; the rest of the input is the callbacks' after it.
    for (var steps = 1 + next() % 64; steps > 0 && more(); --steps) {
      try { act(); } catch (e) { /* a throw ends that action only */ }
    }
    // The callbacks after the run find an empty world but for the skeletons and listeners script kept.
    giveBack();
    world = emptyWorld(world.skeletons, world.listeners);
  };
  // After the harness's frames: the run's last uses go back and nothing of it is left to script.
  global.fuzzEnd = function () {
    if (world) giveBack();
    world = null;
  };
  // The harness's frames: the runtimes advance with nothing of the run left but what natives hold.
  global.fuzzFrame = function () {
    quietly(function () { middleware.MiddlewareManager.getInstance().update(1 / 60); });
    quietly(function () { middleware.MiddlewareManager.getInstance().render(1 / 60); });
    quietly(function () { factory().update(1 / 60); });
  };

  // ---- frame steps: time steps that are not numbers a frame can use ----
  // The calls that run a frame (the render flow's render over a root that draws, the middleware
  // manager's update and render, a particle system's render and update, the animations' updates) get a
  // step that is NaN, an infinity, negative or huge as often as an ordinary one. Particle systems hang
  // under the root, their live particles in colours that do not change over their lives (a change of
  // 0 times an infinite step is NaN), so that every frame's arithmetic reaches their colour bytes.
  function frameStep() { return pick([NaN, Infinity, -Infinity, 1e30, -1e30, -1, 3601, 1 / 60, 0]); }
  // A node registry with one unit, a root that draws and a node under it with a custom assembler: the
  // world's render flow renders that root from now on.
  function nodes() {
    if (world.nodes) return world.nodes;
    makers.filter(function (m) { return m.name === 'stage'; })[0]();
    var pool = new renderer.NodeMemPool(), n = 4;
    var u = {dirty: new Uint32Array(n), trs: new Float32Array(n * 10), local: new Float32Array(n * 16),
             world: new Float32Array(n * 16), parent: new Uint32Array(n * 2), z: new Int32Array(n),
             mask: new Uint32Array(n), opacity: new Uint8Array(n), is3D: new Uint8Array(n), node: new Uint8Array(n * 8),
             skew: new Float32Array(n * 2), common: new Uint16Array([0, 1]), signs: new Uint16Array(n * 2)};
    pool.updateCommonData(0, u.common, u.signs);
    pool.updateNodeData(0, u.dirty, u.trs, u.local, u.world, u.parent, u.z, u.mask, u.opacity, u.is3D, u.node, u.skew);
    function node(i, parent) {
      u.signs[i * 2 + 1] = 1;
      u.trs.set([0, 0, 0, 0, 0, 0, 1, 1, 1, 1], i * 10);
      u.opacity[i] = 255; u.mask[i] = 1; u.dirty[i] = 0x4 | 0x20 | 0x80;
      var p = new renderer.NodeProxy(0, i, 'n' + i, 'n' + i);
      if (parent) { u.parent[i * 2] = 0; u.parent[i * 2 + 1] = 0; }
      p.notifyUpdateParent();
      return p;
    }
    var root = node(0, null), leaf = node(1, root);
    leaf.setAssembler(new renderer.CustomAssembler());
    world.nodes = {pool: pool, arrays: u, root: root, leaf: leaf};
    world.root = root;
    return world.nodes;
  }
  function particleEffect() {
    var e = new renderer.EffectNative();
    e.init(effectRecord());
    return new renderer.EffectVariant(e);
  }
  makers.push(function particles() {
    var ps = new middleware.ParticleSimulator();
    ps.bindNodeProxy(nodes().leaf);
    ps.setEffect(particleEffect());
    ps.updateUVs([0, 1, 1, 1, 0, 0, 1, 0]);
    ps.setStartColorVar(0, 0, 0, 0);
    ps.setEndColorVar(0, 0, 0, 0);
    ps.setStartColor(255, 255, 255, 255);
    ps.setEndColor(255, 255, 255, 255);
    ps.life = pick([10, 0.05, 1e30]);
    ps.emissionRate = pick([0, 30, 1e6]);
    ps.totalParticles = pick([1, 8, 100]);
    ps.emitterMode = next() % 2;
    ps.startSize = 4;
    ps.endSize = -1;
    ps.setStopCallback(hostile('particleStop'));
    ps.setFinishedCallback(hostile('particleFinished'));
    ps.reset();
    ps.emitParticle({x: 1, y: 2, z: 0});
    ps.onEnable();
    world.particles.push(ps);
    return ps;
  });
  actions.push(function frameSteps() {
    var f = frameStep();
    switch (next() % 7) {
      case 0: middleware.MiddlewareManager.getInstance().update(f); break;
      case 1: middleware.MiddlewareManager.getInstance().render(f); break;
      case 2: world.flow.render(nodes().root, f); break;
      case 3: call(any(world.particles), 'render', f); break;
      case 4: call(any(world.particles), 'update', f); break;
      case 5: call(anyAnimated(), 'update', f); break;
      case 6: call(factory(), 'update', f); break;
    }
  });

  // ---- render targets: shadow maps, render textures, storage without pixels ----
  // Lights that cast shadows in the scene the world's render flow draws, each with its own shadow map
  // and depth buffer at a small side, a huge one or GL's largest (the stand-in's, llvmpipe's 16384);
  // cameras that draw into frame buffers of gfx textures without images and render buffers of any
  // size; a light's own shadow map given other storage by script; storage without pixels through
  // __gl. The GL stand-in has a memory of its own for all of it: what does not fit there is refused
  // and left without storage, and a clear or draw into a frame buffer that is not complete stops the
  // process. These actions draw from the focus of every action.
  var kRgba = 0x1908, kUnsignedByte = 0x1401, kTexture2D = 0x0DE1, kRenderbuffer = 0x8D41;
  var kDepth16 = 0x81A5, kRgba4 = 0x8056, kStencil8 = 0x8D48;
  function side() { return pick([16, 64, 2048, 8192, 16384, 16384, 65535]); }
  function drawScene() {
    var n = nodes();
    if (next() % 2) world.flow.render(n.root, 1 / 60);
    else world.forward.render(world.scene, 1 / 60);
  }
  function makeLight() {
    var n = nodes(), light = new renderer.Light();
    light.setType(pick([0, 2, 0, 1, 3]));
    light.setShadowType(pick([1, 2, 1, 0]));
    light.setShadowResolution(side());
    if (next() % 2) light.setNode({_proxy: n.root});
    world.scene.addLight(light);
    world.lights.push(light);
    return light;
  }
  // Texture options of a render texture: one level, without pixels.
  function emptyImage(width, height) {
    return {width: width, height: height, glInternalFormat: kRgba, glFormat: kRgba, glType: kUnsignedByte,
            images: [null]};
  }
  function giveBackGlTargets() {
    var targets = world.glTargets;
    world.glTargets = [];
    targets.forEach(function (t) {
      quietly(function () {
        if (t.texture) __gl.deleteTexture(t.texture);
        else __gl.deleteRenderbuffer(t.renderbuffer);
      });
    });
  }
  var targetActions = [
    function lights() {
      for (var n = 1 + next() % 8; n > 0; --n) makeLight();
      drawScene();
    },
    function shadows() {
      var light = any(world.lights) || makeLight();
      switch (next() % 3) {
        case 0: light.setShadowResolution(side()); break;
        case 1: light.setShadowType(pick([0, 1, 2])); break;
        case 2: world.scene.removeLight(light); drop(world.lights, light); break;
      }
      drawScene();
    },
    // The shadow map a light hands to script, given other storage: the light's frame buffer still has
    // it attached.
    function shadowMap() {
      var map = call(any(world.lights), 'getShadowMap'), s = side();
      if (!map) return;
      if (next() % 2) map.update(emptyImage(s, pick([s, side()])));
      else map.updateImage({level: 0, width: s, height: s});
      drawScene();
    },
    function renderTexture() {
      var device = gfx.Device.getInstance(), w = side(), h = pick([w, w, side()]);
      var color = new gfx.Texture2D();
      color.init(device, emptyImage(w, h));
      var depth = new gfx.RenderBuffer();
      depth.init(device, pick([kDepth16, kDepth16, kStencil8, kRgba4]), pick([w, side()]), h);
      var frameBuffer = new gfx.FrameBuffer();
      frameBuffer.init(device, w, h, next() % 3 ? {colors: [color], depth: depth} : {colors: [depth]});
      var camera = new renderer.Camera();
      camera.setFrameBuffer(frameBuffer);
      camera.setStages(['opaque']);
      camera.setClearFlags(pick([7, 3, 1]));
      nodes();
      world.scene.addCamera(camera);
      drawScene();
    },
    function glStorage() {
      var w = side(), h = pick([w, side()]);
      if (next() % 2) {
        var texture = __gl.createTexture();
        __gl.bindTexture(kTexture2D, texture);
        __gl.texImage2D(kTexture2D, 0, kRgba, w, h, 0, kRgba, kUnsignedByte, null, 4);  // the last: unpack alignment
        world.glTargets.push({texture: texture});
      } else {
        var renderbuffer = __gl.createRenderbuffer();
        __gl.bindRenderbuffer(kRenderbuffer, renderbuffer);
        __gl.renderbufferStorage(kRenderbuffer, pick([kDepth16, kRgba4, kStencil8]), w, h);
        world.glTargets.push({renderbuffer: renderbuffer});
      }
      if (next() % 3 === 0) giveBackGlTargets();
    },
    drawScene,
  ];
  actions.push(function renderTargets() { pick(targetActions)(); });

  // ---- spine numbers: lengths, indices, counts, rates and times; event keys ----
  // A focus of its own. Every setter of a spine object that takes a length, an index, a count, a rate
  // or a time gets a number at the edges (0, -1, 2^31 - 1, 2^32 - 1, 2^50, not a number, the
  // infinities, huge negatives) or one just past what it names (the rig has 7 bones and 7 slots),
  // then everything that reads it runs: the bounds, the animations and their frames, the bakes (with
  // the clipping) of cached players. Event keys are replaced from the listeners that hear them (the
  // rig's animation "all" fires three in one step), with events of their own skeleton data or of a
  // donor's, which the run then lets go while the keys are read and played. The focus is the last
  // one: the corpus inputs it found begin with 39, which picks the last of four focuses or of five.
  function edge() {
    return pick([0, -1, 1, 2, 6, 7, 8, 2147483647, 4294967295, Math.pow(2, 50), NaN, Infinity, -Infinity, -1e300,
                 1e30, -2147483648, 0.5]);
  }
  function anyRigAnimation() { return any(rigAnimations()) || makeRig(); }
  function anyRigTimeline() {
    var data = rig(), animation = data && data.findAnimation('all');
    return animation ? any(animation.getTimelines()) : null;
  }
  function eventKeysOf(data) {
    var animation = data && pick(data.getAnimations());
    var found = animation ? animation.getTimelines().filter(function (t) { return t instanceof spine.EventTimeline; }) : [];
    return found[0] || null;
  }
  // A skeleton data of the run's own that nothing plays: its events go when the run lets it go.
  function donor() { return world.donor || (world.donor = spineData('donor') || null); }
  function letDonorGo() {
    if (!world.donor) return;
    var uuid = uuidFor('donor');
    for (var n = world.uses[uuid] || 0; n > 0; --n) disposeData('donor');
    world.donor = null;
  }
  // What reads the numbers: bounds, steps and frames of the rig's animations, bakes of its players.
  function readNumbers() {
    anyRigAnimation();
    rigAnimations().forEach(function (o) { call(o, 'getBoundingBox'); });
    drawRigs();
    middleware.MiddlewareManager.getInstance().update(pick([1 / 60, 0.3]));
    middleware.MiddlewareManager.getInstance().render(1 / 60);
  }
  // Every event key's event and its data, as a game reads what it keyed.
  function readEventKeys() {
    [rig(), world.donor].forEach(function (data) {
      var keys = eventKeysOf(data);
      if (keys) keys.getEvents().forEach(function (e) { call(call(e, 'getData'), 'getName'); call(e, 'getIntValue'); });
    });
  }
  var numberActions = [
    makeRig,
    function vertexLength() {
      var e = any(entries());
      call(e && e.skin.getAttachment(e.slot, e.name), 'setWorldVerticesLength', edge());
      readNumbers();
    },
    function timelineIndex() {
      call(anyRigTimeline(), pick(['setSlotIndex', 'setBoneIndex']), edge());
      readNumbers();
    },
    function curve() {
      var t = anyRigTimeline(), i = edge();
      switch (next() % 5) {
        case 0: call(t, 'setCurve', i, 0.25, 0, 0.75, 1); break;
        case 1: call(t, 'setLinear', i); break;
        case 2: call(t, 'setStepped', i); break;
        case 3: call(t, 'getCurvePercent', i, 0.5); break;
        case 4: call(t, 'getCurveType', i); break;
      }
      readNumbers();
    },
    function key() {
      var t = anyRigTimeline(), i = edge(), v = edge();
      if (t instanceof spine.EventTimeline) call(t, 'setFrame', i, any(t.getEvents()));
      else if (t instanceof spine.AttachmentTimeline) call(t, 'setFrame', i, v, pick(['body', '', 'armMesh']));
      else if (t instanceof spine.TwoColorTimeline) call(t, 'setFrame', i, v, 1, 1, 1, 1, 0, 0, 0);
      else if (t instanceof spine.ColorTimeline) call(t, 'setFrame', i, v, 1, 1, 1, 1);
      else if (t instanceof spine.IkConstraintTimeline) call(t, 'setFrame', i, v, 1, 0, -1, true, false);
      else if (t instanceof spine.TransformConstraintTimeline) call(t, 'setFrame', i, v, 1, 1, 1, 1);
      else if (t instanceof spine.PathConstraintPositionTimeline) call(t, 'setFrame', i, v, edge());
      else if (t instanceof spine.TranslateTimeline) call(t, 'setFrame', i, v, edge(), edge());
      else call(t, 'setFrame', i, v, edge());
      readNumbers();
    },
    function skinIndex() {
      var skin = anySkin(), slot = edge();
      switch (next() % 5) {
        case 0: call(skin, 'setAttachment', slot, pick(['body', 'extra']), anyNamed()); break;
        case 1: call(skin, 'getAttachment', slot, 'body'); break;
        case 2: call(skin, 'removeAttachment', slot, pick(['body', 'armMesh'])); break;
        case 3: call(skin, 'findNamesForSlot', slot, []); break;
        case 4: call(skin, 'findAttachmentsForSlot', slot, []); break;
      }
      call(call(anyRigAnimation(), 'getSkeleton'), 'getAttachment', slot, 'body');
      readNumbers();
    },
    function track() {
      var o = any(world.spines) || anyRigAnimation(), state = call(o, 'getState'), t = edge();
      var name = pick(['all', 'walk', 'idle']), loop = next() % 2 === 0;
      switch (next() % 8) {
        case 0: call(o, 'setAnimation', t, name, loop); break;
        case 1: call(o, 'addAnimation', t, name, loop, edge()); break;
        case 2: call(o, 'setEmptyAnimation', t, edge()); break;
        case 3: call(o, 'addEmptyAnimation', t, edge(), edge()); break;
        case 4: call(o, pick(['getCurrent', 'clearTrack']), t); break;
        case 5: call(state, 'setAnimation', t, name, loop); break;
        case 6: call(state, 'addEmptyAnimation', t, edge(), edge()); break;
        case 7: call(state, pick(['getCurrent', 'clearTrack']), t); break;
      }
      readNumbers();
    },
    function rate() {
      var o = anyRigAnimation(), s = edge();
      switch (next() % 6) {
        case 0: call(o, 'setTimeScale', s); break;
        case 1: call(any(world.cached), 'setTimeScale', s); break;
        case 2: spine.SkeletonAnimation.setGlobalTimeScale(s); break;
        case 3: call(call(o, 'getState'), 'setTimeScale', s); break;
        case 4: call(call(o, 'getCurrent', 0), 'setTimeScale', s); break;
        case 5: call(rig(), 'setFps', s); break;
      }
      readNumbers();
    },
    function times() {
      var o = anyRigAnimation();
      var entry = call(o, 'getCurrent', 0) || call(o, 'setAnimation', 0, 'all', next() % 2 === 0);
      call(entry, pick(['setAnimationLast', 'setAnimationStart', 'setAnimationEnd', 'setTrackTime', 'setTrackEnd',
                        'setDelay', 'setMixDuration', 'setMixTime', 'setAlpha', 'setEventThreshold',
                        'setAttachmentThreshold', 'setDrawOrderThreshold']), edge());
      readNumbers();
    },
    function step() {
      var o = any(rigAnimations().concat(world.spines, world.cached)), f = edge();
      switch (next() % 4) {
        case 0: call(o, 'update', f); break;
        case 1: call(call(o, 'getState'), 'update', f); break;
        case 2: call(call(o, 'getSkeleton'), 'update', f); break;
        case 3: call(call(o, 'findAnimation', 'all'), 'setDuration', f); break;
      }
      readNumbers();
    },
    function others() {
      var o = anyRigAnimation(), skeleton = call(o, 'getSkeleton'), data = rig();
      switch (next() % 6) {
        case 0: call(any((data && data.getIkConstraints()) || []), 'setOrder', edge()); break;
        case 1: call(o, 'setSlotsRange', edge(), edge()); break;
        case 2: call(anyMesh(), pick(['setHullLength', 'setRegionDegrees']), edge()); break;
        case 3: call(any(call(skeleton, 'getPathConstraints') || []), pick(['setSpacing', 'setPosition']), edge()); break;
        case 4: var v = new spine.VertexEffectDelegate(); call(v, 'initSwirlWithPow', edge(), edge());
                call(o, 'setVertexEffectDelegate', v); break;
        case 5: call(any(call(skeleton, 'getIkConstraints') || []), 'setBendDirection', edge()); break;
      }
      readNumbers();
    },
    // An event key of the rig (or the donor) takes an event of its own data or of another's.
    function eventKey() {
      var keys = eventKeysOf(next() % 4 ? rig() : donor());
      var from = eventKeysOf(pick([rig(), donor(), rig()]));
      call(keys, 'setFrame', pick([0, 1, 2, edge()]), from ? any(from.getEvents()) : null);
      readEventKeys();
    },
    // A listener that reads what it hears, as a game's does, then does what the input says.
    function hearEvents() {
      var o = anyRigAnimation(), then = hostile('eventKeys');
      keptListeners().push(then);
      call(o, 'setEventListener', function (entry, event) {
        call(call(event, 'getData'), 'getName');
        then();
      });
      call(o, 'setAnimation', 0, 'all', next() % 2 === 0);
      call(o, 'update', pick([0.15, 0.3, 1.5]));
    },
    function donorGoes() {
      letDonorGo();
      gc();
      readEventKeys();
      readNumbers();
    },
  ];
  focuses.push(numberActions);
})(this);
