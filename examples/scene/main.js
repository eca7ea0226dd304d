// A card table drawn through a scene layer of our own (scene-layer.js) over the host's node memory,
// render flow and assemblers: 2,000 cards in twenty fans from two textures (card faces; card backs and the
// rest), the felt under them, a player's avatar clipped to a circle by a stencil mask, a fountain of sparks
// beside it (a particle emitter) and the player's name and chips in a TrueType label with a shadow. The
// fans sway and the chips count up; the host runs the emitter, lays the label out, computes every
// matrix, batches the sprites by texture and draws the frame.
require('scene-layer.js');

var ratio = jsb.Device && jsb.Device.getDevicePixelRatio ? jsb.Device.getDevicePixelRatio() : 1;
var width = Math.round(window.innerWidth * ratio);
var height = Math.round(window.innerHeight * ratio);

// ---- textures, painted pixel by pixel ----

function Canvas(w, h) {
    this.w = w;
    this.h = h;
    this.pixels = new Uint8Array(w * h * 4);
}
Canvas.prototype.fill = function (x0, y0, w, h, inside) {
    for (var y = y0; y < y0 + h; y++) {
        for (var x = x0; x < x0 + w; x++) {
            var c = inside(x - x0 + 0.5, y - y0 + 0.5);
            if (!c) continue;
            this.pixels.set(c, (y * this.w + x) * 4);
        }
    }
};

// A card of 128 x 176: white with rounded corners, a grey edge and a pip in the middle.
function cardShape(w, h, paint) {
    var r = 14;
    return function (x, y) {
        var dx = Math.max(r - x, 0, x - (w - r)), dy = Math.max(r - y, 0, y - (h - r));
        var d = Math.sqrt(dx * dx + dy * dy);
        if (d > r) return null;
        if (d > r - 3 || x < 3 || y < 3 || x > w - 3 || y > h - 3) return [150, 150, 150, 255];
        return paint(x, y);
    };
}

function circle(x, y, cx, cy, r) { return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r; }

// Pips centred at (64, 88), top of the card first.
var PIPS = [
    {color: [200, 30, 40, 255], inside: function (x, y) {  // heart
        return circle(x, y, 50, 78, 16) || circle(x, y, 78, 78, 16) ||
               (y >= 80 && y <= 118 && Math.abs(x - 64) <= (118 - y) * 0.8);
    }},
    {color: [200, 30, 40, 255], inside: function (x, y) {  // diamond
        return Math.abs(x - 64) / 30 + Math.abs(y - 88) / 42 <= 1;
    }},
    {color: [25, 25, 35, 255], inside: function (x, y) {  // spade
        return circle(x, y, 50, 98, 15) || circle(x, y, 78, 98, 15) ||
               (y <= 96 && y >= 56 && Math.abs(x - 64) <= (y - 56) * 0.75) ||
               (y >= 100 && y <= 124 && Math.abs(x - 64) <= 3 + (y - 100) * 0.4);
    }},
    {color: [25, 25, 35, 255], inside: function (x, y) {  // club
        return circle(x, y, 64, 70, 15) || circle(x, y, 48, 96, 15) || circle(x, y, 80, 96, 15) ||
               (y >= 90 && y <= 124 && Math.abs(x - 64) <= 3 + (y - 100) * 0.3);
    }}
];

// Faces: the four suits side by side, 512 x 256.
var faces = new Canvas(512, 256);
PIPS.forEach(function (pip, i) {
    faces.fill(i * 128, 0, 128, 176, cardShape(128, 176, function (x, y) {
        return pip.inside(x, y) ? pip.color : [250, 250, 245, 255];
    }));
});

// The rest, 256 x 256: a card back, the avatar, the circle that masks it and the felt.
var table = new Canvas(256, 256);
table.fill(0, 0, 128, 176, cardShape(128, 176, function (x, y) {
    if (x < 10 || y < 10 || x > 118 || y > 166) return [245, 245, 245, 255];
    return (Math.floor((x + y) / 8) % 2) ? [40, 70, 170, 255] : [30, 55, 140, 255];
}));
table.fill(128, 0, 128, 128, function (x, y) {
    if (y < 40 && circle(x, y, 64, 60, 52)) return [90, 55, 30, 255];        // hair
    if (circle(x, y, 46, 58, 7) || circle(x, y, 82, 58, 7)) return [30, 30, 40, 255];  // eyes
    if (y > 82 && y < 90 && Math.abs(x - 64) < 20 - (y - 82)) return [160, 40, 50, 255];  // smile
    return [240, 196, 150, 255];                                               // skin
});
table.fill(128, 128, 128, 128, function (x, y) {
    return circle(x, y, 64, 64, 62) ? [255, 255, 255, 255] : [255, 255, 255, 0];
});
table.fill(0, 176, 128, 80, function () { return [24, 100, 56, 255]; });

// A spark, 32 x 32: white, opaque in the middle, fading out towards its edge.
var spark = new Canvas(32, 32);
spark.fill(0, 0, 32, 32, function (x, y) {
    var r = Math.sqrt((x - 16) * (x - 16) + (y - 16) * (y - 16));
    return [255, 255, 255, Math.round(255 * Math.max(0, Math.min(1, (16 - r) / 6)))];
});

// ---- the scene ----

