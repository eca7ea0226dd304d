// A small game as an author writes it for this host: it keeps a frame loop, follows the screen size
// and the fingers on it, and reports what happens on the console. When the host offers WebGL-style
// drawing (the global __gl), it paints a small textured, blended scene (see draw below) under a title
// drawn through the canvas in the font the bundle ships (fonts/DejaVuSans-Bold.ttf).

var frames = 0;
var fingersDown = 0;
var size = { width: window.innerWidth, height: window.innerHeight };

console.log('sample: started at ' + size.width + 'x' + size.height + ' points');

// The drawable size in pixels, for the viewport.
var ratio = jsb.Device && jsb.Device.getDevicePixelRatio ? jsb.Device.getDevicePixelRatio() : 1;
var pixels = { width: Math.round(size.width * ratio), height: Math.round(size.height * ratio) };

jsb.onResize = function (event) {
    console.log('sample: resized to ' + event.width + 'x' + event.height + ' pixels');
    pixels = { width: event.width, height: event.height };
};

jsb.onOrientationChanged = function (event) {
    console.log('sample: rotation ' + event.rotation);
};

function describe(touches) {
    var parts = [];
    for (var i = 0; i < touches.length; i++) {
        var touch = touches[i];
        parts.push(touch.identifier + '@' + Math.round(touch.clientX) + ',' + Math.round(touch.clientY));
    }
    return parts.join(' ');
}

jsb.onTouchStart = function (touches) {
    fingersDown += touches.length;
    console.log('sample: touch start ' + describe(touches));
};

jsb.onTouchMove = function (touches) {
    console.log('sample: touch move ' + describe(touches));
};

jsb.onTouchEnd = function (touches) {
    fingersDown -= touches.length;
    console.log('sample: touch end ' + describe(touches));
};

jsb.onTouchCancel = jsb.onTouchEnd;

jsb.onPause = function () { console.log('sample: paused'); };
jsb.onResume = function () { console.log('sample: resumed'); };

// WebGL-style drawing through __gl: a checkered texture on a quad in the middle and a
// half-transparent yellow band blended over the bottom, on teal (orange while a finger is down).
// The program, buffer and texture are made once with direct calls; every frame is one batch of
// commands handed over with __gl._flushCommands.
var GL = {
    COLOR_BUFFER_BIT: 0x4000, TRIANGLE_STRIP: 5, FLOAT: 0x1406, UNSIGNED_BYTE: 0x1401, RGBA: 0x1908,
    ARRAY_BUFFER: 0x8892, STATIC_DRAW: 0x88E4, TEXTURE_2D: 0x0DE1, TEXTURE0: 0x84C0, BLEND: 0x0BE2,
    SRC_ALPHA: 0x0302, ONE_MINUS_SRC_ALPHA: 0x0303, NEAREST: 0x2600, LINEAR: 0x2601, CLAMP_TO_EDGE: 0x812F,
    TEXTURE_MIN_FILTER: 0x2801, TEXTURE_MAG_FILTER: 0x2800, TEXTURE_WRAP_S: 0x2802, TEXTURE_WRAP_T: 0x2803,
    VERTEX_SHADER: 0x8B31, FRAGMENT_SHADER: 0x8B30, COMPILE_STATUS: 0x8B81, LINK_STATUS: 0x8B82,
    UNPACK_FLIP_Y_WEBGL: 0x9240
};

// Opcodes of the command buffer.
var CMD = {
    BIND_TEXTURE: 6, BLEND_FUNC: 10, CLEAR: 14, CLEAR_COLOR: 15, DRAW_ARRAYS: 38, ENABLE: 40,
    UNIFORM1I: 69, UNIFORM4F: 79, USE_PROGRAM: 86, VIEWPORT: 97
};

var scene = null;

function compile(gl, type, source) {
    var shader = gl.createShader(type);
    gl.shaderSource(shader, source);
    gl.compileShader(shader);
    if (!gl.getShaderParameter(shader, GL.COMPILE_STATUS)) console.log('sample: ' + gl.getShaderInfoLog(shader));
    return shader;
}

