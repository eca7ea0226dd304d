// The adapter every bundle carries; the host runs it before main.js. It turns the host's per-frame
// call of the global gameTick into the requestAnimationFrame callbacks game code is written against,
// and keeps script objects alive for as long as native code ties them to another (native references).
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

    // Native references: the host asks the adapter to keep `target` alive as long as `owner` (a canvas
    // keeps its buffer callback so); the owner holds its targets in a hidden list.
    jsb.registerNativeRef = function (owner, target) {
        if (!owner.__nativeRefs) Object.defineProperty(owner, '__nativeRefs', { value: [] });
        owner.__nativeRefs.push(target);
    };
    jsb.unregisterNativeRef = function (owner, target) {
        var refs = owner.__nativeRefs;
        if (!refs) return;
        var at = refs.indexOf(target);
        if (at >= 0) refs.splice(at, 1);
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
