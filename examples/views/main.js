// The native views beside the game: a notice page of the bundle in a jsb.WebView (the page tells
// the game it is up through the "views" scheme) and a clip of the bundle in a jsb.VideoPlayer,
// over a card table the game paints through __gl. Once the page has called in and the clip plays,
// the game lets a few frames go by and closes, so the last frame (the screenshot) shows all three.

var ratio = jsb.Device && jsb.Device.getDevicePixelRatio ? jsb.Device.getDevicePixelRatio() : 1;
var points = { width: window.innerWidth, height: window.innerHeight };
var pixels = { width: Math.round(points.width * ratio), height: Math.round(points.height * ratio) };

// Rectangles in points from the top left, handed to the views in pixels.
function inPixels(rect) {
    return [rect.x * ratio, rect.y * ratio, rect.width * ratio, rect.height * ratio];
}
var pageRect = { x: 20, y: 60, width: points.width - 40, height: 230 };
var videoRect = { x: 20, y: 310, width: points.width - 40, height: (points.width - 40) * 9 / 16 };

var pageCalled = false;
var videoPlaying = false;

var web = jsb.WebView.create();
web.setJavascriptInterfaceScheme('views');
web.setOnJSCallback(function (view, url) {
    console.log('views: the page called the game: ' + url);
    pageCalled = true;
});
web.setOnDidFinishLoading(function (view, url) { console.log('views: page loaded ' + url); });
web.setOnDidFailLoading(function (view, url) {
    console.log('views: the page failed to load: ' + url);
    pageCalled = true;  // nothing more will come
});
web.setFrame.apply(web, inPixels(pageRect));
web.setVisible(true);
web.loadFile('pages/notice.html');

var video = new jsb.VideoPlayer();
video.addEventListener('suspend', function () {
    console.log('views: the clip is ready (' + video.duration().toFixed(1) + ' s)');
    video.play();
});
video.addEventListener('play', function () { videoPlaying = true; });
video.addEventListener('ended', function () { video.play(); });  // round again
video.setFrame.apply(video, inPixels(videoRect));
video.setKeepAspectRatioEnabled(true);
video.setVisible(true);
video.setURL('videos/intro.mp4');

// The table: green felt with a row of cards along the bottom, painted with scissored clears.
var gl = typeof __gl !== 'undefined' ? __gl : null;
var SCISSOR_TEST = 0x0C11, COLOR_BUFFER_BIT = 0x4000;

function fill(rect, r, g, b) {
    gl.scissor(Math.round(rect.x * ratio), Math.round(pixels.height - (rect.y + rect.height) * ratio),
               Math.round(rect.width * ratio), Math.round(rect.height * ratio));
    gl.clearColor(r, g, b, 1);
    gl.clear(COLOR_BUFFER_BIT);
}

function paintTable() {
    if (!gl) return;
    gl.viewport(0, 0, pixels.width, pixels.height);
    gl.disable(SCISSOR_TEST);
    gl.clearColor(0.05, 0.36, 0.2, 1);
    gl.clear(COLOR_BUFFER_BIT);
    gl.enable(SCISSOR_TEST);
    fill({ x: 0, y: 0, width: points.width, height: 44 }, 0.03, 0.22, 0.12);  // the title bar
    var cardWidth = 52, gap = 12;
    var left = (points.width - (5 * cardWidth + 4 * gap)) / 2;
    for (var i = 0; i < 5; i++) {
        var card = { x: left + i * (cardWidth + gap), y: points.height - 110, width: cardWidth, height: 74 };
        fill(card, 0.97, 0.97, 0.95);
        var pip = { x: card.x + 18, y: card.y + 28, width: 16, height: 18 };
        if (i % 2) fill(pip, 0.8, 0.1, 0.12);
        else fill(pip, 0.1, 0.1, 0.12);
    }
    gl.disable(SCISSOR_TEST);
}

var framesShown = 0;
function frame() {
    paintTable();
    if (pageCalled && videoPlaying && ++framesShown === 45) {
        console.log('views: page and clip are up; closing');
        close();
        return;
    }
    requestAnimationFrame(frame);
}
requestAnimationFrame(frame);