function makeScene(gl) {
    var program = gl.createProgram();
    gl.attachShader(program, compile(gl, GL.VERTEX_SHADER,
        'attribute vec2 a_pos; uniform vec4 u_rect; varying vec2 v_uv;' +
        'void main() { v_uv = a_pos; gl_Position = vec4(u_rect.xy + a_pos * u_rect.zw, 0.0, 1.0); }'));
    gl.attachShader(program, compile(gl, GL.FRAGMENT_SHADER,
        'precision mediump float; uniform sampler2D u_tex; uniform vec4 u_tint; varying vec2 v_uv;' +
        'void main() { gl_FragColor = texture2D(u_tex, v_uv) * u_tint; }'));
    gl.bindAttribLocation(program, 0, 'a_pos');
    gl.linkProgram(program);
    if (!gl.getProgramParameter(program, GL.LINK_STATUS)) console.log('sample: ' + gl.getProgramInfoLog(program));

    var quad = gl.createBuffer();
    gl.bindBuffer(GL.ARRAY_BUFFER, quad);
    gl.bufferData(GL.ARRAY_BUFFER, new Float32Array([0, 0, 1, 0, 0, 1, 1, 1]), GL.STATIC_DRAW);
    gl.enableVertexAttribArray(0);
    gl.vertexAttribPointer(0, 2, GL.FLOAT, false, 0, 0);

    // 2 x 2 texels, bottom row first: white, red / red, white.
    var texture = gl.createTexture();
    gl.activeTexture(GL.TEXTURE0);
    gl.bindTexture(GL.TEXTURE_2D, texture);
    gl.texParameteri(GL.TEXTURE_2D, GL.TEXTURE_MIN_FILTER, GL.NEAREST);
    gl.texParameteri(GL.TEXTURE_2D, GL.TEXTURE_MAG_FILTER, GL.NEAREST);
    gl.texParameteri(GL.TEXTURE_2D, GL.TEXTURE_WRAP_S, GL.CLAMP_TO_EDGE);
    gl.texParameteri(GL.TEXTURE_2D, GL.TEXTURE_WRAP_T, GL.CLAMP_TO_EDGE);
    gl.texImage2D(GL.TEXTURE_2D, 0, GL.RGBA, 2, 2, 0, GL.RGBA, GL.UNSIGNED_BYTE, new Uint8Array([
        255, 255, 255, 255, 230, 40, 40, 255,
        230, 40, 40, 255, 255, 255, 255, 255]), 0);

    return {
        program: program,
        quad: quad,  // held, so that the collector does not take the buffer the draws read
        texture: texture,
        title: makeTitle(gl),
        rect: gl.getUniformLocation(program, 'u_rect'),
        tint: gl.getUniformLocation(program, 'u_tint'),
        sampler: gl.getUniformLocation(program, 'u_tex'),
        commands: new Float32Array(160)
    };
}

// The title: the bundle's own font, registered for the whole app, then drawn once through the canvas.
// The canvas hands over its pixels (r, g, b, a rows from the top) after each drawing call; they go
// straight into a texture, flipped so that the top row ends up at the top of the quad.
var TITLE = { text: 'Table Game', width: 1024, height: 256, color: '#ffcc33' };
var titleFont = typeof jsb.loadFont === 'function'
    ? jsb.loadFont('SampleTitle', "url('fonts/DejaVuSans-Bold.ttf') format('truetype')") : null;
console.log('sample: title font ' + titleFont);

