// The script side of fuzz_script_callbacks. run(bytes) reads the input as a program: each byte picks
// what to make or do next (a spine or DragonBones animation, a cached one, an effect and a variant, a
// sound, a node tree with a render flow), and every callback a script can set (listeners, track
// listeners, event callbacks, finish and load callbacks, getters of arguments) does, when it runs, the
// next thing the input says: re-initialise, dispose or drop its object and collect, destroy the
// managers, switch to a missing animation, advance the runtimes or render the stage from inside, hand
// one owner's objects to another, or throw. Globals the harness sets: SPINE_JSON, SPINE_ATLAS,
// RIG_JSON, RIG_ATLAS, DB_JSON, SOUND.
(function (global) {
  'use strict';
  var bytes = [];
  var at = 0;
  var budget = 0;  // actions left in this run: callbacks that trigger each other end
  var depth = 0;   // callbacks inside callbacks
  var world = null;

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
  function spineData(uuid) {
    return spine.initSkeletonData(uuid, SPINE_JSON, SPINE_ATLAS, {'hero.png': middlewareTexture()}, 1);
  }
  function factory() { return dragonBones.EngineFactory.getInstance(); }
  function dbData() {
    var f = factory();
    if (!call(f, 'getDragonBonesData', 'hero')) call(f, 'parseDragonBonesDataByPath', DB_JSON, 'hero');
    return f;
  }

  var makers = [
    function spineAnimation() {
      var uuid = pick(['hero', 'other']);
      spineData(uuid);
      var a = new spine.SkeletonAnimation();
      spine.initSkeletonRenderer(a, uuid);
      call(a, 'onEnable');
      listen(a);
      world.spines.push(a);
      return a;
    },
    function cachedSpine() {
      var uuid = pick(['hero', 'other']);
      spineData(uuid);
      var c = new spine.SkeletonCacheAnimation(uuid, next() % 2 === 0);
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
    [world.spines, world.cached, world.displays, world.cachedDisplays, world.effects, world.variants]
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
    var uuid = pick(['hero', 'other']);
    if (obj instanceof spine.SkeletonAnimation) {
      switch (next() % 4) {
        case 0: spine.initSkeletonRenderer(obj, uuid); break;
        case 1: call(obj, 'initWithUUID', uuid); break;
        case 2: spine.disposeSkeletonData(uuid); spineData(uuid); call(obj, 'initWithUUID', uuid); break;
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
      case 5: spine.disposeSkeletonData(pick(['hero', 'other'])); break;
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
  // a point) plays beside the hero. The run keeps script names of skins, attachments (theirs, copies
  // and linked meshes made from them) and deform timelines, lets skins drop attachments, links them to
  // each other, copies skins, shows what is left and reads every link, while animations draw and cached
  // ones bake. Self-contained: one maker and one action added to the lists above.
  (function attachmentsBlock() {
    function rigData() {
      if (typeof RIG_JSON !== 'string') return null;
      return spine.initSkeletonData('rig', RIG_JSON, RIG_ATLAS, {'fixture.png': middlewareTexture()}, 1);
    }
    function names() {
      if (!world.named) world.named = {skins: [], attachments: [], timelines: []};
      return world.named;
    }
    function anyData() { return call(call(any([].concat(world.spines, world.cached)), 'getSkeleton'), 'getData'); }
    function anyNamed() { return any(names().attachments); }
    function anyMesh() {
      var meshes = names().attachments.filter(function (a) { return a instanceof spine.MeshAttachment; });
      return any(meshes);
    }
    function anyVertex() {
      return any(names().attachments.filter(function (a) { return a instanceof spine.VertexAttachment; }));
    }
    function keep(attachment) { if (attachment) names().attachments.push(attachment); }
    // What a skeleton data names now: a skin, the attachments of one of its slots, its deform timelines.
    function learn() {
      var data = anyData();
      if (!data) return;
      var n = names();
      var skin = pick(data.getSkins());
      if (!skin) return;
      n.skins.push(skin);
      var slot = next() % Math.max(1, data.getSlots().length);
      var found = [];
      skin.findAttachmentsForSlot(slot, found);
      found.forEach(function (a) { keep(a); });
      data.getAnimations().forEach(function (animation) {
        animation.getTimelines().forEach(function (t) { if (t instanceof spine.DeformTimeline) n.timelines.push(t); });
      });
    }
    function removeFromSkin() {
      var data = anyData(), skin = any(names().skins);
      if (!data || !skin) return;
      var slot = next() % Math.max(1, data.getSlots().length);
      var found = [];
      skin.findNamesForSlot(slot, found);
      var name = pick(found);
      if (name !== null) skin.removeAttachment(slot, name);
    }
    function link() {
      var n = names();
      switch (next() % 6) {
        case 0: call(anyMesh(), 'setParentMesh', pick([null, anyMesh(), anyMesh()])); break;
        case 1: call(anyVertex(), 'setDeformAttachment', pick([null, anyVertex(), anyVertex()])); break;
        case 2: call(anyVertex(), 'copyTo', anyVertex()); break;
        case 3: call(any(n.timelines), 'setAttachment', anyVertex()); break;
        case 4: call(any(n.skins), 'setAttachment', next() % 8, pick(['armMesh', 'body', 'gun', 'x']), anyNamed()); break;
        case 5: call(any(n.skins), pick(['copySkin', 'addSkin', 'copySkin']), any(n.skins)); break;
      }
    }
    // Reads every link of an attachment or a timeline, and copies from it.
    function readLinks() {
      var a = anyNamed(), t = any(names().timelines);
      [call(a, 'getParentMesh'), call(a, 'getDeformAttachment'), call(t, 'getAttachment'), a].forEach(function (x) {
        call(x, 'getName');
        call(x, 'getVertices');
        call(x, 'getTriangles');
        call(x, 'getRefCount');
      });
      call(t, 'getPropertyId');
      switch (next() % 3) {
        case 0: keep(call(a, 'copy')); break;
        case 1: keep(call(a, 'newLinkedMesh')); break;
        case 2: keep(call(call(a, 'getParentMesh'), 'copy')); break;
      }
    }
    // Shows named skins and attachments on the animations, then draws or bakes.
    function show() {
      var o = any([].concat(world.spines, world.cached)), n = names();
      var skin = any(n.skins);
      switch (next() % 4) {
        case 0: call(o, 'setSkin', String(call(skin, 'getName'))); break;
        case 1: call(call(o, 'getSkeleton'), 'setSkin', skin); break;
        case 2: call(o, 'setAttachment', pick(['arm', 'gunSlot', 'body', 'clip']), pick(['armMesh', 'gun', 'body', 'clip'])); break;
        case 3: call(pick(call(call(o, 'getSkeleton'), 'getSlots') || []), 'setAttachment', anyNamed()); break;
      }
      advance();
    }
    function forget() {
      var n = names();
      [n.skins, n.attachments, n.timelines].forEach(function (list) {
        if (list.length && next() % 2) list.splice(next() % list.length, 1 + next() % 3);
      });
      gc();
    }

    makers.push(function spineRig() {
      if (!rigData()) return null;
      var o;
      if (next() % 2) {
        o = new spine.SkeletonAnimation();
        spine.initSkeletonRenderer(o, 'rig');
        world.spines.push(o);
      } else {
        o = new spine.SkeletonCacheAnimation('rig', next() % 2 === 0);
        call(o, 'beginSchedule');
        world.cached.push(o);
      }
      call(o, 'onEnable');
      listen(o);
      return o;
    });
    actions.push(function attachments() {
      pick([learn, learn, removeFromSkin, link, readLinks, show, forget])();
    });
  })();

  var stats = {actions: {}, thrown: {}};
  function act() {
    if (!more()) return;
    --budget;
    var action = pick(actions);
    stats.actions[action.name] = (stats.actions[action.name] || 0) + 1;
    try {
      action();
    } catch (e) {
      var what = String(e && e.message).slice(0, 80);
      stats.thrown[what] = (stats.thrown[what] || 0) + 1;
      throw e;
    }
  }

  // A callback that does the next few actions of the input, then returns or throws.
  function hostile(name) {
    return function () {
      if (depth > 4) return;
      ++depth;
      try {
        for (var n = next() % 3; n >= 0 && more(); --n) act();
      } finally {
        --depth;
      }
    };
  }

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

  global.fuzzRun = function (input) {
    bytes = input;
    at = 0;
    budget = 200;
    depth = 0;
    world = {spines: [], cached: [], displays: [], cachedDisplays: [], effects: [], variants: [], sounds: [],
             texture: null, gfxTexture: null, flow: null, root: null};
    while (more()) {
      try { act(); } catch (e) { /* a throw ends that action only */ }
    }
    world = null;
  };
  // The harness's frames: the runtimes advance with nothing of the run left but what natives hold.
  global.fuzzFrame = function () {
    quietly(function () { middleware.MiddlewareManager.getInstance().update(1 / 60); });
    quietly(function () { middleware.MiddlewareManager.getInstance().render(1 / 60); });
    quietly(function () { factory().update(1 / 60); });
  };

  // ---- the spine managers' destroy callback, and listeners run by dying animations ----
  // The data manager's destroy callback (one per process) runs at the last use of a registration:
  // inside an animation's init, a cache the cache manager lets go, a renderer's teardown. Set to a
  // hostile function, it re-enters the managers as the input says next: re-initialise animations,
  // build, remove or destroy caches, retain, dispose or register data again. Animations share other
  // animations' skeletons, so a sharer that lets go ends its owner's teardown outside the collector
  // (at the pool's drain, which the harness offers between actions of the run, as between frames);
  // the track listeners of that teardown do what the input says too.
  function spineUuid() { return pick(['hero', 'other', 'hero', 'missing']); }
  function anySpine() { return any(world.spines); }
  // Skeletons kept by script: the way back to an animation dropped and torn down later.
  function keptSkeletons() { return world.skeletons || (world.skeletons = []); }
  function skeletonOf(a) {
    var skeleton = call(a, 'getSkeleton');
    if (skeleton) keptSkeletons().push(skeleton);
    return skeleton;
  }
  makers.push(function sharingSpine() {
    var owner = anySpine();
    var a = new spine.SkeletonAnimation();
    quietly(function () { a.initWithSkeleton(skeletonOf(owner), false, false, false); });
    listen(a);
    world.spines.push(a);
    play(owner);
    return a;
  });
  actions.push(
    function destroyCallback() {
      var manager = spine.SkeletonDataMgr.getInstance();
      manager.setDestroyCallback(next() % 4 === 0 ? null : hostile('destroyCallback'));
    },
    function cacheManager() {
      var caches = spine.SkeletonCacheMgr;
      switch (next() % 4) {
        case 0: caches.getInstance().buildSkeletonCache(spineUuid()); break;
        case 1: caches.getInstance().removeSkeletonCache(spineUuid()); break;
        case 2: caches.destroyInstance(); break;
        case 3: var m = caches.getInstance(); m.buildSkeletonCache(spineUuid()); spine.disposeSkeletonData(spineUuid());
                m.removeSkeletonCache(spineUuid()); break;
      }
    },
    function dataUses() {
      var uuid = spineUuid();
      switch (next() % 4) {
        case 0: spine.retainSkeletonData(uuid); break;
        case 1: spine.disposeSkeletonData(uuid); break;
        case 2: spineData(uuid); break;
        case 3: spine.disposeSkeletonData(uuid); spine.disposeSkeletonData(uuid); break;
      }
    },
    function share() {
      var a = anySpine(), owner = anySpine();
      if (!a) return;
      switch (next() % 4) {
        case 0: call(a, 'initWithSkeleton', next() % 2 ? skeletonOf(owner) : any(keptSkeletons()), false, false, false); break;
        case 1: call(a, 'initWithUUID', spineUuid()); break;  // a sharer lets its owner go
        case 2: spine.initSkeletonRenderer(a, spineUuid()); break;
        case 3: call(a, 'clearTracks'); break;
      }
    },
    function endOfFrame() {
      // Only between the run's own actions: natives hold nothing of script's then, as between frames.
      if (depth === 0 && typeof fuzzDrainPool === 'function') fuzzDrainPool();
    });
  (function () {
    var run = global.fuzzRun;
    global.fuzzRun = function (input) {
      // Each input starts without a callback that an earlier one set.
      spine.SkeletonDataMgr.getInstance().setDestroyCallback(null);
      run(input);
    };
  })();
})(this);