var stage = new SceneLayer.Stage(width, height);
var faceMaterial = new SceneLayer.Material(new SceneLayer.Texture(stage.device, 512, 256, faces.pixels));
var tableTexture = new SceneLayer.Texture(stage.device, 256, 256, table.pixels);
var tableMaterial = new SceneLayer.Material(tableTexture);
var maskMaterial = new SceneLayer.Material(tableTexture, {alphaTest: true});
var sparkMaterial = new SceneLayer.Material(new SceneLayer.Texture(stage.device, 32, 32, spark.pixels));
var labelMaterial = new SceneLayer.Material(null, {program: 'label', textureName: 'texture'});

var CARD = {w: 60, h: 84};
var FANS = {columns: 4, rows: 5, cards: 100};

// The felt over the whole screen.
var felt = stage.root.addChild(stage.createNode('felt'));
felt.setRenderer(new SceneLayer.Sprite(tableMaterial, {x: 16, y: 192, w: 96, h: 48},
                                       [-width / 2, -height / 2, width / 2, height / 2]));

// Twenty fans of a hundred cards: backs first, then faces, so that each texture draws in one batch.
var backs = stage.root.addChild(stage.createNode('backs'));
var fronts = stage.root.addChild(stage.createNode('faces'));
var fans = [];
var cards = 0;
for (var row = 0; row < FANS.rows; row++) {
    for (var column = 0; column < FANS.columns; column++) {
        var k = row * FANS.columns + column;
        var fan = (k < 10 ? backs : fronts).addChild(stage.createNode('fan' + k));
        fan.setPosition((column - 1.5) * width / 4, (row - 2.6) * height / 6.4);
        fans.push(fan);
        for (var i = 0; i < FANS.cards; i++) {
            var card = fan.addChild(stage.createNode('card'));
            card.setRotation(50 - 100 * i / (FANS.cards - 1));
            var frame = k < 10 ? {x: 0, y: 0, w: 128, h: 176} : {x: 128 * (i % 4), y: 0, w: 128, h: 176};
            card.setRenderer(new SceneLayer.Sprite(k < 10 ? tableMaterial : faceMaterial, frame,
                                                   [-CARD.w / 2, 24, CARD.w / 2, 24 + CARD.h]));
            cards++;
        }
    }
}

// The player's avatar, clipped to a circle.
var avatarSize = Math.round(width * 0.2);
var avatarMask = stage.root.addChild(stage.createNode('avatar mask'));
avatarMask.setPosition(0, height / 2 - avatarSize * 0.8);
avatarMask.setRenderer(new SceneLayer.Mask(maskMaterial, {x: 128, y: 128, w: 128, h: 128},
                                           [-avatarSize / 2, -avatarSize / 2, avatarSize / 2, avatarSize / 2]), true);
var avatar = avatarMask.addChild(stage.createNode('avatar'));
avatar.setRenderer(new SceneLayer.Sprite(tableMaterial, {x: 128, y: 0, w: 128, h: 128},
                                         [-avatarSize / 2, -avatarSize / 2, avatarSize / 2, avatarSize / 2]));

// Sparks rising beside the avatar and falling back: orange, fading out over their life.
var sparks = stage.root.addChild(stage.createNode('sparks'));
sparks.setPosition(avatarSize * 1.1, height / 2 - avatarSize * 1.2);
sparks.setRenderer(new SceneLayer.Particles(sparkMaterial, {
    totalParticles: 250, emissionRate: 150, duration: -1, life: 1.2, lifeVar: 0.3,
    startSize: avatarSize * 0.22, endSize: avatarSize * 0.08, angle: 90, angleVar: 25,
    speed: avatarSize * 2.2, speedVar: avatarSize * 0.4, gravity: [0, -avatarSize * 3], posVar: [2, 2],
    startColor: [255, 150, 30, 255], startColorVar: [0, 0, 0, 0], endColor: [255, 220, 80, 0], endColorVar: [0, 0, 0, 0]
}));

// The player's name and chips along the bottom edge, in gold with a dark shadow.
var chips = 12500;
function chipsText() { return 'Alice  ' + String(chips).replace(/\B(?=(\d{3})+(?!\d))/g, ',') + ' chips'; }
var fontSize = Math.round(height * 0.036);
var nameplate = stage.root.addChild(stage.createNode('nameplate'));
nameplate.setPosition(0, -height * 0.455);
var label = new SceneLayer.Label(labelMaterial, chipsText(), {
    font: 'fonts/DejaVuSans-Bold.ttf', size: fontSize,
    layout: {color: [255, 215, 0, 255], shadowX: fontSize * 0.08, shadowY: -fontSize * 0.08, shadowBlur: 0,
             shadowColor: [0, 0, 0, 200]}
});
nameplate.setRenderer(label);

console.log('scene: ' + cards + ' cards in ' + fans.length + ' fans, ' + width + 'x' + height + ' pixels');

// ---- every frame: the fans sway, the host draws ----

var frames = 0;
function tick() {
    frames++;
    for (var f = 0; f < fans.length; f++) fans[f].setRotation(8 * Math.sin(frames * 0.05 + f));
    if (frames % 30 === 0) {  // a win every half second
        chips += 250;
        label.setString(chipsText());
    }
    stage.render(1 / 60);
    requestAnimationFrame(tick);
}
requestAnimationFrame(tick);