function makeTitle(gl) {
    if (typeof jsb.CanvasRenderingContext2D !== 'function') return null;
    var texture = gl.createTexture();
    gl.bindTexture(GL.TEXTURE_2D, texture);
    gl.texParameteri(GL.TEXTURE_2D, GL.TEXTURE_MIN_FILTER, GL.LINEAR);
    gl.texParameteri(GL.TEXTURE_2D, GL.TEXTURE_MAG_FILTER, GL.LINEAR);
    gl.texParameteri(GL.TEXTURE_2D, GL.TEXTURE_WRAP_S, GL.CLAMP_TO_EDGE);
    gl.texParameteri(GL.TEXTURE_2D, GL.TEXTURE_WRAP_T, GL.CLAMP_TO_EDGE);
    var canvas = new jsb.CanvasRenderingContext2D(TITLE.width, TITLE.height);
    canvas._setCanvasBufferUpdatedCallback(function (pixels) {
        gl.bindTexture(GL.TEXTURE_2D, texture);
        gl.pixelStorei(GL.UNPACK_FLIP_Y_WEBGL, true);
        gl.texImage2D(GL.TEXTURE_2D, 0, GL.RGBA, TITLE.width, TITLE.height, 0, GL.RGBA, GL.UNSIGNED_BYTE, pixels, 0);
        gl.pixelStorei(GL.UNPACK_FLIP_Y_WEBGL, false);
    });
    canvas.font = 'bold 120px ' + (titleFont || 'sans-serif');
    canvas.textAlign = 'center';
    canvas.textBaseline = 'middle';
    canvas.fillStyle = TITLE.color;
    canvas.fillText(TITLE.text, TITLE.width / 2, TITLE.height / 2, TITLE.width);
    return { texture: texture, canvas: canvas };
}

function draw() {
    if (typeof __gl === 'undefined' || typeof __gl._flushCommands !== 'function') return;
    var gl = __gl;
    if (!scene) scene = makeScene(gl);
    var c = scene.commands;
    var n = 0;
    function put() { for (var i = 0; i < arguments.length; i++) c[n++] = arguments[i]; }
    put(CMD.VIEWPORT, 0, 0, pixels.width, pixels.height);
    if (fingersDown > 0) put(CMD.CLEAR_COLOR, 1.0, 0.5, 0.0, 1.0);
    else put(CMD.CLEAR_COLOR, 0.0, 0.5, 0.5, 1.0);
    put(CMD.CLEAR, GL.COLOR_BUFFER_BIT);
    put(CMD.USE_PROGRAM, scene.program._id);
    put(CMD.BIND_TEXTURE, GL.TEXTURE_2D, scene.texture._id);
    put(CMD.UNIFORM1I, scene.sampler, 0);
    put(CMD.ENABLE, GL.BLEND);
    put(CMD.BLEND_FUNC, GL.SRC_ALPHA, GL.ONE_MINUS_SRC_ALPHA);
    // The checkered quad in the middle, opaque.
    put(CMD.UNIFORM4F, scene.rect, -0.6, -0.3, 1.2, 0.8);
    put(CMD.UNIFORM4F, scene.tint, 1, 1, 1, 1);
    put(CMD.DRAW_ARRAYS, GL.TRIANGLE_STRIP, 0, 4);
    // A yellow band at half alpha across the bottom.
    put(CMD.UNIFORM4F, scene.rect, -1.0, -0.9, 2.0, 0.3);
    put(CMD.UNIFORM4F, scene.tint, 1, 1, 0, 0.5);
    put(CMD.DRAW_ARRAYS, GL.TRIANGLE_STRIP, 0, 4);
    // The title across the top, 80% of the screen wide, keeping the canvas's proportions.
    if (scene.title) {
        var titleHeight = 1.6 * (pixels.width / pixels.height) * (TITLE.height / TITLE.width);
        put(CMD.BIND_TEXTURE, GL.TEXTURE_2D, scene.title.texture._id);
        put(CMD.UNIFORM4F, scene.rect, -0.8, 0.845 - titleHeight, 1.6, titleHeight);
        put(CMD.UNIFORM4F, scene.tint, 1, 1, 1, 1);
        put(CMD.DRAW_ARRAYS, GL.TRIANGLE_STRIP, 0, 4);
    }
    gl._flushCommands(n, c, 0);
}

function frame(milliseconds) {
    frames++;
    if (frames === 1) console.log('sample: first frame');
    if (frames % 60 === 0) console.log('sample: ' + frames + ' frames, ' + Math.round(milliseconds) + ' ms');
    draw();
    requestAnimationFrame(frame);
}

requestAnimationFrame(frame);
