// A small scene layer over the host's node memory and render flow: what a game's engine layer does with
// the `renderer` classes. Nodes keep their state in typed arrays grouped into units that the host
// registers once and reads in place; each node has a native proxy; a node that draws carries an
// assembler (a sprite or a mask) whose vertices live in typed arrays too, or a custom assembler that the
// host fills: a particle emitter (`middleware.ParticleSimulator`) or a TrueType label
// (`jsb.LabelRenderer`). Once per frame the stage hands its root to the render flow, which runs the
// emitters, computes every matrix, batches the sprites and draws them.
var SceneLayer = (function () {
    var UNIT_SLOTS = 256;
    var FLAG = {LOCAL: 0x4, WORLD: 0x8, OPACITY: 0x20, RENDER: 0x80, POST_RENDER: 0x200, REORDER: 0x20000000};
    var NO_PARENT = 0xFFFFFFFF;
    var GL = {FLOAT: 5126, UNSIGNED_BYTE: 5121, RGBA: 6408, CLAMP_TO_EDGE: 33071, FUNC_ADD: 32774,
              SRC_ALPHA: 770, ONE_MINUS_SRC_ALPHA: 771, ALWAYS: 519, KEEP: 7680};

    var VERTEX_SHADER = [
        'attribute vec2 a_position;', 'attribute vec2 a_uv0;', 'attribute vec4 a_color;',
        'uniform mat4 cc_matViewProj;', 'uniform mat4 cc_matWorld;',
        'varying vec2 v_uv;', 'varying vec4 v_color;',
        'void main() {',
        '  gl_Position = cc_matViewProj * cc_matWorld * vec4(a_position, 0.0, 1.0);',
        '  v_uv = a_uv0;', '  v_color = a_color;',
        '}'].join('\n');
    var FRAGMENT_SHADER = [
        'precision mediump float;', 'uniform sampler2D mainTexture;',
        'varying vec2 v_uv;', 'varying vec4 v_color;',
        'void main() {',
        '  vec4 c = v_color * texture2D(mainTexture, v_uv);',
        '#ifdef ALPHA_TEST',
        '  if (c.a < 0.5) discard;',
        '#endif',
        '  gl_FragColor = c;',
        '}'].join('\n');
    // Labels: the glyph atlas holds coverage in alpha; the vertex colour gives the rest.
    var LABEL_FRAGMENT_SHADER = [
        'precision mediump float;', 'uniform sampler2D texture;',
        'varying vec2 v_uv;', 'varying vec4 v_color;',
        'void main() {',
        '  gl_FragColor = vec4(v_color.rgb, v_color.a * texture2D(texture, v_uv).a);',
        '}'].join('\n');

    // ---- node memory: units of typed arrays, registered with the host once ----

    function Unit(pool, id) {
        var n = UNIT_SLOTS;
        this.id = id;
        this.dirty = new Uint32Array(n);
        this.trs = new Float32Array(n * 10);
        this.localMat = new Float32Array(n * 16);
        this.worldMat = new Float32Array(n * 16);
        this.parent = new Uint32Array(n * 2);
        this.zOrder = new Int32Array(n);
        this.cullingMask = new Uint32Array(n);
        this.opacity = new Uint8Array(n);
        this.is3D = new Uint8Array(n);
        this.node = new Uint8Array(n * 8);
        this.skew = new Float32Array(n * 2);
        this.common = new Uint16Array([0, 1]);
        this.signs = new Uint16Array(n * 2);
        this.used = 0;
        pool.updateCommonData(id, this.common, this.signs);
        pool.updateNodeData(id, this.dirty, this.trs, this.localMat, this.worldMat, this.parent, this.zOrder,
                            this.cullingMask, this.opacity, this.is3D, this.node, this.skew);
    }

    function NodeMemory() {
        this.pool = new renderer.NodeMemPool();
        this.units = [];
    }
    NodeMemory.prototype.allocate = function () {
        var unit = this.units[this.units.length - 1];
        if (!unit || unit.used === UNIT_SLOTS) {
            unit = new Unit(this.pool, this.units.length);
            this.units.push(unit);
        }
        return {unit: unit, index: unit.used++};
    };

    // ---- nodes ----

    var nextNodeId = 0;

    function Node(memory, name) {
        var slot = memory.allocate();
        var u = slot.unit, i = slot.index;
        this.unit = u;
        this.index = i;
        this.children = [];
        this.parentNode = null;
        u.signs[i * 2 + 1] = 1;
        u.trs.set([0, 0, 0, 0, 0, 0, 1, 1, 1, 1], i * 10);
        u.opacity[i] = 255;
        u.cullingMask[i] = 1;
        u.dirty[i] = FLAG.LOCAL | FLAG.OPACITY;
        this.proxy = new renderer.NodeProxy(u.id, i, 'node' + (nextNodeId++), name || '');
        this.proxy._owner = this;
        u.parent[i * 2] = NO_PARENT;
        u.parent[i * 2 + 1] = NO_PARENT;
        this.proxy.notifyUpdateParent();
    }
    Node.prototype.setPosition = function (x, y) {
        var t = this.index * 10;
        this.unit.trs[t] = x;
        this.unit.trs[t + 1] = y;
        this.unit.dirty[this.index] |= FLAG.LOCAL;
    };
    // Degrees about z.
    Node.prototype.setRotation = function (degrees) {
        var half = degrees * Math.PI / 360, t = this.index * 10;
        this.unit.trs[t + 5] = Math.sin(half);
        this.unit.trs[t + 6] = Math.cos(half);
        this.unit.dirty[this.index] |= FLAG.LOCAL;
    };
    Node.prototype.setScale = function (s) {
        var t = this.index * 10;
        this.unit.trs[t + 7] = s;
        this.unit.trs[t + 8] = s;
        this.unit.dirty[this.index] |= FLAG.LOCAL;
    };
    Node.prototype.setOpacity = function (opacity) {
        this.unit.opacity[this.index] = opacity;
        this.unit.dirty[this.index] |= FLAG.OPACITY;
    };
    Node.prototype.setZOrder = function (z) {
        this.unit.zOrder[this.index] = z;
        if (this.parentNode) this.parentNode.unit.dirty[this.parentNode.index] |= FLAG.REORDER;
    };
    Node.prototype.addChild = function (child) {
        child.parentNode = this;
        this.children.push(child);
        child.unit.parent[child.index * 2] = this.unit.id;
        child.unit.parent[child.index * 2 + 1] = this.index;
        child.proxy.notifyUpdateParent();
        return child;
    };
    // Binds what the node draws with; the node draws from then on.
    Node.prototype.setRenderer = function (component, postRender) {
        this.component = component;
        this.proxy.setAssembler(component.assembler);
        this.unit.dirty[this.index] |= FLAG.RENDER | (postRender ? FLAG.POST_RENDER : 0);
        if (component.attach) component.attach(this);
    };

    // ---- textures and materials ----

    function Texture(device, width, height, pixels) {
        this.width = width;
        this.height = height;
        this.native = new gfx.Texture2D();
        this.native.init(device, {width: width, height: height, images: [pixels], glInternalFormat: GL.RGBA,
                                  glFormat: GL.RGBA, glType: GL.UNSIGNED_BYTE, minFilter: 1, magFilter: 1,
                                  wrapS: GL.CLAMP_TO_EDGE, wrapT: GL.CLAMP_TO_EDGE});
    }

    var nextMaterialHash = 1;

    // An effect of one program (the sprite program unless options.program names another) with one
    // texture property (options.textureName, else mainTexture); sprites of one material batch together.
    // A label's material has no texture: the host sets each atlas page's.
    function Material(texture, options) {
        options = options || {};
        var defines = {};
        if (options.alphaTest) defines.ALPHA_TEST = true;
        var textureName = options.textureName || 'mainTexture';
        var properties = {};
        properties[textureName] = {name: textureName, type: 29, size: 1, value: texture ? texture.native : null};
        var effect = new renderer.EffectNative();
        effect.init([{_passes: [{
            _programName: options.program || 'sprite', _stage: 'opaque', _cullMode: 0,
            _properties: properties,
            _defines: defines, _blend: true, _blendEq: GL.FUNC_ADD, _blendSrc: GL.SRC_ALPHA,
            _blendDst: GL.ONE_MINUS_SRC_ALPHA, _blendAlphaEq: GL.FUNC_ADD, _blendSrcAlpha: GL.SRC_ALPHA,
            _blendDstAlpha: GL.ONE_MINUS_SRC_ALPHA, _blendColor: 0xFFFFFFFF, _depthTest: false,
            _depthWrite: false, _depthFunc: GL.ALWAYS,
            _stencilFuncFront: GL.ALWAYS, _stencilRefFront: 0, _stencilMaskFront: 255, _stencilFailOpFront: GL.KEEP,
            _stencilZFailOpFront: GL.KEEP, _stencilZPassOpFront: GL.KEEP, _stencilWriteMaskFront: 255,
            _stencilFuncBack: GL.ALWAYS, _stencilRefBack: 0, _stencilMaskBack: 255, _stencilFailOpBack: GL.KEEP,
            _stencilZFailOpBack: GL.KEEP, _stencilZPassOpBack: GL.KEEP, _stencilWriteMaskBack: 255}]}]);
        this.texture = texture;
        this.effect = effect;
        this.variant = new renderer.EffectVariant(effect);
        this.variant.updateHash(nextMaterialHash++);
    }

    var spriteFormat = null;
    function vertexFormat() {
        if (!spriteFormat) {
            spriteFormat = new gfx.VertexFormatNative([
                {name: 'a_position', type: GL.FLOAT, num: 2}, {name: 'a_uv0', type: GL.FLOAT, num: 2},
                {name: 'a_color', type: GL.UNSIGNED_BYTE, num: 4, normalize: true}]);
        }
        return spriteFormat;
    }

    // ---- sprites and masks ----

    // The quad of a texture frame {x, y, w, h} (pixels, top row first) over the local rectangle
    // [l, r] x [b, t], tinted; `assembler` is a SimpleSprite2D or a class derived from it.
    function fillQuad(assembler, material, frame, rect, tint) {
        var vertices = new Float32Array(20), bytes = new Uint8Array(vertices.buffer);
        var u0 = frame.x / material.texture.width, u1 = (frame.x + frame.w) / material.texture.width;
        var v0 = frame.y / material.texture.height, v1 = (frame.y + frame.h) / material.texture.height;
        var uvs = [u0, v1, u1, v1, u0, v0, u1, v0];
        var color = tint || [255, 255, 255, 255];
        for (var v = 0; v < 4; v++) {
            vertices[v * 5 + 2] = uvs[v * 2];
            vertices[v * 5 + 3] = uvs[v * 2 + 1];
            bytes.set(color, v * 20 + 16);
        }
        var meshes = new renderer.RenderDataList();
        meshes.updateMesh(0, vertices, new Uint16Array([0, 1, 2, 1, 3, 2]));
        assembler.setVertexFormat(vertexFormat());
        assembler.setRenderDataList(meshes);
        assembler.setLocalData(new Float32Array(rect));
        var dirty = new Uint32Array([3]);
        assembler.setDirty(dirty);
        assembler.updateEffect(0, material.variant);
        return {meshes: meshes, dirty: dirty};
    }

    function Sprite(material, frame, rect, tint) {
        this.assembler = new renderer.SimpleSprite2D();
        this.data = fillQuad(this.assembler, material, frame, rect, tint);
    }

    // Clips the node's children to the opaque part of a texture frame over `rect`.
    function Mask(material, frame, rect) {
        this.assembler = new renderer.MaskAssembler();
        this.data = fillQuad(this.assembler, material, frame, rect);
        this.assembler.setImageStencil(true);
        // The level's bit is cleared over the same quad before the shape is drawn into it.
        this.clear = new renderer.SimpleSprite2D();
        this.clearData = fillQuad(this.clear, material, frame, rect);
        this.assembler.setClearSubHandle(this.clear);
    }

    // ---- what the host draws: particles and labels ----

    // A particle emitter at its node: the simulator moves its particles and writes their quads into the
    // host's middleware buffers every frame, drawn with `material` through the node's custom assembler.
    // `settings` holds the simulator's properties (life, speed, angle, gravity, startColor...).
    function Particles(material, settings) {
        this.assembler = new renderer.CustomAssembler();
        var system = new middleware.ParticleSimulator();
        var vectors = {gravity: 'setGravity', posVar: 'setPosVar', sourcePos: 'setSourcePos'};
        var colours = {startColor: 'setStartColor', startColorVar: 'setStartColorVar',
                       endColor: 'setEndColor', endColorVar: 'setEndColorVar'};
        Object.keys(settings).forEach(function (key) {
            var value = settings[key];
            if (vectors[key]) system[vectors[key]](value[0], value[1], 0);
            else if (colours[key]) system[colours[key]](value[0], value[1], value[2], value[3]);
            else system[key] = value;
        });
        system.updateUVs([0, 1, 1, 1, 0, 0, 1, 0]);
        system.setEffect(material.variant);
        this.system = system;
    }
    Particles.prototype.attach = function (node) {
        this.system.bindNodeProxy(node.proxy);
        this.system.reset();  // starts emitting
        this.system.onEnable();
    };

    // Writes named values into one of a label's records, at the offsets the host describes.
    function writeFields(buffer, fields, values) {
        var view = new DataView(buffer), little = jsb.__isLittleEndian__ !== false;
        Object.keys(values).forEach(function (name) {
            var field = fields[name], value = values[name];
            switch (field.type) {
                case 'float': view.setFloat32(field.offset, value, little); break;
                case 'int32': view.setInt32(field.offset, value, little); break;
                case 'int8': view.setInt8(field.offset, value); break;
                case 'bool': view.setUint8(field.offset, value ? 1 : 0); break;
                case 'Color4B': new Uint8Array(buffer, field.offset, 4).set(value); break;
            }
        });
    }

    var TEXT_CHANGED = 1;

    // A TrueType label centred on its node: `options` gives the font file, its size in pixels and the
    // layout record's fields (color, shadowX, shadowY, shadowBlur, shadowColor, italic...). The host lays
    // the text out, rasterises its glyphs into an atlas and fills the node's custom assembler.
    function Label(material, text, options) {
        this.assembler = new renderer.CustomAssembler();
        var label = new jsb.LabelRenderer();
        label.init();
        label.fontPath = options.font;
        label.string = text;
        writeFields(label._cfg, jsb.LabelRenderer._cfgFields, {fontSize: options.size});
        writeFields(label._layout, jsb.LabelRenderer._layoutFields, options.layout || {});
        label.setEffect(material.variant);
        this.label = label;
        this.text = text;
    }
    Label.prototype.attach = function (node) {
        this.label.bindNodeProxy(node.proxy);
        node.stage.beforeFrame(this);
    };
    Label.prototype.setString = function (text) {
        if (text === this.text) return;
        this.text = text;
        this.label.string = text;
        new Int32Array(this.label._cfg)[0] |= TEXT_CHANGED;
    };
    // Lays out and fills again what changed since the last frame (nothing when nothing did).
    Label.prototype.update = function () { this.label.render(); };

    // ---- the stage: renderer, camera and the flow ----

    function Stage(width, height) {
        var device = gfx.Device.getInstance();
        this.device = device;
        this.forward = new renderer.ForwardRenderer();
        this.forward.init(device, [{id: 1, name: 'sprite', vert: VERTEX_SHADER, frag: FRAGMENT_SHADER, defines: []},
                                   {id: 2, name: 'label', vert: VERTEX_SHADER, frag: LABEL_FRAGMENT_SHADER, defines: []}],
                          null, width, height);
        this.scene = new renderer.Scene();
        this.camera = new renderer.Camera();
        this.camera.setType(1);
        this.camera.setOrthoHeight(height / 2);
        this.camera.setNear(-1);
        this.camera.setFar(1);
        this.camera.setColor(0, 0, 0, 1);
        this.camera.setClearFlags(7);
        this.camera.setStencil(0);  // masks test for set bits: the frame starts with none
        this.camera.setStages(['opaque']);
        this.scene.addCamera(this.camera);
        this.flow = new renderer.RenderFlow(device, this.scene, this.forward);
        this.memory = new NodeMemory();
        this.updates = [];
        this.root = this.createNode('root');
    }
    Stage.prototype.createNode = function (name) {
        var node = new Node(this.memory, name);
        node.stage = this;
        return node;
    };
    // Components whose update runs at the start of every frame, before the flow.
    Stage.prototype.beforeFrame = function (component) { this.updates.push(component); };
    Stage.prototype.render = function (dt) {
        for (var i = 0; i < this.updates.length; i++) this.updates[i].update();
        this.flow.render(this.root.proxy, dt);
    };

    return {Stage: Stage, Texture: Texture, Material: Material, Sprite: Sprite, Mask: Mask,
            Particles: Particles, Label: Label, FLAG: FLAG};
})();
