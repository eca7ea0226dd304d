// The adapter every bundle carries; the host runs it before main.js. It turns the host's per-frame
// call of the global gameTick into the requestAnimationFrame callbacks game code is written against.
(function () {
    var callbacks = [];
    var nextId = 1;

    window.requestAnimationFrame = function (callback) {
        callbacks.push({ id: nextId, callback: callback });
        return nextId++;
    };

    window.cancelAnimationFrame = function (id) {
        callbacks = callbacks.filter(function (entry) { return entry.id !== id; });
    };

    // Called by the host once per frame with the milliseconds since the script engine started.
    window.gameTick = function (milliseconds) {
        var due = callbacks;
        callbacks = [];
        for (var i = 0; i < due.length; i++) {
            due[i].callback(milliseconds);
        }
    };
})();
