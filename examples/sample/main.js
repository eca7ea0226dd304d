// A small game as an author writes it for this host: it keeps a frame loop, follows the screen size
// and the fingers on it, and reports what happens on the console. When the host offers WebGL-style
// drawing (the global __gl), it paints the screen: teal, or orange while a finger is down.

var frames = 0;
var fingersDown = 0;
var size = { width: window.innerWidth, height: window.innerHeight };

console.log('sample: started at ' + size.width + 'x' + size.height + ' points');

jsb.onResize = function (event) {
    console.log('sample: resized to ' + event.width + 'x' + event.height + ' pixels');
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

function draw() {
    if (typeof __gl === 'undefined') return;
    if (fingersDown > 0) {
        __gl.clearColor(1.0, 0.5, 0.0, 1.0);
    } else {
        __gl.clearColor(0.0, 0.5, 0.5, 1.0);
    }
    __gl.clear(__gl.COLOR_BUFFER_BIT);
}

function frame(milliseconds) {
    frames++;
    if (frames === 1) console.log('sample: first frame');
    if (frames % 60 === 0) console.log('sample: ' + frames + ' frames, ' + Math.round(milliseconds) + ' ms');
    draw();
    requestAnimationFrame(frame);
}

requestAnimationFrame(frame);
